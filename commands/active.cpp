#include <cinttypes>
#include <cstdio>

#include "commands/commands.h"
#include "io/formatted.h"
#include "io/report.h"
#include "io/shown.h"
#include "spool/fs.h"
#include "spool/paths.h"
#include "spool/tally.h"
#include "spool/walk.h"

// Highest number before lowest, each at least five digits.
void active_group(group_rec& rec)
{
    tally_group(rec);
    if (rec.echo)
        write_formatted(stdout, "%s %05" PRIu32 " %05" PRIu32 " y\n", shown_name(rec.name.c_str()),
                        rec.last, rec.first);
    write_formatted(rec.out, "%s %05" PRIu32 " %05" PRIu32 " y\n", rec.name.c_str(), rec.last,
                    rec.first);
}

void cmd_active(group_rec& rec, std::string&)
{
    remove_if_present(paths.active);
    file_ptr out = fs_create_new(paths.active);
    if (!out) {
        report_path("Can't open ", paths.active);
        return;
    }
    rec.echo = true;
    rec.fetch = walk_fetch::names;
    rec.out = out.get();
    walk_groups(rec, active_group);
    rec.out = nullptr;
    if (!fs_finish(out))
        report_path("Can't write ", paths.active);
}
