#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "commands/clock.h"
#include "commands/commands.h"
#include "io/formatted.h"
#include "io/reply.h"
#include "io/shown.h"
#include "engine/local_time.h"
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

// The number of days as strtol reads it: blanks and tabs skipped, an optional sign, decimal
// digits up to the first other character; no digits give 0, and a number out of range is clamped.
std::int64_t read_days(const std::string& reply)
{
    const char* at = reply.c_str();
    while (*at == ' ' || *at == '\t')
        ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') {
        negative = *at == '-';
        ++at;
    }
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        auto digit = static_cast<std::uint64_t>(*at - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == limit ? int64_min : -static_cast<std::int64_t>(magnitude);
    return magnitude >= limit ? int64_max : static_cast<std::int64_t>(magnitude);
}

} // namespace

void expire_article(const art_entry& entry, group_rec& rec)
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
    rec.age = saturating_mul(read_days(reply), seconds_per_day);
    rec.now = clock_now();
    rec.fetch = walk_fetch::stat;
    walk_groups(rec, expire_group);
    std::printf("\n\nBytes in expired files %" PRIu64 "  Articles expired: %" PRIu64 "\n",
                total_size, total_arts);
}
