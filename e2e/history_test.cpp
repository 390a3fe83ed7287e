/*
 * Runs the program in a sandbox with the keys "hx", which write the history file and then leave,
 * and compares the file, the screen and standard error with exact texts. Each test builds its own
 * spool, since the pointer file decides which groups are visited and in what order. The cases
 * cover how an identifier is found, local time, an article that cannot be read, and a /tmp too
 * small for the result.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

namespace fs = std::filesystem;

// 2009-09-09 09:09:09 UTC: every field below 10.
constexpr std::int64_t single_digits = 1252487349;

// One article per group, so that the groups' order in the pointer file fixes the lines' order.
void add_fixture(temp_spool& spool)
{
    // The rows vary where and how the identifier stands: in capitals, with no space after the
    // colon, below the blank line, or followed by more text. In "noangle" the first Message-ID
    // line has no angle bracket, and the proper one after it must not be used instead.
    const struct {
        const char* group;
        std::string bytes;
        std::int64_t mtime;
    } articles[] = {
        {"plain", "Path: a!b\nMessage-ID: <plain@x.org>\nSubject: s\n\nbody\n", fixture_mtime},
        {"caps", "Subject: s\nMESSAGE-ID: <caps@x.org>\n\nbody\n", single_digits},
        {"noblank", "Message-ID:<noblank@x.org>\n\nbody\n", fixture_mtime},
        {"inbody", "Subject: s\n\nquoted:\nmessage-id: <inbody@x.org>\n", fixture_mtime},
        {"none", "Subject: no identifier\n\nbody\n", fixture_mtime},
        {"tail", "Message-Id: <tail@x.org>(comment) more\n", 946684799},
        {"noangle", "Message-ID: none here\nMessage-ID: <later@x.org>\n", fixture_mtime},
    };
    std::string pointer;
    for (const auto& a : articles) {
        spool.add_article(std::string("news/") + a.group, "1", a.bytes, a.mtime);
        pointer += std::string("g.") + a.group + " /spool/news/" + a.group + "\n";
    }
    spool.write_pointer(pointer);
}

TEST(HistoryEndToEnd, WritesOneLinePerArticleWithAnIdentifierAndOneDotEach)
{
    temp_spool spool;
    add_fixture(spool);
    // At 1000 bytes it is longer than the four new lines together, so old text left behind them
    // would show in the comparison.
    spool.write_file("tmp/history", std::string(1000, 'o')); // an old file, replaced
    auto before = spool.snapshot();
    run_result r = run_piped(sandbox_for(spool.root), "hx");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // Seven articles give four dots: "noblank", "none" and "noangle" yield no identifier, hence
    // neither a dot nor a line.
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "h\n" + "...." + prompt + "x\n");
    // The year is printed less 1900 and without padding: 2009 gives 109, while 1999 gives 99 and
    // so a date of six digits. The last article's time is 23:59:59, yet 235900 is expected, as
    // seconds are written as 00.
    EXPECT_EQ(read_file(spool.tmp_dir() + "/history"),
              "<plain@x.org> 1260102 030400 g.plain/1\n"
              "<caps@x.org> 1090909 090900 g.caps/1\n"
              "<inbody@x.org> 1260102 030400 g.inbody/1\n"
              "<tail@x.org>(comment) 991231 235900 g.tail/1\n");
    EXPECT_EQ(spool.snapshot(), before);
}

TEST(HistoryEndToEnd, WritesTheLocalDateAndTime)
{
    temp_spool spool;
    spool.add_article("news/g", "1", "Message-ID: <1@x>\n", fixture_mtime); // 04:04 in Berlin
    // Berlin is an hour ahead in winter, so 23:30 becomes 00:30 on the next day and year, month
    // and day all change, to 1260101 003000.
    spool.add_article("news/h", "1", "Message-ID: <2@x>\n", 1767223800);    // 2025-12-31 23:30 UTC
    spool.write_pointer("g /spool/news/g\nh /spool/news/h\n");
    sandbox_opts opts = sandbox_for(spool.root);
    opts.tz = "Europe/Berlin";
    run_result r = run_piped(opts, "hx");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/history"), "<1@x> 1260102 040400 g/1\n"
                                                       "<2@x> 1260101 003000 h/1\n");
}

TEST(HistoryEndToEnd, AnUnreadableArticleIsReportedAndSkipped)
{
    // Run as an ordinary user: root would read the file whatever its mode.
    temp_spool spool;
    spool.add_article("news/a", "1", "Message-ID: <secret@x>\n");
    // The mode has to change before the snapshot below, or the test's own change would count as a
    // difference.
    fs::permissions(spool.host("news/a/1"), fs::perms::none);
    spool.add_article("news/b", "1", "Message-ID: <open@x>\n");
    // The unreadable article comes first, so the line for "b" proves that the run went on after
    // the error.
    spool.write_pointer("a /spool/news/a\nb /spool/news/b\n");
    auto before = spool.snapshot();
    sandbox_opts opts = sandbox_for(spool.root);
    opts.as_user = true;
    run_result r = run_piped(opts, "hx");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "hist_out:cant open file: Permission denied\n");
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "h\n" + "." + prompt + "x\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/history"), "<open@x> 1260102 030400 b/1\n");
    EXPECT_EQ(spool.snapshot(), before);
}

TEST(HistoryEndToEnd, AFullTmpIsReported)
{
    // Many short lines, and one identifier longer than the whole of /tmp.
    const struct {
        const char* what;
        int articles;
        // Lines with 20-character identifiers take 42 to 44 bytes, about 13000 for 300 articles:
        // each fits in 4096 bytes, but not all together. The identifier of 20000 characters does
        // not fit even alone.
        std::size_t id_length;
    } cases[] = {{"many lines", 300, 20}, {"one long identifier", 1, 20000}};
    for (const auto& c : cases) {
        temp_spool spool;
        for (int i = 0; i < c.articles; ++i)
            spool.add_article("news/g", std::to_string(i),
                              "Message-ID: <" + std::string(c.id_length, 'i') + ">\n");
        spool.write_pointer("g /spool/news/g\n");
        sandbox_opts opts = sandbox_for(spool.root);
        // Without the fixture's own directory bound there, /tmp can be given a size limit.
        opts.tmp.clear();
        opts.tmp_size = "4096";
        run_result r = run_piped(opts, "hx");
        EXPECT_EQ(r.exit_code, 0) << c.what;
        EXPECT_EQ(r.err, "Can't write /tmp/history: No space left on device\n") << c.what;
        // The dots still match the number of articles, so the run visits them all although the
        // file could not be written, and the failure is reported once rather than per line.
        EXPECT_EQ(after_greeting(r.out),
                  menu + prompt + "h\n" + std::string(c.articles, '.') + prompt + "x\n")
            << c.what;
    }
}

} // namespace
