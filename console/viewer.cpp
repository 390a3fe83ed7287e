/*
 * Functions with empty bodies: they ignore their arguments and return at once.
 */
#include "console/viewer.h"

void view_file(const std::string&) {}

void press_key() {}

void cmd_view(group_rec&, std::string&) {}
