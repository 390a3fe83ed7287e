#include "commands/commands.h"

void cmd_expire(group_rec&, std::string&) {}
