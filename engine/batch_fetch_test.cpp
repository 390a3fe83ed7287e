#include "engine/batch_fetch.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dir.h"
#include "testing/fetch_compare.h"
#include "testing/temp_spool.h"

namespace {

// Bytes that differ at every offset, so that a head or a rest read from the wrong place shows.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// A group of files around the head's size, and a subdirectory.
std::string add_mixed_group(temp_spool& spool)
{
    std::string dir = spool.add_group("g");
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, head_bytes - 1, head_bytes,
                             head_bytes + 1, 3 * head_bytes + 5})
        spool.add_article("g", std::to_string(size), patterned(size), fixture_mtime + size);
    spool.add_group("g/sub");
    return dir;
}

TEST(BatchFetch, GivesWhatTheEntryByEntryFetchGives)
{
    temp_spool spool;
    std::string dir = add_mixed_group(spool);
    std::vector<named_entry> entries = listed_entries(dir);
    ASSERT_EQ(entries.size(), 7u);
    // Entries that went between the listing and the fetch, and the subdirectory as a listing
    // that cannot tell its type would give it.
    entries.push_back({"gone", dir_kind::regular});
    entries.push_back({"gone too", dir_kind::check});
    entries.push_back({"sub", dir_kind::check});
    entries.push_back({"100", dir_kind::check});
    if (!expect_batch_matches(dir, entries))
        GTEST_SKIP() << "the host has no batch fetch";
}

// An open stream of `dir` for the test's runs, closed at its end.
struct open_dir {
    dir_stream* stream;
    explicit open_dir(const std::string& dir) : stream(dir_open(dir)) {}
    ~open_dir() { dir_close(stream); }
};

// What the visitor saw of each entry, in the order of the visits.
struct seen_entry {
    std::size_t index;
    std::string head;
    std::string whole; // the head and the rest read from the handle, where one was left open
    bool handle_open;
};
std::vector<seen_entry> seen;

void note_seen(batch_run&, std::size_t index, fetched_entry& got, const char* head)
{
    seen_entry e{index, std::string(head, got.head_size), std::string(head, got.head_size),
                 got.handle >= 0};
    char block[4096];
    long n;
    while (got.handle >= 0 && (n = dir_file_read(got.handle, block, sizeof block)) > 0)
        e.whole.append(block, static_cast<std::size_t>(n));
    seen.push_back(e);
}

// A run over `items` of `d`, visited by note_seen.
long fetch_run(open_dir& d, std::vector<dir_item>& items, int max_open, batch_memo& memo)
{
    static char heads[batch_slots * head_bytes];
    static fetched_entry room[batch_depth];
    batch_run run;
    run.dir = d.stream;
    run.items = items.data();
    run.count = items.size();
    run.max_open = max_open;
    run.memo = &memo;
    run.heads = heads;
    run.got = room;
    run.visit = note_seen;
    seen.clear();
    return batch_fetch(run);
}

// Entries of a run visited in order, each head with the rest of its file behind it on the handle
// the visitor reads on, whatever the room for files; none without room for one.
TEST(BatchFetch, VisitsInOrderWithTheWholeFileBehindEachHead)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    std::vector<std::string> names, bytes;
    for (int i = 0; i < 40; ++i) {
        names.push_back(std::to_string(i));
        bytes.push_back(patterned(i % 3 ? 3 * head_bytes + 5 + i : 100 + i));
        spool.add_article("g", names.back(), bytes.back());
    }
    std::vector<dir_item> items(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        items[i].name = names[i].c_str();
        items[i].kind = dir_kind::regular;
    }
    open_dir d(dir);
    ASSERT_NE(d.stream, nullptr);
    for (int max_open : {1, 2, 7, 64}) {
        SCOPED_TRACE(std::to_string(max_open) + " files");
        batch_memo memo;
        memo.ahead = batch_depth;
        long done = fetch_run(d, items, max_open, memo);
        if (done < 0)
            GTEST_SKIP() << "the host has no batch fetch";
        ASSERT_EQ(done, static_cast<long>(items.size()));
        ASSERT_EQ(seen.size(), items.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].index, i);
            EXPECT_EQ(seen[i].whole, bytes[i]) << names[i];
            EXPECT_EQ(seen[i].handle_open, bytes[i].size() > head_bytes) << names[i];
        }
    }
    batch_memo memo;
    errno = 0;
    EXPECT_EQ(fetch_run(d, items, 0, memo), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_TRUE(seen.empty());
}

// The reach of the next run: scaled by the run's time over the time the thread did not wait,
// one more at least after a wait, one fewer after none, within 2 and batch_depth.
TEST(BatchFetch, FetchesFurtherAheadAsItWaitsForTheDisk)
{
    struct {
        std::size_t ahead;
        long long spent, waited;
        std::size_t next;
    } cases[] = {
        {8, 1000, 0, 7},
        {2, 1000, 0, 2},
        {batch_depth, 1000, 0, batch_depth - 1},
        {8, 1000, 500, 16},
        {8, 1000, 10, 9},
        {10, 1000, 250, 13},
        {8, 1000, 1000, batch_depth},
        {40, 1000, 500, batch_depth},
        {batch_depth, 1000, 1, batch_depth},
    };
    for (const auto& c : cases)
        EXPECT_EQ(batch_next_ahead(c.ahead, c.spent, c.waited), c.next)
            << c.ahead << " ahead, " << c.waited << " of " << c.spent << " waited";
}

} // namespace
