#include "engine/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/paths.h"
#include "spool/walk.h"
#include "testing/capture.h"
#include "testing/entries.h"
#include "testing/fake_clock.h"
#include "testing/fake_term.h"
#include "testing/refused_threads.h"
#include "testing/temp_spool.h"
#include "testing/workers.h"

namespace {

// The walks' results do not depend on how many workers fetch ahead: the same screens, reports
// and files with none, one, two or eight, over groups of every size, links, FIFOs, hidden files,
// subdirectories, an article past the head block, and groups that cannot be listed.
TEST(PoolWalk, SameResultsWithAnyNumberOfWorkers)
{
    workers_guard guard;
    fake_now = fixture_mtime + 86400;
    temp_spool spool;
    std::string pointer;
    int links = 0;
    for (int g = 0; g < 60; ++g) {
        std::string rel = "news/g" + std::to_string(g);
        spool.add_group(rel);
        for (int a = 1; a <= (g * 7) % 13; ++a)
            spool.add_article(rel, std::to_string(a * 3),
                              "Message-ID: <" + std::to_string(g) + "." + std::to_string(a) + ">\n",
                              fixture_mtime + a * 7000);
        pointer.append("g").append(std::to_string(g)).append(" ").append(spool.host(rel)) += '\n';
        if (g == 20) {
            for (int a = 1; a <= 3000; ++a)
                spool.add_article(rel, std::string("b").append(std::to_string(a)),
                                  a % 5 ? "Message-ID: <b" + std::to_string(a) + ">\n" : "",
                                  fixture_mtime + a * 40);
            spool.add_article(rel, "long", std::string(20000, 'x') + "\nMessage-ID: <long>\n");
            links = add_every_kind(spool, rel, "link", "b7");
        }
        if (g == 30)
            pointer += "missing " + spool.host("news/missing") + "\nfile " +
                       spool.host("news/g20/b1") + "\nagain " + spool.host("news/g20") + "\n";
    }
    spool.write_pointer(pointer);
    std::vector<std::string> results;
    for (int workers : worker_counts) {
        pool_set_workers(workers);
        results.push_back(run_spool_commands());
    }
    EXPECT_NE(results[0].find("<long> "), std::string::npos);
    std::size_t b7 = results[0].find("<b7> ");
    ASSERT_NE(b7, std::string::npos);
    if (links) {
        EXPECT_NE(results[0].find("<b7> ", b7 + 1), std::string::npos) << "the link's line";
    }
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_TRUE(results[i] == results[0]) << worker_counts[i] << " workers";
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
    std::string serial = run_spool_commands();
    for (int granted : {0, 1, 3}) {
        pool_set_workers(8);
        threads_refuse_after(granted);
        std::string result = run_spool_commands();
        threads_refuse_after(-1);
        EXPECT_TRUE(result == serial) << granted << " threads granted";
    }
}

// The command's prepare function runs on the workers, as part of the fetch, and what it made
// reaches the visitor with its entry, in the directory's order, on the walk's own thread.
TEST(PoolWalk, PrepareRunsOnTheWorkersAndItsWorkReachesTheVisitorsInOrder)
{
    workers_guard guard;
    pool_set_workers(4);
    temp_spool spool;
    std::string dir = spool.add_group("news/g");
    for (int a = 1; a <= 500; ++a)
        spool.add_article("news/g", std::to_string(a), "x");
    static std::thread::id walker;
    static std::atomic<int> elsewhere;
    static std::string seen, made;
    walker = std::this_thread::get_id();
    elsewhere = 0;
    seen.clear();
    made.clear();
    group_rec rec;
    rec.path = dir;
    // The head fetch: sizes and times alone stay on the walk's thread where the host's listing
    // gives them.
    rec.fetch = walk_fetch::head;
    rec.prepare = [](const art_entry& entry, art_made& out) {
        if (std::this_thread::get_id() != walker)
            ++elsewhere;
        made_clear(out.text);
        return made_append(out.text, entry.name, std::strlen(entry.name)) &&
               made_append(out.text, ",", 1);
    };
    walk_articles(rec, [](const art_entry& entry, group_rec&) {
        EXPECT_EQ(std::this_thread::get_id(), walker);
        ASSERT_NE(entry.made, nullptr);
        made.append(entry.made->text.bytes, entry.made->text.size);
        seen.append(entry.name).push_back(',');
    });
    EXPECT_EQ(made, seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ','), 500);
    EXPECT_GT(elsewhere, 0);
}

