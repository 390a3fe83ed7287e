#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "engine/local_time.h"
#include "testing/capture.h"
#include "testing/fake_clock.h"
#include "testing/fake_term.h"
#include "testing/temp_spool.h"
#include "testing/zone.h"

namespace {

constexpr std::int64_t day = 86400;

screen_text run_expire(const std::string& typed)
{
    fake_term_script(typed);
    group_rec rec;
    std::string reply;
    return capture([&] { cmd_expire(rec, reply); });
}

TEST(CmdExpire, AsksMarksEachArticleAndPrintsTheTotals)
{
    fake_now = 1'800'000'000;
    temp_spool spool;
    spool.add_article("news/a", "1", "12345", fake_now - 30 * day); // exactly 30 days old
    spool.add_article("news/b", "123456", "1234567", fake_now - 30 * day - 60);
    spool.write_pointer("alt.a " + spool.host("news/a") + "\n" + "alt.b " + spool.host("news/b") +
                        "\n" + "alt.missing " + spool.host("news/missing") + "\n");
    auto before = spool.snapshot();
    screen_text screen = run_expire("30\n");
    EXPECT_EQ(screen.out, "\nExpire past how many days? "
                          "\n\nNewsgroup: alt.a\n"
                          "1     OK  "
                          "\n\nNewsgroup: alt.b\n"
                          "123456 EXP "
                          "\n\nNewsgroup: alt.missing\n"
                          "\n\nBytes in expired files 7  Articles expired: 1\n");
    EXPECT_EQ(screen.err, "");
    EXPECT_EQ(spool.snapshot(), before);
}

// An article's name fills five columns of the screen, whatever bytes its characters take, and
// five bytes through a pipe.
TEST(CmdExpire, ArticleNamesFillTheirColumnsOnAScreen)
{
    fake_now = 1'800'000'000;
    temp_spool spool;
    spool.add_article("news/a", "1\xc3\xbc", "x", fake_now);
    spool.add_article("news/b", "\xe6\x97\xa5", "x", fake_now);
    spool.write_pointer("a " + spool.host("news/a") + "\n" + "b " + spool.host("news/b") + "\n");
    for (bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "screen" : "pipe");
        fake_term_script("1\n");
        fake_term.screen = screen;
        group_rec rec;
        std::string reply;
        screen_text shown = capture([&] { cmd_expire(rec, reply); });
        fake_term.screen = false;
        EXPECT_EQ(shown.out, "\nExpire past how many days? \n\nNewsgroup: a\n1\xc3\xbc" +
                                 std::string(screen ? 3 : 2, ' ') + " OK  \n\nNewsgroup: b\n" +
                                 "\xe6\x97\xa5" + std::string(screen ? 3 : 2, ' ') + " OK  " +
                                 "\n\nBytes in expired files 0  Articles expired: 0\n");
    }
}

TEST(CmdExpire, ReadsTheDaysAndPutsTheCutOffThatFarBeforeTheRun)
{
    fake_now = 1'800'000'000; // a whole minute
    const std::int64_t d30 = fake_now - 30 * day;
    // Each article's size is a bit of its own, so the bytes total names the expired ones.
    const struct {
        const char* name;
        std::int64_t mtime;
    } articles[] = {
        {"now", fake_now},              // 1
        {"now-1s", fake_now - 1},       // 2: cut to the minute, a minute before the run
        {"d30", d30},                   // 4
        {"d30+59s", d30 + 59},          // 8: cut to the minute, exactly 30 days old
        {"d30-1s", d30 - 1},            // 16: a minute older than 30 days
        {"future", fake_now + 3 * day}, // 32
        {"epoch", 0},                   // 64
    };
    const struct {
        const char* typed;
        std::uint64_t expired;
    } replies[] = {
        {"30\n", 16 | 64},
        {" \t30 days\n", 16 | 64},
        {"+30\n", 16 | 64},
        {"3x0\n", 4 | 8 | 16 | 64},
        {"0\n", 2 | 4 | 8 | 16 | 64},
        {"\n", 2 | 4 | 8 | 16 | 64},
        {"none\n", 2 | 4 | 8 | 16 | 64},
        {"-1\n", 1 | 2 | 4 | 8 | 16 | 64},
        {"-5\n", 127},
        {"25000\n", 0}, // past what 32-bit seconds could hold
        {"100000\n", 0},
        {"99999999999999999999\n", 0},
        {"-99999999999999999999\n", 127},
        {"-9223372036854775808\n", 127},
    };
    temp_spool spool;
    std::uint64_t size = 1;
    for (const auto& a : articles) {
        spool.add_article("news/g", a.name, std::string(size, 'x'), a.mtime);
        size *= 2;
    }
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    for (const auto& r : replies) {
        run_expire(r.typed);
        EXPECT_EQ(total_size, r.expired) << r.typed;
        EXPECT_EQ(total_arts, static_cast<std::uint64_t>(__builtin_popcountll(r.expired)))
            << r.typed;
    }
}

