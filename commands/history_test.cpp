/*
 * Tests how the history file is made: cmd_history walks the groups of the pointer file, and
 * hist_out writes a line of identifier, date, time and group/name for an article and prints a dot
 * for it. The CmdHistory tests run the whole command on a temp_spool and then read paths.history.
 * The HistOut tests hand hist_out an art_entry with a time set by hand, and must close and place
 * the out_file themselves before they read the result.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/fs.h"
#include "spool/paths.h"
#include "spool/walk.h"
#include "testing/capture.h"
#include "testing/fake_term.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

screen_text run_history()
{
    group_rec rec;
    std::string reply;
    return capture([&] { cmd_history(rec, reply); });
}

// group.none points to a directory that was never made and is passed over without a message. The
// header name matches whatever its case, and the search goes on past the blank line that ends the
// head: group.a2/3 gets its identifier from the body.
TEST(CmdHistory, WritesTheLinesInPointerFileOrder)
{
    temp_spool spool;
    spool.add_article("news/b", "7", "Path: x\nMessage-ID: <b7@host>\n\nbody\n");
    spool.add_article("news/a", "12", "message-id: <a12@host>\n", 946684799);
    spool.add_article("news/a2", "3", "Subject: no identifier\n\nMessage-Id: <in-body@host>\n");
    spool.write_pointer("group.b " + spool.host("news/b") + "\n" + "group.a " +
                        spool.host("news/a") + "\n" + "group.none " + spool.host("news/none") +
                        "\n" + "group.a2 " + spool.host("news/a2") + "\n");
    screen_text screen = run_history();
    EXPECT_EQ(read_file(paths.history), "<b7@host> 1260102 030400 group.b/7\n"
                                        "<a12@host> 991231 235900 group.a/12\n"
                                        "<in-body@host> 1260102 030400 group.a2/3\n");
    EXPECT_EQ(screen.out, "...");
    EXPECT_EQ(screen.err, "");
}

TEST(CmdHistory, WritesDateAndTimeAsTwoDigitFieldsEndingInZeroSeconds)
{
    // The year is printed as years since 1900 in at least two digits: 1970 gives 70, 2009 gives
    // 109, 2100 gives 200 and 1905 gives 05. Seconds are dropped, not rounded, so 23:59:59 becomes
    // 235900.
    const struct {
        std::int64_t mtime;
        const char* fields;
    } dates[] = {
        {0, " 700101 000000"},           // 1970-01-01 00:00:00
        {1252487349, " 1090909 090900"}, // 2009-09-09 09:09:09
        {946684799, " 991231 235900"},   // 1999-12-31 23:59:59
        {4107542400, " 2000301 000000"}, // 2100-03-01 00:00:00
        {-2037628250, " 050607 080900"}, // 1905-06-07 08:09:10
    };
    temp_spool spool;
    std::vector<std::string> expected;
    for (const auto& d : dates) {
        std::string name = std::to_string(expected.size() + 1);
        spool.add_article("news/g", name, "Message-ID: <" + name + "@x>\n", d.mtime);
        expected.push_back("<" + name + "@x>" + d.fields + " g/" + name);
    }
    std::sort(expected.begin(), expected.end());
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    screen_text screen = run_history();
    EXPECT_EQ(sorted_lines(read_file(paths.history)), expected);
    EXPECT_EQ(screen.out, std::string(std::size(dates), '.'));
}

TEST(CmdHistory, FindsTheHeaderWhereverTheReadsSplitTheArticle)
{
    // The article is read in blocks of some kilobytes: headers that start just before, at and
    // just after such a boundary, and an identifier longer than a block, must come out whole.
    temp_spool spool;
    std::vector<std::string> expected;
    std::string long_id = "<" + std::string(20000, 'L') + "@x>";
    for (std::size_t offset = 8180; offset <= 8200; ++offset) {
        std::string name = std::to_string(offset);
        // The pad line is 7 + (offset - 8) + 1 = offset bytes long, so the header starts at
        // exactly that byte. The range surrounds 8192: at offset 8180 the 12 bytes of "Message-ID:
        // " end right there, and the identifier begins beyond it.
        std::string pad = "X-Pad: " + std::string(offset - 8, 'p') + "\n";
        spool.add_article("news/g", name, pad + "Message-ID: <" + name + "@x> tail\n");
        expected.push_back("<" + name + "@x> 1260102 030400 g/" + name);
    }
    spool.add_article("news/g", "long", "Subject: s\nMessage-ID: " + long_id + "\n");
    expected.push_back(long_id + " 1260102 030400 g/long");
    std::sort(expected.begin(), expected.end());
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    run_history();
    EXPECT_EQ(sorted_lines(read_file(paths.history)), expected);
}

TEST(CmdHistory, ArticlesWithoutAnIdentifierGiveNoLineAndNoDot)
{
    temp_spool spool;
    spool.add_article("news/g", "1", "Subject: none\n\nbody\n");
    // Without a blank after the colon the line does not count as the header.
    spool.add_article("news/g", "2", "Message-ID:<no-blank@x>\n");
    // The first header line settles the matter: it has no angle bracket, so the article gives
    // nothing and the later line is not tried.
    spool.add_article("news/g", "3", "Message-ID: no angle bracket\nMessage-ID: <later@x>\n");
    spool.add_article("news/g", "4", "");
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    screen_text screen = run_history();
    // The file is there but empty; read_file would give "<missing>" if the command had not written
    // one.
    EXPECT_EQ(read_file(paths.history), "");
    EXPECT_EQ(screen.out, "");
    EXPECT_EQ(screen.err, "");
}

// The output file is read before c.out(), whose flush would bring the dot out in both cases and
// hide the difference.
TEST(CmdHistory, ShowsEachDotAtOnceOnAScreenOnly)
{
    temp_spool spool;
    spool.add_article("news/g", "1", "Message-ID: <1@x>\n");
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    for (bool screen : {true, false}) {
        fake_term_script("");
        fake_term.screen = screen;
        capture_output c;
        group_rec rec;
        std::string reply;
        cmd_history(rec, reply);
        // What has reached the file so far, without the flush that c.out() does.
        std::string shown = read_file(c.dir + "/out");
        std::string all = c.out();
        EXPECT_EQ(shown, screen ? "." : "") << "screen " << screen;
        EXPECT_EQ(all, ".");
    }
    fake_term_script("");
}

TEST(CmdHistory, OutputFileThatCannotBeCreatedIsReported)
{
    temp_spool spool;
    spool.add_article("news/g", "1", "Message-ID: <1@x>\n");
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    // This turns paths.history into a directory with a file in it, so the output cannot go there.
    // The file must survive the failed run.
    spool.write_file("tmp/history/keep", "in the way");
    screen_text screen = run_history();
    EXPECT_EQ(screen.err, "hist_out:cant output file: Is a directory\n");
    EXPECT_EQ(screen.out, "");
    EXPECT_EQ(read_file(paths.history + "/keep"), "in the way");
}

// What hist_out needs to run by itself: a fresh spool with its history file open, the group "g"
// writing into it, and the group's article "1" with `head` for its head.
struct hist_out_setup {
    explicit hist_out_setup(const std::string& head_text) : head(head_text)
    {
        rec.name = "g";
        rec.out = &out;
        entry.name = "1";
        // entry.head points into the head member and rec.out at out, so a copy of this object
        // would still refer to the original.
        entry.head = head.data();
        entry.head_size = head.size();
    }

    // Members are initialised in the order they are declared: spool and out must come before
    // opened, whose initialiser uses out and opens the history file in the fresh spool.
    temp_spool spool;
    out_file out;
    bool opened = fs_out_open(out, paths.history);
    group_rec rec;
    std::string head;
    art_entry entry;
};

// An article time that the host cannot put into local time gives no history line, and says so;
// the other articles keep theirs.
TEST(HistOut, ATimeWithoutLocalTimeGivesNoLineAndIsReported)
{
    hist_out_setup run("Message-ID: <far@x>\n");
    ASSERT_TRUE(run.opened);
    group_rec& rec = run.rec;
    art_entry& entry = run.entry;
    entry.stamp = INT64_MAX;
    entry.written_known = false;
    entry.time_error = EOVERFLOW;
    // The copy shares the head, hence <far@x> in the line of g/2. It also keeps EOVERFLOW in
    // time_error, which is not reported once written_known is true.
    art_entry near = entry;
    near.name = "2";
    near.stamp = fixture_mtime;
    near.written_known = true;
    near.written = {2026, 1, 2, 3, 4};
    screen_text screen = capture([&] {
        hist_out(entry, rec);
        hist_out(near, rec);
    });
    ASSERT_TRUE(fs_out_close(run.out) && fs_out_place(run.out));
    EXPECT_EQ(screen.err,
              "hist_out:cant convert file time: Value too large for defined data type\n");
    EXPECT_EQ(screen.out, ".");
    EXPECT_EQ(read_file(paths.history), "<far@x> 1260102 030400 g/2\n");
}

// Years far from now print whole, a sign and all, without overflow.
TEST(HistOut, YearsOfAnySizePrintWhole)
{
    hist_out_setup run("Message-ID: <y@x>\n");
    ASSERT_TRUE(run.opened);
    group_rec& rec = run.rec;
    art_entry& entry = run.entry;
    // Less 1900, the first two years are the largest and smallest 32-bit integers, 2147483647 and
    // -2147483648, so one step further would overflow there. The other two are the years in which
    // a 64-bit count of seconds ends. Month and day follow without a gap: 2147483647 and 0101
    // print as 21474836470101.
    for (std::int64_t year : {std::int64_t{2147485547}, std::int64_t{-2147481748},
                              std::int64_t{292277026596}, std::int64_t{-292277022657}}) {
        entry.written.year = year;
        capture([&] { hist_out(entry, rec); });
    }
    ASSERT_TRUE(fs_out_close(run.out) && fs_out_place(run.out));
    EXPECT_EQ(read_file(paths.history), "<y@x> 21474836470101 000000 g/1\n"
                                        "<y@x> -21474836480101 000000 g/1\n"
                                        "<y@x> 2922770246960101 000000 g/1\n"
                                        "<y@x> -2922770245570101 000000 g/1\n");
}

} // namespace
