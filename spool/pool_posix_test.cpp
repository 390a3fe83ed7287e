#include "spool/pool.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "spool/walk.h"
#include "testing/temp_spool.h"
#include "testing/workers.h"

namespace {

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

// A directory of large articles: the files left open for the visits past their head block stay
// at most the 640 that the chunks in flight bound them to, below the usual limit of 1024,
// and all are closed afterwards.
TEST(PoolWalk, OpenFilesStayBoundedAndAreAllClosed)
{
    workers_guard guard;
    pool_set_workers(8);
    temp_spool spool;
    std::string dir = spool.add_group("news/big");
    const std::string article = std::string(9000, 'x') + "\nMessage-ID: <x>\n";
    for (int a = 1; a <= 2000; ++a)
        spool.add_article("news/big", std::to_string(a), article);
    static std::size_t most;
    most = 0;
    std::size_t before = open_files();
    group_rec rec;
    rec.path = dir;
    rec.fetch = walk_fetch::head;
    walk_articles(rec, [](const art_entry& entry, group_rec&) {
        EXPECT_GE(entry.handle, 0);
        most = std::max(most, open_files());
    });
    EXPECT_LT(most, before + 680);
    EXPECT_GT(most, before);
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
