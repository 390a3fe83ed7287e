// A small spool and the history file that "h" would write for it, for the tests of
// history --check.
#pragma once

#include <string>

#include "commands/commands.h"
#include "testing/temp_spool.h"

// Two groups: articles with identifiers, one without, and a file whose name is no number.
void add_history_groups(temp_spool& spool);

// The lines "h" writes for add_history_groups, in an order of their own (HISTORY's order is not
// the walk's), with times of their own (times are not compared).
extern const std::string agreeing_history;

// What check_history of a file returned and printed, and the differences it counted.
struct checked_history {
    int status;
    std::string out, err;
    history_differences found;
};

checked_history run_history_check(const std::string& path);
