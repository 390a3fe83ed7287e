#include "engine/pool.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "spool/walk.h"
#include "testing/open_files.h"
#include "testing/temp_spool.h"
#include "testing/workers.h"

namespace {

// A directory of large articles: the prepare function has each one open past its head, on
// whichever thread fetches it, while the files open at once stay at most a directory for each
// worker and a few more, a run of heads with its directory for each worker and an article for
// the walker; each is closed before its visit, and all are closed at the end.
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
    // Eight workers' directories and four more, eight runs of 16 heads and their directories,
    // the walker's article, and the one that counts them.
    EXPECT_LT(most, before + 12 + 8 * 17 + 1 + 1);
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
                EXPECT_NE(history.find(std::string("<").append(std::to_string(a)).append("> ")), std::string::npos)
                    << workers << " workers";
        }
    }
    stop = true;
    churn.join();
    EXPECT_EQ(open_files(), before);
}

} // namespace