// A walk for names alone keeps the names that are plain numbers as numbers: every other name,
// a number of another form or too large to keep, and every entry that is no regular file, reach
// the visitor as they are, in the directory's order among the others, as on the walk's own thread.
TEST(PoolWalk, NamesWalkGivesEveryFormOfNameAsListed)
{
    workers_guard guard;
    temp_spool spool;
    std::string dir = spool.add_group("news/g");
    const std::string forms[] = {"", "0", "x", "2147483", "99999", "00000000", "-", "+"};
    for (int a = 1; a <= 6000; ++a) {
        const std::string& form = forms[a % 8];
        std::string number = std::to_string(a);
        std::string name = form == "x"       ? number + "x"
                           : form == "-"     ? "-" + number
                           : form == "+"     ? "+" + number
                           : form == "99999" ? "99999" + number // 10 digits and more
                                             : form + number;   // about 2^31; leading zeros
        spool.add_article("news/g", name, "x");
    }
    for (const char* name : {"0", "00", "2147483647", "2147483648", "4294967296", "1e3"})
        spool.add_article("news/g", name, "x");
    add_every_kind(spool, "news/g", "31337", "8");
    spool.add_article("news/g/4242", "1", "x");
    static std::string seen;
    std::vector<std::string> results;
    for (int workers : worker_counts) {
        pool_set_workers(workers);
        seen.clear();
        group_rec rec;
        rec.path = dir;
        rec.fetch = walk_fetch::names;
        walk_articles(rec, [](const art_entry& entry, group_rec&) {
            EXPECT_EQ(entry.size, 0u);
            seen.append(entry.name).push_back('\n');
        });
        results.push_back(seen);
    }
    EXPECT_GE(std::count(results[0].begin(), results[0].end(), '\n'), 6000 + 6);
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_TRUE(results[i] == results[0]) << worker_counts[i] << " workers";
}

// Where more workers at once make each fetch slower, the walk measures it and goes on with fewer,
// and the workers left out and taken back change nothing: the same articles, made the same, in
// the same order. Here the prepare function stands for a fetch whose every call waits the
// longer the more run at once (as a lookup in a directory the kernel has not yet read does,
// behind locks that every thread takes), so that eight workers fetch slower than fewer would.
// Fewer are looked for where the walk has found them: in a directory the store holds ahead
// whole, its last quarter; in one larger than that, the stretch where the store is full (the
// listing ends with some 20,000 articles to go), which counts its workers apart. The walk's
// measures are of time: on a machine loaded by other work (the rest of the suite at once) a
// walk can measure noise, and the walk on eight workers is tried up to three times for one that
// leaves workers out; every walk's result must be the same.
TEST(PoolWalk, WorkersLeftOutWhereFewerFetchFasterChangeNoResult)
{
    workers_guard guard;
    struct {
        int articles, from, to; // the stretch looked at, in articles prepared
    } cases[] = {{10000, 7500, 10000}, {40000, 10000, 18000}};
    for (auto [articles, from, to] : cases) {
        SCOPED_TRACE(std::to_string(articles) + " articles");
        temp_spool spool;
        std::string dir = spool.add_group("news/g");
        for (int a = 1; a <= articles; ++a)
            spool.add_article("news/g", std::to_string(a), "x");
        // How many ran at once, summed over the prepares of the stretch.
        static std::atomic<int> at_once, prepared, in_stretch, stretch_at_once, stretch_from,
            stretch_to;
        static std::string seen;
        stretch_from = from;
        stretch_to = to;
        std::vector<std::string> results;
        bool left_out = false;
        for (int workers : {0, 8, 8, 8}) {
            if (left_out)
                break;
            pool_set_workers(workers);
            at_once = prepared = in_stretch = stretch_at_once = 0;
            seen.clear();
            group_rec rec;
            rec.path = dir;
            rec.fetch = walk_fetch::head;
            rec.prepare = [](const art_entry& entry, art_made& out) {
                int now = ++at_once;
                int before = prepared.load();
                if (before >= stretch_from.load() && before < stretch_to.load()) {
                    ++in_stretch;
                    stretch_at_once += now;
                }
                if (now > 1)
                    std::this_thread::sleep_for(std::chrono::microseconds(2 * now * now * now));
                --at_once;
                ++prepared;
                made_clear(out.text);
                return made_append(out.text, entry.name, std::strlen(entry.name));
            };
            walk_articles(rec, [](const art_entry& entry, group_rec&) {
                ASSERT_NE(entry.made, nullptr);
                seen.append(entry.made->text.bytes, entry.made->text.size).push_back(',');
            });
            results.push_back(seen);
            // The walker fetches too while it waits: on every worker, nine at once.
            left_out = workers > 0 && stretch_at_once.load() < in_stretch.load() * workers;
        }
        EXPECT_TRUE(left_out) << "fewer workers fetch faster here, and the stretch ran on all, "
                              << results.size() - 1 << " times";
        EXPECT_EQ(std::count(results[0].begin(), results[0].end(), ','), articles);
        for (std::size_t i = 1; i < results.size(); ++i)
            EXPECT_TRUE(results[i] == results[0]) << "walk " << i << " on eight workers";
    }
}

} // namespace
