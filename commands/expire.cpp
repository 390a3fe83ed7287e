#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "commands/clock.h"
#include "commands/commands.h"
#include "commands/json.h"
#include "commands/prom.h"
#include "engine/local_time.h"
#include "io/decimal.h"
#include "io/formatted.h"
#include "io/reply.h"
#include "io/shown.h"
#include "spool/walk.h"

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t seconds_per_day = 86400;

// An article's time is its stamp cut to the minute, or at most a time-zone shift (a day at the
// very most) away from it when its local time is ambiguous. A cut-off further than this from the
// stamp is decided by the stamp alone, which spares the local-time conversion and the host's
// look at its time-zone file that comes with it on every call.
constexpr std::int64_t sure_margin = 2 * seconds_per_day;

std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? int64_max : int64_min;
    return sum;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b)
{
    std::int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? int64_max : int64_min;
    return difference;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b)
{
    std::int64_t product;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) == (b < 0) ? int64_max : int64_min;
    return product;
}

// Whether `entry` expires under rec.now and rec.age; an expired one is added to the totals.
bool expire_count(const art_entry& entry, group_rec& rec)
{
    std::int64_t cutoff = saturating_sub(rec.now, rec.age);
    bool expired;
    if (!entry.written_known)
        expired = cutoff > entry.stamp; // no local time to go by: the time itself decides
    else if (cutoff > saturating_add(entry.stamp, sure_margin))
        expired = true;
    else if (cutoff < saturating_sub(entry.stamp, sure_margin))
        expired = false;
    else
        expired = cutoff > local_to_utc(entry.written); // a failed conversion, -1, expires
    if (expired) {
        total_size += entry.size;
        total_arts += 1;
    }
    return expired;
}

// The JSON form's article visitor: the group's own size and count take in every article, so
// that what is kept is what they hold beyond the expired ones.
void expire_article_json(const art_entry& entry, group_rec& rec)
{
    expire_count(entry, rec);
    rec.size += entry.size;
    rec.arts += 1;
}

// Groups written so far in the JSON document, and the bytes and articles kept in them.
std::uint64_t json_groups = 0;
std::uint64_t kept_size = 0;
std::uint64_t kept_arts = 0;

// The document's head, the days and the cut-off, written once the walk has begun (at its first
// group, or at its end when the pointer file lists none): a walk that cannot begin leaves
// standard output empty, never a head without its end.
std::string json_head;

// What of one group expires and what is kept, in articles and bytes.
struct group_split {
    std::uint64_t expired_arts, expired_size, kept_arts, kept_size;
};

// Walks the group for the JSON form and the metrics, adding its kept figures to the totals.
group_split expire_split(group_rec& rec)
{
    std::uint64_t size_before = total_size, arts_before = total_arts;
    rec.size = 0;
    rec.arts = 0;
    walk_articles(rec, expire_article_json);
    std::uint64_t expired_size = total_size - size_before, expired_arts = total_arts - arts_before;
    group_split split{expired_arts, expired_size, rec.arts - expired_arts, rec.size - expired_size};
    kept_size += split.kept_size;
    kept_arts += split.kept_arts;
    return split;
}

void append_figures(std::string& out, const char* key, std::uint64_t arts, std::uint64_t size)
{
    char figures[96];
    int length = std::snprintf(figures, sizeof figures,
                               "\"%s\": {\"articles\": %" PRIu64 ", \"bytes\": %" PRIu64 "}", key,
                               arts, size);
    out.append(figures, static_cast<std::size_t>(length));
}

// One group as a JSON object on a line of its own: what expires and what is kept.
void expire_group_json(group_rec& rec)
{
    group_split split = expire_split(rec);
    static std::string line;
    line.assign(json_groups++ == 0 ? json_head : ",\n");
    line.append("    {");
    json_bytes_field(line, "name", rec.name);
    line.append(", ");
    json_bytes_field(line, "directory", rec.path);
    line.append(", ");
    append_figures(line, "expired", split.expired_arts, split.expired_size);
    line.append(", ");
    append_figures(line, "kept", split.kept_arts, split.kept_size);
    line.push_back('}');
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// The figures of each group in the metrics, in this order.
enum group_figure : unsigned {
    expired_articles,
    expired_bytes,
    kept_articles,
    kept_bytes,
    group_figures
};

constexpr prom_figure group_families[group_figures] = {
    {"spindrel_group_expired_articles", "Articles of the group that expire."},
    {"spindrel_group_expired_bytes", "Bytes in the group's articles that expire."},
    {"spindrel_group_kept_articles", "Articles of the group that are kept."},
    {"spindrel_group_kept_bytes", "Bytes in the group's articles that are kept."},
};

prom_groups prom_rows;

void expire_group_prom(group_rec& rec)
{
    group_split split = expire_split(rec);
    std::uint64_t values[group_figures] = {split.expired_arts, split.expired_size, split.kept_arts,
                                           split.kept_size};
    prom_groups_add(prom_rows, rec.name, values, (1u << group_figures) - 1);
}

void spool_sample(prom_text& text, const char* name, const char* help, std::uint64_t value)
{
    prom_family(text, name, help);
    prom_sample(text, name, "", 0, value);
}

// The settings of an expiry walk for `days`, on totals of 0.
void expire_start(group_rec& rec, std::int64_t days)
{
    reset_totals();
    rec.age = saturating_mul(days, seconds_per_day);
    rec.now = clock_now();
    rec.fetch = walk_fetch::stat;
}

} // namespace

