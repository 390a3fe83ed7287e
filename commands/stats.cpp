#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "commands/commands.h"
#include "commands/disk.h"
#include "commands/json.h"
#include "commands/prom.h"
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

// The document's head, written once the walk has begun (at its first group, or at its end when
// the pointer file lists none): a walk that cannot begin leaves standard output empty, never a
// head without its end.
const char json_head[] = "{\n  \"groups\": [\n";

// One group as a JSON object on a line of its own: the true figures, the lowest and the highest
// number only for a group that has an article, and its articles that are links.
void stat_group_json(group_rec& rec)
{
    std::uint64_t linked = disk_group(rec);
    total_size += rec.size;
    total_arts += rec.arts;
    static std::string line;
    line.assign(json_groups++ == 0 ? json_head : ",\n");
    line.append("    {");
    json_bytes_field(line, "name", rec.name);
    line.append(", ");
    json_bytes_field(line, "directory", rec.path);
    char figures[160];
    int length = rec.arts == 0 ? std::snprintf(figures, sizeof figures,
                                               ", \"bytes\": %" PRIu64 ", \"articles\": %" PRIu64
                                               ", \"linked\": %" PRIu64 "}",
                                               rec.size, rec.arts, linked)
                               : std::snprintf(figures, sizeof figures,
                                               ", \"bytes\": %" PRIu64 ", \"articles\": %" PRIu64
                                               ", \"lowest\": %" PRIu32 ", \"highest\": %" PRIu32
                                               ", \"linked\": %" PRIu64 "}",
                                               rec.size, rec.arts, rec.first, rec.last, linked);
    line.append(figures, static_cast<std::size_t>(length));
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// The figures of each group in the metrics, in this order.
enum group_figure : unsigned {
    bytes_figure,
    articles_figure,
    lowest_figure,
    highest_figure,
    linked_figure,
    group_figures
};

constexpr prom_figure group_families[group_figures] = {
    {"spindrel_group_bytes", "Bytes in the group's article files."},
    {"spindrel_group_articles", "Article files in the group."},
    {"spindrel_group_lowest_article",
     "The group's lowest article number, for a group that has an article."},
    {"spindrel_group_highest_article",
     "The group's highest article number, for a group that has an article."},
    {"spindrel_group_linked_articles",
     "Articles of the group that are links: files with more than one name, or symlinks."},
};

prom_groups prom_rows;
std::uint64_t prom_walked = 0;

void stat_group_prom(group_rec& rec)
{
    std::uint64_t linked = disk_group(rec);
    total_size += rec.size;
    total_arts += rec.arts;
    ++prom_walked;
    std::uint64_t values[group_figures] = {rec.size, rec.arts, rec.first, rec.last, linked};
    unsigned present = (1u << bytes_figure) | (1u << articles_figure) | (1u << linked_figure);
    if (rec.arts != 0)
        present |= (1u << lowest_figure) | (1u << highest_figure);
    prom_groups_add(prom_rows, rec.name, values, present);
}

void spool_sample(prom_text& text, const char* name, const char* help, std::uint64_t value)
{
    prom_family(text, name, help);
    prom_sample(text, name, "", 0, value);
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
    json_groups = 0;
    disk_start(rec);
    walk_groups(rec, stat_group_json);
    disk_figures disk = disk_totals();
    bool whole = disk_end();
    std::printf("%s  ],\n  \"total\": {\"bytes\": %" PRIu64 ", \"articles\": %" PRIu64,
                json_groups == 0 ? json_head : "\n", total_size, total_arts);
    // A count that lacked memory would say more than the disk holds: it is left out.
    if (whole)
        std::printf(", \"disk\": {\"bytes\": %" PRIu64 ", \"articles\": %" PRIu64 "}", disk.bytes,
                    disk.articles);
    std::fputs("}\n}\n", stdout);
}

void stats_prometheus(group_rec& rec)
{
    reset_totals();
    auto start = std::chrono::steady_clock::now();
    prom_rows = prom_groups{};
    prom_rows.figures = group_figures;
    prom_walked = 0;
    disk_start(rec);
    walk_groups(rec, stat_group_prom);
    disk_figures disk = disk_totals();
    bool whole = disk_end();
    std::chrono::duration<double> walk = std::chrono::steady_clock::now() - start;
    prom_text text;
    prom_groups_write(prom_rows, group_families, text);
    spool_sample(text, "spindrel_groups", "Lines of the pointer file, each a group walked.",
                 prom_walked);
    spool_sample(text, "spindrel_spool_bytes",
                 "Bytes in the groups' article files, added up over the groups: a file linked "
                 "into several groups counts in each.",
                 total_size);
    spool_sample(text, "spindrel_spool_articles",
                 "Article files of the groups, added up over the groups.", total_arts);
    if (whole) {
        spool_sample(text, "spindrel_spool_disk_bytes",
                     "Bytes of the spool's article files, each file counted once (device and "
                     "inode): what the spool takes on the disk.",
                     disk.bytes);
        spool_sample(text, "spindrel_spool_disk_articles",
                     "The spool's article files, each file counted once (device and inode).",
                     disk.articles);
    }
    prom_walk_seconds(text, "stats", walk.count());
    prom_print(text);
}
