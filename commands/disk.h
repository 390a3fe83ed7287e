// The spool as the disk holds it: each article file counted once by its identity, however many
// groups link it (a crossposted article is one file, hard-linked into each of its groups, or a
// symlink where no hard link could be made). The memory is that of the files linked into more
// than one place, and two identities for each group directory; a file with one name costs
// nothing.
#pragma once

#include <cstdint>

#include "spool/records.h"

// The spool's files, each counted once.
struct disk_figures {
    std::uint64_t bytes = 0;
    std::uint64_t articles = 0;
};

// Starts a count for a walk of the groups with `rec`: its fetch is set for it. The directory of
// each line of the pointer file is looked at first, so that a symlink's file is known to lie in a
// group's directory or not.
void disk_start(group_rec& rec);

// Tallies the group as tally_group does and counts its files into the disk's figures, a group
// directory walked before (listed twice, or under two names) adding nothing to them. Returns how
// many of the group's articles are links: a file with more than one name, or a symlink.
std::uint64_t disk_group(group_rec& rec);

// The figures so far.
disk_figures disk_totals();

// Ends the count and gives its memory back. Returns false when memory lacked for it (reported
// once, when it lacked): the figures are then more than the disk holds.
bool disk_end();
