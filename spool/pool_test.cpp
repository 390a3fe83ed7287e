#include "spool/pool.h"

#include <atomic>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/paths.h"
#include "spool/threads.h"
#include "spool/walk.h"
#include "testing/capture.h"
#include "testing/fake_clock.h"
#include "testing/fake_term.h"
#include "testing/temp_spool.h"

namespace {

// Puts the workers back to what the program uses when a test ends.
struct workers_guard {
    int saved = pool_workers();
    ~workers_guard() { pool_set_workers(saved); }
};

const int worker_counts[] = {0, 1, 2, 8};

std::size_t open_files()
{
    std::size_t count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++count;
        ::closedir(d);
    }
    return count;
}

// The four spool commands in a row, in-process, as the menu runs them.
std::string run_commands()
{
    group_rec rec;
    std::string reply;
    std::string all;
    for (void (*cmd)(group_rec&, std::string&) : {cmd_stats, cmd_active, cmd_history, cmd_expire}) {
        fake_term_script("1\n");
        total_size = 0;
        total_arts = 0;
        screen_text s = capture([&] { cmd(rec, reply); });
        all += s.out + "|" + s.err + "|";
    }
    return all + read_file(paths.active) + "|" + read_file(paths.history);
}

// The walks' results do not depend on how many workers fetch ahead: the same screens, reports
// and files with none, one, two or eight, over groups of every size, links, FIFOs, hidden files,
// subdirectories, an article past the head block, and groups that cannot be listed.
TEST(PoolWalk, SameResultsWithAnyNumberOfWorkers)
{
    workers_guard guard;
    fake_now = fixture_mtime + 86400;
    temp_spool spool;
    std::string pointer;
    for (int g = 0; g < 60; ++g) {
        std::string rel = "news/g" + std::to_string(g);
        spool.add_group(rel);
        for (int a = 1; a <= (g * 7) % 13; ++a)
            spool.add_article(rel, std::to_string(a * 3),
                              "Message-ID: <" + std::to_string(g) + "." + std::to_string(a) +
                                  ">\n",
                              fixture_mtime + a * 7000);
        pointer.append("g").append(std::to_string(g)).append(" ").append(spool.host(rel)) += '\n';
        if (g == 20) {
            for (int a = 1; a <= 3000; ++a)
                spool.add_article(rel, std::string("b").append(std::to_string(a)),
                                  a % 5 ? "Message-ID: <b" + std::to_string(a) + ">\n" : "",
                                  fixture_mtime + a * 40);
            spool.add_article(rel, "long",
                              std::string(20000, 'x') + "\nMessage-ID: <long>\n");
            ::symlink("b7", spool.host(rel + "/link").c_str());
            ::symlink("gone", spool.host(rel + "/dangling").c_str());
            ::symlink("/dev/zero", spool.host(rel + "/zero").c_str());
            ::mkfifo(spool.host(rel + "/fifo").c_str(), 0644);
            spool.add_article(rel + "/sub", "1", "Message-ID: <sub>\n");
            spool.add_article(rel, ".hidden", "Message-ID: <hidden>\n");
        }
        if (g == 30)
            pointer += "missing " + spool.host("news/missing") + "\nfile " +
                       spool.host("news/g20/b1") + "\nagain " + spool.host("news/g20") + "\n";
    }
    spool.write_pointer(pointer);
    std::vector<std::string> results;
    for (int workers : worker_counts) {
        pool_set_workers(workers);
        results.push_back(run_commands());
    }
    EXPECT_NE(results[0].find("<long> "), std::string::npos);
    std::size_t b7 = results[0].find("<b7> ");
    ASSERT_NE(b7, std::string::npos);
    EXPECT_NE(results[0].find("<b7> ", b7 + 1), std::string::npos) << "the link's line";
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_TRUE(results[i] == results[0]) << worker_counts[i] << " workers";
}

