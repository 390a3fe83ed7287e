#include "commands/commands.h"

void active_group(group_rec&) {}

void cmd_active(group_rec&, std::string&) {}