art_entry entry_at(std::int64_t stamp)
{
    art_entry entry;
    entry.name = "1";
    entry.size = 1;
    entry.stamp = stamp;
    int second = 0;
    local_time_from_utc(stamp, entry.written, second);
    return entry;
}

// Whether expire_article counts the entry as expired.
bool expires(const art_entry& entry, group_rec& rec)
{
    std::uint64_t before = total_arts;
    expire_article(entry, rec);
    return total_arts != before;
}

TEST(ExpireArticle, DecidesAsTheFullLocalTimeConversionWouldOnBothSidesOfTheCutOff)
{
    // Local time here is not UTC, and these cut-offs fall where daylight saving time ends (the
    // hour 02:00-03:00 comes twice) and where it begins.
    zone_guard guard;
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::int64_t cutoffs[] = {
        1792891800, // 2026-10-25 01:30 UTC, 02:30 local for the second time
        1792888200, // 2026-10-25 00:30 UTC, 02:30 local for the first time
        1774746000, // 2026-03-29 01:00 UTC, when 02:00 local becomes 03:00
    };
    group_rec rec;
    rec.age = 30 * day;
    std::vector<std::int64_t> offsets;
    for (std::int64_t o = -4 * day; o <= 4 * day; o += 599)
        offsets.push_back(o);
    for (std::int64_t o = -3 * 3600; o <= 3 * 3600; o += 30)
        offsets.push_back(o);
    for (std::int64_t edge : {-2 * day, 2 * day})
        for (std::int64_t o = edge - 90; o <= edge + 90; ++o)
            offsets.push_back(o);
    std::vector<std::string> wrong;
    int expired = 0;
    capture([&] {
        for (std::int64_t cutoff : cutoffs) {
            rec.now = cutoff + rec.age;
            for (std::int64_t o : offsets) {
                art_entry entry = entry_at(cutoff + o);
                bool full = cutoff > local_to_utc(entry.written);
                bool got = expires(entry, rec);
                expired += got;
                if (got != full)
                    wrong.push_back(std::to_string(cutoff) + " " + std::to_string(o));
            }
        }
    });
    EXPECT_EQ(wrong, std::vector<std::string>{});
    // Both verdicts came up, often.
    EXPECT_GT(expired, 1000);
    EXPECT_LT(expired, static_cast<int>(3 * offsets.size()) - 1000);
}

TEST(ExpireArticle, AFailedConversionExpiresAndIsNeededOnlyNearTheCutOff)
{
    group_rec rec;
    rec.now = 1'800'000'000;
    rec.age = 30 * day;
    const std::int64_t cutoff = rec.now - rec.age;
    art_entry entry = entry_at(cutoff);
    entry.written.year = INT_MAX; // fields past what the host can convert
    entry.written.month = INT_MAX;
    ASSERT_EQ(local_to_utc(entry.written), -1);
    const struct {
        std::int64_t stamp;
        bool expired;
    } cases[] = {
        {cutoff + 60, true}, // near the cut-off: the conversion decides, and fails
        {cutoff - 60, true},
        {cutoff + 3 * day, false}, // far from it, the stamp alone decides
        {cutoff - 3 * day, true},
    };
    for (const auto& c : cases) {
        entry.stamp = c.stamp;
        bool got = false;
        capture([&] { got = expires(entry, rec); });
        EXPECT_EQ(got, c.expired) << c.stamp - cutoff;
    }
}

// Times at the ends of the range: the cut-off saturates instead of wrapping around to the other
// end, whether the article's local time decides (one of 1970) or, when the host could not convert
// its time, the time in seconds itself.
TEST(ExpireArticle, ExtremeTimesDoNotWrapAround)
{
    const struct {
        std::int64_t now, age, stamp;
        bool known; // the article has a local time
        bool expired;
    } cases[] = {
        {0, INT64_MIN, 0, true, true},
        {INT64_MAX, INT64_MIN, 0, true, true},
        {0, INT64_MAX, 0, true, false},
        {INT64_MIN, INT64_MAX, 0, true, false},
        {INT64_MIN, 0, 0, true, false},
        {INT64_MAX, 0, 0, true, true},
        {INT64_MAX, 0, INT64_MAX - 1, false, true},
        {INT64_MAX, 0, INT64_MAX, false, false},
        {0, 0, INT64_MIN, false, true},
        {INT64_MIN, 0, INT64_MIN, false, false},
        {1'800'000'000, 30 * day, 68'000'000'000'000'000, false, false},
        {1'800'000'000, 30 * day, -68'000'000'000'000'000, false, true},
    };
    for (const auto& c : cases) {
        art_entry entry = entry_at(0);
        entry.stamp = c.stamp;
        entry.written_known = c.known;
        group_rec rec;
        rec.now = c.now;
        rec.age = c.age;
        bool got = false;
        capture([&] { got = expires(entry, rec); });
        EXPECT_EQ(got, c.expired) << c.now << " " << c.age << " " << c.stamp << " " << c.known;
    }
}

} // namespace