std::int64_t read_days(const std::string& reply)
{
    // As typed: blanks first, a sign, digits up to anything else; beyond 64 bits, the nearest.
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    decimal_value days = read_decimal(reply.c_str(), {.blanks = true,
                                                      .plus = true,
                                                      .minus = true,
                                                      .limit = limit,
                                                      .clamp = true,
                                                      .trailing = true});
    if (days.negative)
        return days.magnitude == limit ? int64_min : -static_cast<std::int64_t>(days.magnitude);
    return days.magnitude >= limit ? int64_max : static_cast<std::int64_t>(days.magnitude);
}

void expire_article(const art_entry& entry, group_rec& rec)
{
    bool expired = expire_count(entry, rec);
    const char* name = shown_name(entry.name);
    write_formatted(stdout, "%-*s %s", shown_field(name, 5), name, expired ? "EXP " : "OK  ");
}

void expire_group(group_rec& rec)
{
    write_formatted(stdout, "\n\nNewsgroup: %s\n", shown_name(rec.name.c_str()));
    walk_articles(rec, expire_article);
}

void cmd_expire(group_rec& rec, std::string& reply)
{
    std::fputs("\nExpire past how many days? ", stdout);
    read_reply(reply);
    expire_report(rec, read_days(reply));
}

void expire_report(group_rec& rec, std::int64_t days)
{
    expire_start(rec, days);
    walk_groups(rec, expire_group);
    std::printf("\n\nBytes in expired files %" PRIu64 "  Articles expired: %" PRIu64 "\n",
                total_size, total_arts);
}

void expire_json(group_rec& rec, std::int64_t days)
{
    expire_start(rec, days);
    json_head = "{\n  \"days\": " + std::to_string(days) + ",\n  \"cutoff\": ";
    json_local_time(json_head, saturating_sub(rec.now, rec.age));
    json_head.append(",\n  \"groups\": [\n");
    json_groups = 0;
    kept_size = 0;
    kept_arts = 0;
    walk_groups(rec, expire_group_json);
    std::string tail = json_groups == 0 ? json_head + "  ],\n" : "\n  ],\n";
    tail.append("  \"total\": {");
    append_figures(tail, "expired", total_arts, total_size);
    tail.append(", ");
    append_figures(tail, "kept", kept_arts, kept_size);
    tail.append("}\n}\n");
    std::fwrite(tail.data(), 1, tail.size(), stdout);
}

void expire_prometheus(group_rec& rec, std::int64_t days)
{
    auto start = std::chrono::steady_clock::now();
    expire_start(rec, days);
    kept_size = 0;
    kept_arts = 0;
    prom_rows = prom_groups{};
    prom_rows.figures = group_figures;
    walk_groups(rec, expire_group_prom);
    std::chrono::duration<double> walk = std::chrono::steady_clock::now() - start;
    prom_text text;
    prom_groups_write(prom_rows, group_families, text);
    prom_family(text, "spindrel_expire_age_seconds",
                "The age past which an article expires: the days asked for, in seconds.");
    char figure[32];
    int length = std::snprintf(figure, sizeof figure, " %" PRId64 "\n", rec.age);
    prom_append(text, "spindrel_expire_age_seconds");
    prom_append(text, figure, static_cast<std::size_t>(length));
    prom_family(text, "spindrel_expire_cutoff_timestamp_seconds",
                "The cut-off: an article whose last write lies before it expires.");
    length =
        std::snprintf(figure, sizeof figure, " %" PRId64 "\n", saturating_sub(rec.now, rec.age));
    prom_append(text, "spindrel_expire_cutoff_timestamp_seconds");
    prom_append(text, figure, static_cast<std::size_t>(length));
    spool_sample(text, "spindrel_spool_expired_articles", "Articles of all groups that expire.",
                 total_arts);
    spool_sample(text, "spindrel_spool_expired_bytes",
                 "Bytes in the articles of all groups that expire.", total_size);
    spool_sample(text, "spindrel_spool_kept_articles", "Articles of all groups that are kept.",
                 kept_arts);
    spool_sample(text, "spindrel_spool_kept_bytes",
                 "Bytes in the articles of all groups that are kept.", kept_size);
    prom_walk_seconds(text, "expire", walk.count());
    prom_print(text);
}
