#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

constexpr std::int64_t day = 86400;
// The program's clock runs on while the test waits for it: articles lie this far on either side
// of what they are tested against, and an article's time is cut to the minute on top of that.
constexpr std::int64_t margin = 5 * 60;

const std::string question = "\nExpire past how many days? ";

std::string totals(int bytes, int articles)
{
    return "\n\nBytes in expired files " + std::to_string(bytes) +
           "  Articles expired: " + std::to_string(articles) + "\n";
}

TEST(ExpireEndToEnd, ArticlesJustInsideAndJustOutsideTheAgeInLocalTime)
{
    // In Berlin local time is an hour or two ahead of UTC, far more than the margin: a conversion
    // that took the local fields for UTC would count the older article as current.
    temp_spool spool;
    std::int64_t now = std::time(nullptr);
    spool.add_article("news/a", "101", std::string(3, 'x'), now - 30 * day + margin);
    spool.add_article("news/b", "2", std::string(40, 'x'), now - 30 * day - margin);
    spool.add_article("news/c", "12345", std::string(500, 'x'), now - 31 * day);
    spool.add_group("news/empty");
    spool.write_pointer("g.a /spool/news/a\ng.b /spool/news/b\ng.c /spool/news/c\n"
                        "g.empty /spool/news/empty\ng.missing /spool/news/missing\n");
    auto before = spool.snapshot();
    sandbox_opts opts = sandbox_for(spool.root);
    opts.tz = "Europe/Berlin";
    run_result r = run_piped(opts, "e30\nx");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "e\n" + question +
                                         "\n\nNewsgroup: g.a\n101   OK  "
                                         "\n\nNewsgroup: g.b\n2     EXP "
                                         "\n\nNewsgroup: g.c\n12345 EXP "
                                         "\n\nNewsgroup: g.empty\n"
                                         "\n\nNewsgroup: g.missing\n" +
                                         totals(540, 2) + prompt + "x\n");
    EXPECT_EQ(spool.snapshot(), before);
}

TEST(ExpireEndToEnd, ZeroEmptyNegativeAndHugeNumbersOfDays)
{
    temp_spool spool;
    std::int64_t now = std::time(nullptr);
    spool.add_article("news/old", "1", std::string(1, 'x'), now - margin);
    spool.add_article("news/new", "1", std::string(2, 'x'), now + margin);
    spool.add_article("news/epoch", "1", std::string(4, 'x'), 0);
    spool.write_pointer("old /spool/news/old\nnew /spool/news/new\nepoch /spool/news/epoch\n");
    auto before = spool.snapshot();
    const struct {
        const char* typed;
        const char* marks; // old, new, epoch
        int bytes, articles;
    } replies[] = {
        {"0", "EXP OK  EXP ", 5, 2}, // the cut-off is the moment of the run
        {"", "EXP OK  EXP ", 5, 2},       {"-1", "EXP EXP EXP ", 7, 3}, // a cut-off in the future
        {"25000", "OK  OK  OK  ", 0, 0}, // more seconds than 32 bits hold
        {"100000", "OK  OK  OK  ", 0, 0}, {"99999999999999999999", "OK  OK  OK  ", 0, 0},
    };
    std::string input, expected = menu;
    for (const auto& reply : replies) {
        input += std::string("e") + reply.typed + "\n";
        std::string marks = reply.marks;
        expected += prompt + "e\n" + question + "\n\nNewsgroup: old\n1     " + marks.substr(0, 4) +
                    "\n\nNewsgroup: new\n1     " + marks.substr(4, 4) +
                    "\n\nNewsgroup: epoch\n1     " + marks.substr(8, 4) +
                    totals(reply.bytes, reply.articles);
    }
    run_result r = run_piped(sandbox_for(spool.root), input + "x");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_greeting(r.out), expected + prompt + "x\n");
    EXPECT_EQ(spool.snapshot(), before);
}

} // namespace
