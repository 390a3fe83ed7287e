#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/fs.h"
#include "spool/paths.h"
#include "spool/walk.h"
#include "testing/capture.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"
#include "testing/workers.h"

namespace {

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
    out_file out;
    ASSERT_TRUE(fs_out_open(out, paths.history));
    group_rec rec;
    rec.name = "g";
    rec.path = spool.host("news/g");
    rec.out = &out;
    rec.fetch = walk_fetch::head;
    rec.prepare = hist_prepare;
    screen_text screen = capture([&] { walk_articles(rec, hist_out_on_subdirectory); });
    ASSERT_TRUE(fs_out_close(out) && fs_out_place(out));
    EXPECT_EQ(screen.err, "hist_out:cant read file: Is a directory\n");
    EXPECT_EQ(screen.out, ".");
    EXPECT_EQ(read_file(paths.history), "<1@x> 1260102 030400 g/1\n");
}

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
            group_rec rec;
            std::string reply;
            screen_text screen = capture([&] { cmd_history(rec, reply); });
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

} // namespace
