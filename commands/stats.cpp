#include <cinttypes>
#include <cstdio>

#include "commands/commands.h"
#include "io/formatted.h"
#include "io/shown.h"
#include "spool/tally.h"
#include "spool/walk.h"

// Precision 0 throughout: a zero prints as blanks only, its field width kept.
void stat_group(group_rec& rec)
{
    tally_group(rec);
    // The name in 53 columns: on a screen, the columns it is seen to take.
    const char* name = shown_name(rec.name.c_str());
    write_formatted(stdout, "%-*s %7.0" PRIu64 " %5.0" PRIu64 " %5.0" PRIu32 " %5.0" PRIu32 "\n",
                    shown_field(name, 53), name, rec.size, rec.arts, rec.first, rec.last);
    total_size += rec.size;
    total_arts += rec.arts;
}

void cmd_stats(group_rec& rec, std::string&)
{
    std::fputs("\nNewsgroup                                              Size   Arts  First Last \n"
               "=====================================================.=======.=====.=====.=====\n",
               stdout);
    rec.fetch = walk_fetch::stat;
    walk_groups(rec, stat_group);
    std::printf("\n\t\t\t\t\t\t       %5.0" PRIu64 " %5.0" PRIu64 "\n", total_size, total_arts);
}
