#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/fs.h"
#include "spool/paths.h"
#include "spool/pool.h"
#include "spool/walk.h"
#include "testing/capture.h"
#include "testing/fake_term.h"
#include "testing/temp_spool.h"

namespace {

screen_text run_history()
{
    group_rec rec;
    std::string reply;
    return capture([&] { cmd_history(rec, reply); });
}

// The lines of a text, sorted: within one group the directory decides the order.
std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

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
    spool.add_article("news/g", "2", "Message-ID:<no-blank@x>\n");
    spool.add_article("news/g", "3", "Message-ID: no angle bracket\nMessage-ID: <later@x>\n");
    spool.add_article("news/g", "4", "");
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    screen_text screen = run_history();
    EXPECT_EQ(read_file(paths.history), "");
    EXPECT_EQ(screen.out, "");
    EXPECT_EQ(screen.err, "");
}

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

// Hands hist_out the group's subdirectory "sub" as if it were an article longer than its head:
// it opens, but reading on from it fails.
void hist_out_on_subdirectory(const art_entry& entry, group_rec& rec)
{
    art_entry sub;
    sub.name = "sub";
    sub.handle = ::open((rec.path + "/sub").c_str(), O_RDONLY | O_DIRECTORY);
    hist_out(sub, rec);
    ::close(sub.handle);
    hist_out(entry, rec);
}

TEST(HistOut, AnArticleThatCannotBeReadIsReportedAndSkipped)
{
    temp_spool spool;
    spool.add_article("news/g", "1", "Message-ID: <1@x>\n");
    spool.add_group("news/g/sub");
    file_ptr out = fs_create_new(paths.history);
    ASSERT_TRUE(out);
    group_rec rec;
    rec.name = "g";
    rec.path = spool.host("news/g");
    rec.out = out.get();
    rec.fetch = walk_fetch::head;
    rec.prepare = hist_prepare;
    screen_text screen = capture([&] { walk_articles(rec, hist_out_on_subdirectory); });
    ASSERT_TRUE(fs_finish(out));
    EXPECT_EQ(screen.err, "hist_out:cant read file: Is a directory\n");
    EXPECT_EQ(screen.out, ".");
    EXPECT_EQ(read_file(paths.history), "<1@x> 1260102 030400 g/1\n");
}

TEST(CmdHistory, OutputFileThatCannotBeCreatedIsReported)
{
    temp_spool spool;
    spool.add_article("news/g", "1", "Message-ID: <1@x>\n");
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    spool.write_file("tmp/history/keep", "in the way");
    screen_text screen = run_history();
    EXPECT_EQ(screen.err, "hist_out:cant output file: File exists\n");
    EXPECT_EQ(screen.out, "");
    EXPECT_EQ(read_file(paths.history + "/keep"), "in the way");
}

} // namespace

namespace {

// Puts the workers back to what the program uses when a test ends.
struct workers_guard {
    int saved = pool_workers();
    ~workers_guard() { pool_set_workers(saved); }
};

// An article link re-pointed between a regular file and /dev/zero while "h" runs, by atomic
// renames: each walk ends at once, whether the link's target was checked before or after the
// flip, and the history holds nothing but true lines.
TEST(CmdHistory, ALinkFlippedToADeviceMeanwhileNeverHoldsTheWalk)
{
    workers_guard guard;
    temp_spool spool;
    std::string dir = spool.add_group("news/g");
    for (int a = 1; a <= 300; ++a)
        spool.add_article("news/g", std::to_string(a), "Message-ID: <a>\n");
    spool.add_article("news/store", "real", "Message-ID: <real>\n");
    spool.write_pointer("g " + dir + "\n");
    const std::string link = dir + "/999";
    std::atomic<bool> stop{false};
    std::thread flip([&] {
        const std::string next = dir + "/.next";
        for (bool zero = false; !stop; zero = !zero) {
            ::symlink(zero ? "/dev/zero" : spool.host("news/store/real").c_str(), next.c_str());
            ::rename(next.c_str(), link.c_str());
        }
    });
    // A walk that read /dev/zero would never end: the watchdog ends the test instead.
    std::atomic<bool> walking{true};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && walking; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (walking) {
            std::fprintf(stderr, "the history walk did not end\n");
            std::abort();
        }
    });
    for (int workers : {0, 8}) {
        pool_set_workers(workers);
        for (int round = 0; round < 20; ++round) {
            screen_text screen = run_history();
            EXPECT_EQ(screen.err, "");
            std::string history = read_file(paths.history);
            for (const std::string& line : sorted_lines(history))
                EXPECT_TRUE(line.starts_with("<a> ") || line == "<real> 1260102 030400 g/999")
                    << line;
        }
    }
    walking = false;
    stop = true;
    flip.join();
    watchdog.join();
}

// An article time that the host cannot put into local time gives no history line, and says so;
// the other articles keep theirs.
TEST(HistOut, ATimeWithoutLocalTimeGivesNoLineAndIsReported)
{
    temp_spool spool;
    file_ptr out = fs_create_new(paths.history);
    ASSERT_TRUE(out);
    group_rec rec;
    rec.name = "g";
    rec.out = out.get();
    const std::string head = "Message-ID: <far@x>\n";
    art_entry entry;
    entry.name = "1";
    entry.head = head.data();
    entry.head_size = head.size();
    entry.stamp = INT64_MAX;
    entry.written_known = false;
    entry.time_error = EOVERFLOW;
    art_entry near = entry;
    near.name = "2";
    near.stamp = fixture_mtime;
    near.written_known = true;
    near.written = {2026, 1, 2, 3, 4};
    screen_text screen = capture([&] {
        hist_out(entry, rec);
        hist_out(near, rec);
    });
    ASSERT_TRUE(fs_finish(out));
    EXPECT_EQ(screen.err, "hist_out:cant convert file time: Value too large for defined data type\n");
    EXPECT_EQ(screen.out, ".");
    EXPECT_EQ(read_file(paths.history), "<far@x> 1260102 030400 g/2\n");
}

// Years far from now print whole, a sign and all, without overflow.
TEST(HistOut, YearsOfAnySizePrintWhole)
{
    temp_spool spool;
    file_ptr out = fs_create_new(paths.history);
    ASSERT_TRUE(out);
    group_rec rec;
    rec.name = "g";
    rec.out = out.get();
    const std::string head = "Message-ID: <y@x>\n";
    art_entry entry;
    entry.name = "1";
    entry.head = head.data();
    entry.head_size = head.size();
    for (std::int64_t year : {std::int64_t{2147485547}, std::int64_t{-2147481748},
                              std::int64_t{292277026596}, std::int64_t{-292277022657}})
    {
        entry.written.year = year;
        capture([&] { hist_out(entry, rec); });
    }
    ASSERT_TRUE(fs_finish(out));
    EXPECT_EQ(read_file(paths.history), "<y@x> 21474836470101 000000 g/1\n"
                                        "<y@x> -21474836480101 000000 g/1\n"
                                        "<y@x> 2922770246960101 000000 g/1\n"
                                        "<y@x> -2922770245570101 000000 g/1\n");
}

} // namespace
