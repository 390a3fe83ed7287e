/*
 * Writes a line for each group the walk visits, to the output opened for paths.active and to
 * stdout, and places that output only when output_close returns true.
 */
#include <cinttypes>
#include <cstdio>

#include "commands/commands.h"
#include "commands/output.h"
#include "io/formatted.h"
#include "io/shown.h"
#include "spool/fs.h"
#include "spool/paths.h"
#include "spool/tally.h"

// Highest number before lowest, each at least five digits.
void active_group(group_rec& rec)
{
    tally_group(rec);
    if (rec.echo)
        write_formatted(stdout, "%s %05" PRIu32 " %05" PRIu32 " y\n", shown_name(rec.name.c_str()),
                        rec.last, rec.first);
    // The output gets the name unchanged; only the echo goes through shown_name. Last 1234 and
    // first 7 give "01234 00007 y".
    fs_out_printf(*rec.out, "%s %05" PRIu32 " %05" PRIu32 " y\n", rec.name.c_str(), rec.last,
                  rec.first);
}

void cmd_active(group_rec& rec, std::string&)
{
    output out;
    if (!output_open(out, paths.active))
        return;
    rec.echo = true;
    rec.fetch = walk_fetch::names;
    output_walk(rec, out, active_group);
    if (output_close(out))
        output_place(out);
}
