#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "commands/commands.h"
#include "fuzz/scratch.h"
#include "fuzz/targets.h"
#include "fuzz/typed_input.h"
#include "spool/paths.h"
#include "testing/fake_clock.h"
#include "testing/fake_term.h"

namespace {

// The days as the C library reads a long long in base 10, which clamps what is out of range;
// the reply's own rule skips only blanks and tabs before the number, not other whitespace.
std::int64_t days_by_strtoll(const std::string& reply)
{
    std::size_t at = reply.find_first_not_of(" \t");
    if (at == std::string::npos)
        return 0;
    char c = reply[at];
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r')
        return 0;
    // strtoll stops at a NUL where the reply goes on; the reply's own reading stops there too.
    return std::strtoll(reply.c_str() + at, nullptr, 10);
}

std::int64_t age_of(std::int64_t days)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    if (days > max / 86400)
        return max;
    if (days < min / 86400)
        return min;
    return days * 86400;
}

} // namespace

void fuzz_expire_days(const std::uint8_t* data, std::size_t size)
{
    // Up to the first line end: what the reply held before; the rest: what is typed.
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t line_end = input.find('\n');
    std::string reply = input.substr(0, line_end);
    std::string script = line_end == std::string::npos ? "" : input.substr(line_end + 1);
    typed_input model{script};
    std::string want = reply;
    next_reply(model, want);

    // An empty spool: the walk has nothing to visit, only the reading of the days counts.
    const fuzz_scratch& dir = fuzz_scratch_dir();
    if (dir.path.empty())
        return;
    fixed_paths saved = paths;
    paths.pointer = dir.empty;
    fake_term_script(script);
    fake_now = 1'800'000'000;
    group_rec rec;
    cmd_expire(rec, reply);
    paths = saved;

    if (!fuzz_check(reply == want, "the reply is the typed line, or the old one at the end"))
        return;
    fuzz_check(rec.age == age_of(days_by_strtoll(want)) && rec.now == fake_now,
               "the age is the days read as strtoll reads them, times 86400, clamped");
    fuzz_check(fake_term.input == rest_of(model), "the command reads one line and no more");
}
