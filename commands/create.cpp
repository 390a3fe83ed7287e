#include "commands/commands.h"

void cmd_create(group_rec&, std::string&) {}
