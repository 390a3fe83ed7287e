/*
 * Two program-wide counters and the call that zeroes them together.
 */
#include "commands/commands.h"

std::uint64_t total_size = 0;
std::uint64_t total_arts = 0;

void reset_totals()
{
    total_size = 0;
    total_arts = 0;
}
