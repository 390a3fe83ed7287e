#include "engine/batch_fetch.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/fetch_compare.h"
#include "testing/open_files.h"
#include "testing/page_cache.h"
#include "testing/temp_spool.h"

namespace {

TEST(BatchFetch, FifosAndSymlinksAsTheEntryByEntryFetchSeesThem)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    spool.add_article("g", "1", std::string(head_bytes + 10, 'x'));
    spool.add_group("g/sub");
    // A FIFO that nobody writes (an open of it that may block waits for a writer), and one that
    // someone holds open for writing (a read of it waits for bytes).
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir + "/fed").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("1", (dir + "/to-file").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (dir + "/to-dir").c_str()), 0);
    ASSERT_EQ(::symlink("nothing", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("fifo", (dir + "/to-fifo").c_str()), 0);
    int writer = ::open((dir + "/fed").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::vector<named_entry> entries = listed_entries(dir);
    ASSERT_EQ(entries.size(), 8u);
    // Each name again with the kinds that a listing raced by a change would give.
    for (const char* name : {"fifo", "fed", "to-file", "to-dir", "dangling", "to-fifo", "sub"}) {
        entries.push_back({name, dir_kind::regular});
        entries.push_back({name, dir_kind::check});
    }
    ASSERT_TRUE(expect_batch_matches(dir, entries));
    ::close(writer);
}

// Under a limit that leaves exactly the allowance free, so that any file opened beyond it fails
// and the results then differ from the one-by-one fetch's; ends the process with status 0 when
// they match.
void fetch_within_limit(const std::string& dir, const std::vector<named_entry>& entries)
{
    constexpr int allowed = 5;
    rlim_t limit = static_cast<rlim_t>(open_files() + allowed);
    struct rlimit lim = {limit, limit};
    ::setrlimit(RLIMIT_NOFILE, &lim);
    // The check's directory, which both fetches share, and the one file of its own fetch.
    bool same = expect_batch_matches(dir, entries, allowed - 2);
    std::exit(same && !testing::Test::HasFailure() ? 0 : 1);
}

TEST(BatchFetch, HeadsNotInMemoryAsTheEntryByEntryFetchReadsThem)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    std::vector<named_entry> entries;
    for (std::size_t size : {std::size_t{1}, head_bytes / 2, head_bytes, 3 * head_bytes}) {
        for (int copy = 0; copy < 3; ++copy) {
            entries.push_back(
                {std::to_string(size) + "." + std::to_string(copy), dir_kind::regular});
            std::string bytes(size, 'a');
            for (std::size_t i = 0; i < size; ++i)
                bytes[i] = static_cast<char>('a' + (i + static_cast<std::size_t>(copy)) % 23);
            spool.add_article("g", entries.back().name, bytes);
        }
    }
    // Some wholly out of memory, some with their first page kept in.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        page_cache_evict(dir + "/" + entries[i].name);
        if (i % 2) {
            char byte;
            int fd = ::open((dir + "/" + entries[i].name).c_str(), O_RDONLY);
            ASSERT_EQ(::read(fd, &byte, 1), 1);
            ::close(fd);
        }
    }
    ASSERT_TRUE(expect_batch_matches(dir, entries));
}

// Files of `size` bytes named 0 to count - 1 in group "g", out of memory; false where the file
// system keeps the pages in memory, or cannot tell.
bool add_cold_files(temp_spool& spool, std::size_t count, std::size_t size,
                    std::vector<std::string>& names, std::vector<dir_item>& items)
{
    std::string dir = spool.add_group("g");
    names.clear();
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(std::to_string(i));
        spool.add_article("g", names.back(), std::string(size, static_cast<char>('a' + i % 26)));
    }
    items.assign(count, dir_item{});
    for (std::size_t i = 0; i < count; ++i) {
        items[i].name = names[i].c_str();
        items[i].kind = dir_kind::regular;
        page_cache_evict(dir + "/" + names[i]);
        if (page_cache_holds(dir + "/" + names[i], 0, size) != 0)
            return false;
    }
    return page_cache_past(head_bytes - 1) < size;
}

