#include <cinttypes>
#include <cstdio>
#include <string>

#include "commands/commands.h"
#include "commands/disk.h"
#include "commands/json.h"
#include "io/formatted.h"
#include "io/shown.h"
#include "spool/tally.h"
#include "spool/walk.h"

namespace {

// What both forms of the report take from a group: its tally, added to the totals.
void stat_tally(group_rec& rec)
{
    tally_group(rec);
    total_size += rec.size;
    total_arts += rec.arts;
}

// Groups written so far in the JSON document, for the commas between them.
std::uint64_t json_groups = 0;

// One group as a JSON object on a line of its own: the true figures, the lowest and the highest
// number only for a group that has an article, and its articles that are links.
void stat_group_json(group_rec& rec)
{
    std::uint64_t linked = disk_group(rec);
    total_size += rec.size;
    total_arts += rec.arts;
    static std::string line;
    line.assign(json_groups++ == 0 ? "    {" : ",\n    {");
    json_bytes_field(line, "name", rec.name);
    line.append(", ");
    json_bytes_field(line, "directory", rec.path);
    char figures[160];
    int length = rec.arts == 0
                     ? std::snprintf(figures, sizeof figures, ", \"bytes\": %" PRIu64
                                     ", \"articles\": %" PRIu64 ", \"linked\": %" PRIu64 "}",
                                     rec.size, rec.arts, linked)
                     : std::snprintf(figures, sizeof figures, ", \"bytes\": %" PRIu64
                                     ", \"articles\": %" PRIu64 ", \"lowest\": %" PRIu32
                                     ", \"highest\": %" PRIu32 ", \"linked\": %" PRIu64 "}",
                                     rec.size, rec.arts, rec.first, rec.last, linked);
    line.append(figures, static_cast<std::size_t>(length));
    std::fwrite(line.data(), 1, line.size(), stdout);
}

} // namespace

// Precision 0 throughout: a zero prints as blanks only, its field width kept.
void stat_group(group_rec& rec)
{
    stat_tally(rec);
    // The name in 53 columns: on a screen, the columns it is seen to take.
    const char* name = shown_name(rec.name.c_str());
    write_formatted(stdout, "%-*s %7.0" PRIu64 " %5.0" PRIu64 " %5.0" PRIu32 " %5.0" PRIu32 "\n",
                    shown_field(name, 53), name, rec.size, rec.arts, rec.first, rec.last);
}

void cmd_stats(group_rec& rec, std::string&)
{
    reset_totals();
    std::fputs("\nNewsgroup                                              Size   Arts  First Last \n"
               "=====================================================.=======.=====.=====.=====\n",
               stdout);
    rec.fetch = walk_fetch::stat;
    walk_groups(rec, stat_group);
    std::printf("\n\t\t\t\t\t\t       %5.0" PRIu64 " %5.0" PRIu64 "\n", total_size, total_arts);
}

void stats_json(group_rec& rec)
{
    reset_totals();
    std::fputs("{\n  \"groups\": [\n", stdout);
    json_groups = 0;
    disk_start(rec);
    walk_groups(rec, stat_group_json);
    disk_figures disk = disk_totals();
    bool whole = disk_end(rec);
    std::printf("%s  ],\n  \"total\": {\"bytes\": %" PRIu64 ", \"articles\": %" PRIu64,
                json_groups == 0 ? "" : "\n", total_size, total_arts);
    // A count that lacked memory would say more than the disk holds: it is left out.
    if (whole)
        std::printf(", \"disk\": {\"bytes\": %" PRIu64 ", \"articles\": %" PRIu64 "}",
                    disk.bytes, disk.articles);
    std::fputs("}\n}\n", stdout);
}
