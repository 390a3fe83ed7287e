/*
 * Holds the byte and article totals, zero at start, that every group's tally is added to.
 */
#include "commands/commands.h"

std::uint64_t total_size = 0;
std::uint64_t total_arts = 0;
