#include "commands/commands.h"

void cmd_history(group_rec&, std::string&) {}
