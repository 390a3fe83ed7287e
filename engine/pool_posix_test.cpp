#include "engine/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/walk.h"
#include "testing/capture.h"
#include "testing/open_files.h"
#include "testing/temp_spool.h"
#include "testing/workers.h"

namespace {

// Whether the files open come back to `before` once the workers rest: a worker keeps the
// directory it fetched in open in its own table of files until it has looked a while for more.
bool all_closed_again(int before)
{
    for (int wait = 0; wait < 200; ++wait) {
        if (open_files() == before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return open_files() == before;
}

// A directory of large articles: the prepare function has each one open past its head, on
// whichever thread fetches it, while the files open at once, in every table of files, stay at
// most a directory listed and one fetched in and a run of heads for each worker, a few more
// directories, and a directory and an article for the walker; each is closed before its visit,
// and all are closed once the workers rest.
TEST(PoolWalk, OpenFilesStayBoundedAndAreAllClosed)
{
    workers_guard guard;
    pool_set_workers(8);
    temp_spool spool;
    std::string dir = spool.add_group("news/big");
    const std::string article = std::string(9000, 'x') + "\nMessage-ID: <x>\n";
    for (int a = 1; a <= 2000; ++a)
        spool.add_article("news/big", std::to_string(a), article);
    static int before;
    static std::atomic<int> most;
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
        int now = open_files();
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
            ;
        return true;
    };
    static std::size_t visited;
    visited = 0;
    walk_articles(rec, [](const art_entry& entry, group_rec&) {
        EXPECT_EQ(entry.handle, -1);
        ++visited;
    });
    EXPECT_EQ(visited, 2000u);
    EXPECT_EQ(open_past_head, 2000);
    // For each of eight workers two directories, a run of eight heads and the two its count of
    // them holds, four directories more, the walker's two, and one more.
    EXPECT_LT(most, before + 8 * (2 + 8 + 2) + 4 + 2 + 1 + 1);
    EXPECT_TRUE(all_closed_again(before)) << open_files() << " open, " << before << " before";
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
    int before = open_files();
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
            std::string history = run_spool_commands();
            for (int a = 2; a <= 2000; a += 200)
                EXPECT_NE(history.find(std::string("<").append(std::to_string(a)).append("> ")),
                          std::string::npos)
                    << workers << " workers";
        }
    }
    stop = true;
    churn.join();
    EXPECT_TRUE(all_closed_again(before)) << open_files() << " open, " << before << " before";
}

// A group's directory swapped for another at its path while walks run, in whatever order: the
// listing reads the one it opened, the threads that open the directory again find the other and
// pass its entries over, a listing that goes on after a pause ends there, and each walk ends
// with nothing left open and no article counted that neither directory holds.
TEST(PoolWalk, DirectorySwappedMeanwhileEndsEachWalk)
{
    workers_guard guard;
    temp_spool spool;
    std::string dir = spool.add_group("news/g");
    std::string other = spool.add_group("news/other");
    for (int a = 1; a <= 3000; ++a) {
        spool.add_article("news/g", std::to_string(a), "x");
        spool.add_article("news/other", std::to_string(a + 3000), "yy");
    }
    spool.write_pointer("g " + dir + "\ng " + dir + "\n");
    int before = open_files();
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        std::string aside = dir + ".aside";
        while (!stop) {
            ::rename(dir.c_str(), aside.c_str());
            ::rename(other.c_str(), dir.c_str());
            ::rename(dir.c_str(), other.c_str());
            ::rename(aside.c_str(), dir.c_str());
            // Swaps at any moment of the walks, yet never so many that they starve them (as
            // they would where the threads take turns on one CPU, under valgrind).
            std::this_thread::yield();
        }
    });
    for (int workers : worker_counts) {
        pool_set_workers(workers);
        for (int round = 0; round < 3; ++round) {
            group_rec rec;
            std::string reply;
            total_size = 0;
            total_arts = 0;
            capture([&] { cmd_stats(rec, reply); });
            // Each of the two lines counts at most one directory's articles.
            EXPECT_LE(total_arts, 2u * 3000u) << workers << " workers";
        }
    }
    stop = true;
    churn.join();
    EXPECT_TRUE(all_closed_again(before)) << open_files() << " open, " << before << " before";
}

} // namespace