// A directory of large articles: the prepare function has each one open past its head, on
// whichever thread fetches it, while the files open at once stay at most a directory for each
// worker and a few more and an article for each thread; each is closed before its visit, and
// all are closed at the end.
TEST(PoolWalk, OpenFilesStayBoundedAndAreAllClosed)
{
    workers_guard guard;
    pool_set_workers(8);
    temp_spool spool;
    std::string dir = spool.add_group("news/big");
    const std::string article = std::string(9000, 'x') + "\nMessage-ID: <x>\n";
    for (int a = 1; a <= 2000; ++a)
        spool.add_article("news/big", std::to_string(a), article);
    static std::size_t before;
    static std::atomic<std::size_t> most;
    static std::atomic<int> open_past_head;
    before = open_files();
    most = 0;
    open_past_head = 0;
    group_rec rec;
    rec.path = dir;
    rec.fetch = walk_fetch::head;
    rec.prepare = [](const art_entry& entry, art_made&) {
        if (entry.handle >= 0)
            ++open_past_head;
        std::size_t now = open_files();
        for (std::size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
            ;
    };
    static std::size_t visited;
    visited = 0;
    walk_articles(rec, [](const art_entry& entry, group_rec&) {
        EXPECT_EQ(entry.handle, -1);
        ++visited;
    });
    EXPECT_EQ(visited, 2000u);
    EXPECT_EQ(open_past_head, 2000);
    // Eight workers' directories and four more, nine articles, and the one that counts them.
    EXPECT_LT(most, before + 12 + 9 + 1);
    EXPECT_EQ(open_files(), before);
}

// Files that vanish and come back while walks run, in whatever order: each walk ends, the
// entries that stay are always there, and nothing is left open.
TEST(PoolWalk, FilesThatVanishMeanwhileArePassedOver)
{
    workers_guard guard;
    temp_spool spool;
    std::string dir = spool.add_group("news/g");
    for (int a = 1; a <= 2000; ++a)
        spool.add_article("news/g", std::to_string(a), "Message-ID: <" + std::to_string(a) + ">\n");
    spool.write_pointer("g " + dir + "\n");
    // Counted before the churn starts, since each of its writes holds a file open for a moment.
    std::size_t before = open_files();
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // Odd articles go and come back, by name; even ones stay.
        while (!stop) {
            for (int a = 1; a <= 2000 && !stop; a += 2) {
                std::string path = dir + "/" + std::to_string(a);
                ::unlink(path.c_str());
                ::symlink("gone", path.c_str());
                ::unlink(path.c_str());
                spool.add_article("news/g", std::to_string(a), "Message-ID: <odd>\n");
            }
        }
    });
    for (int workers : worker_counts) {
        pool_set_workers(workers);
        for (int round = 0; round < 3; ++round) {
            std::string history = run_commands();
            for (int a = 2; a <= 2000; a += 200)
                EXPECT_NE(history.find(std::string("<").append(std::to_string(a)).append("> ")), std::string::npos)
                    << workers << " workers";
        }
    }
    stop = true;
    churn.join();
    EXPECT_EQ(open_files(), before);
}

// A worker that the host refuses to start means fewer workers or none, never an abort: with
// every thread refused, the first one granted only, or three, the results are those of the walk
// on the calling thread alone.
TEST(PoolWalk, RefusedThreadsChangeNoResult)
{
    workers_guard guard;
    fake_now = fixture_mtime + 86400;
    temp_spool spool;
    std::string pointer;
    for (int g = 0; g < 12; ++g) {
        std::string rel = "news/g" + std::to_string(g);
        spool.add_group(rel);
        for (int a = 1; a <= g * 40; ++a)
            spool.add_article(rel, std::to_string(a),
                              "Message-ID: <" + std::to_string(g) + "." + std::to_string(a) + ">\n",
                              fixture_mtime + a * 600);
        pointer.append("g").append(std::to_string(g)).append(" ").append(spool.host(rel)) += '\n';
    }
    spool.write_pointer(pointer);
    pool_set_workers(0);
    std::string serial = run_commands();
    for (int granted : {0, 1, 3}) {
        pool_set_workers(8);
        threads_refuse_after(granted);
        std::string result = run_commands();
        threads_refuse_after(-1);
        EXPECT_TRUE(result == serial) << granted << " threads granted";
    }
}

} // namespace