struct run_room {
    char room[batch_slots * head_bytes];
    fetched_entry got[batch_depth];
    std::vector<std::string> heads; // each entry's head, in the order visited
};

void keep_head(batch_run& run, std::size_t, fetched_entry& got, const char* head)
{
    static_cast<run_room*>(run.owner)->heads.emplace_back(head, got.head_size);
}

long fetch_run(dir_stream* dir, const dir_item* items, std::size_t count, batch_memo& memo,
               run_room& room)
{
    batch_run run;
    run.dir = dir;
    run.items = items;
    run.count = count;
    run.max_open = 64;
    run.memo = &memo;
    run.heads = room.room;
    run.got = room.got;
    run.visit = keep_head;
    run.owner = &room;
    room.heads.clear();
    return batch_fetch(run);
}

// A head not in memory is read as its first page, not as the kernel's read-ahead of the file: a
// read that finds nothing in memory, even one that must not wait, reads four pages and more. One
// look per run of several finds the heads not in memory; the rest are announced unlooked at, in
// that run and in the next.
TEST(BatchFetch, HeadsNotInMemoryReadOnlyTheirFirstPage)
{
    temp_spool spool;
    constexpr std::size_t size = 16 * head_bytes;
    constexpr std::size_t run = 8;
    std::vector<std::string> names;
    std::vector<dir_item> items;
    if (!add_cold_files(spool, 2 * run, size, names, items))
        GTEST_SKIP() << "this file system keeps the pages in memory, or cannot tell";
    std::string dir = spool.host("g");
    std::size_t past_head = page_cache_past(head_bytes - 1);
    dir_stream* stream = dir_open(dir);
    ASSERT_NE(stream, nullptr);
    run_room room;
    batch_memo memo;
    for (std::size_t at = 0; at < items.size(); at += run) {
        SCOPED_TRACE("the run from " + std::to_string(at));
        ASSERT_EQ(fetch_run(stream, items.data() + at, run, memo, room), static_cast<long>(run));
        ASSERT_EQ(room.heads.size(), run);
        int read_ahead = 0;
        for (std::size_t k = 0; k < run; ++k) {
            EXPECT_EQ(room.heads[k], std::string(head_bytes, static_cast<char>('a' + at + k)));
            read_ahead += page_cache_holds(dir + "/" + names[at + k], past_head, size) == 1;
        }
        EXPECT_LE(read_ahead, at == 0 ? 1 : 0);
    }
    dir_close(stream);
}

// A thread that waits for the heads it announced fetches further ahead in its next run; one
// whose heads are all back by their turn, one fewer.
TEST(BatchFetch, RunsReachFurtherWhereHeadsComeBackLate)
{
    temp_spool spool;
    std::vector<std::string> names;
    std::vector<dir_item> items;
    if (!add_cold_files(spool, 16, 2 * head_bytes, names, items))
        GTEST_SKIP() << "this file system keeps the pages in memory, or cannot tell";
    dir_stream* stream = dir_open(spool.host("g"));
    ASSERT_NE(stream, nullptr);
    run_room room;
    batch_memo memo;
    memo.cold = true;
    memo.ahead = 2;
    ASSERT_EQ(fetch_run(stream, items.data(), items.size(), memo, room), 16);
    EXPECT_GT(memo.ahead, 2u) << "every head had to be waited for";
    // The same files again, in memory now, announced all the same.
    memo.ahead = 8;
    memo.unlooked = 0;
    ASSERT_EQ(fetch_run(stream, items.data(), items.size(), memo, room), 16);
    EXPECT_EQ(memo.ahead, 7u);
    dir_close(stream);
}

TEST(BatchFetchDeathTest, NeverHoldsMoreFilesThanAllowed)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    std::vector<named_entry> entries;
    for (int i = 0; i < 300; ++i) {
        entries.push_back({std::to_string(i), dir_kind::regular});
        spool.add_article("g", entries.back().name, std::string(i % 3 ? 100 : head_bytes, 'x'));
    }
    EXPECT_EXIT(fetch_within_limit(dir, entries), testing::ExitedWithCode(0), "");
}

} // namespace
