/*
 * Checks batch_fetch against a temporary spool, under each engine that tested_engines gives. One
 * test compares its results with those of the entry-by-entry fetch; the others pin down the head
 * and handle of a long file, the allowance of open files, and a directory that does not exist.
 * Where a head fetch leaves a handle open, the test itself must close it. A host without a batch
 * fetch skips the comparisons, but still has to refuse the missing directory.
 */
#include "spool/batch_fetch.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spool/fs.h"
#include "testing/fetch_compare.h"
#include "testing/temp_spool.h"

namespace {

// Bytes that differ at every offset, so that a head or a rest read from the wrong place shows.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    // Stepping by 7 visits all 26 letters before repeating, and i / 26 shifts each following block
    // by one: offset 0 gives 'a', offset 1 'h', offset 26 'b'. A byte depends on its offset alone,
    // so a shorter pattern is a prefix of a longer one.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// A group of files around the head's size, and a subdirectory.
std::string add_mixed_group(temp_spool& spool)
{
    std::string dir = spool.add_group("g");
    // Each file is named after its size and dated by it too, so facts taken from the wrong entry
    // show.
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
    // Six files and the subdirectory.
    ASSERT_EQ(entries.size(), 7u);
    // Entries that went between the listing and the fetch, and the subdirectory as a listing
    // that cannot tell its type would give it.
    entries.push_back({"gone", dir_kind::regular});
    entries.push_back({"gone too", dir_kind::check});
    entries.push_back({"sub", dir_kind::check});
    // The same file a second time, now with its type left for the fetch to find out.
    entries.push_back({"100", dir_kind::check});
    for (batch_engine engine : tested_engines()) {
        batch_set_engine(engine);
        for (walk_fetch fetch : {walk_fetch::names, walk_fetch::stat, walk_fetch::head}) {
            SCOPED_TRACE(testing::Message() << "engine " << static_cast<int>(engine) << " fetch "
                                            << static_cast<int>(fetch));
            if (!expect_batch_matches(dir, entries, fetch))
                GTEST_SKIP() << "the host has no batch fetch";
        }
    }
}

TEST(BatchFetch, HeadAndHandleGiveTheWholeFile)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    std::string bytes = patterned(3 * head_bytes + 5);
    spool.add_article("g", "1", bytes);
    batch_entry entry{"1", dir_kind::regular};
    std::vector<char> head(head_bytes);
    for (batch_engine engine : tested_engines()) {
        SCOPED_TRACE(static_cast<int>(engine));
        batch_set_engine(engine);
        fetched_entry got;
        if (batch_fetch(dir, &entry, 1, walk_fetch::head, 4, head.data(), &got) < 0)
            GTEST_SKIP() << "the host has no batch fetch";
        ASSERT_TRUE(got.article);
        ASSERT_EQ(got.head_size, head_bytes);
        ASSERT_GE(got.handle, 0);
        // The handle must stand just past the head: were it at the start, the head would appear
        // twice in the result.
        std::string whole(head.data(), got.head_size);
        char block[4096];
        long n;
        while ((n = fs_read(got.handle, block, sizeof block)) > 0)
            whole.append(block, static_cast<std::size_t>(n));
        fs_close(got.handle);
        EXPECT_EQ(whole, bytes);
        EXPECT_EQ(got.info.size, bytes.size());
    }
}

TEST(BatchFetch, HandlesLeftOpenStopTheRunAtTheAllowance)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        names.push_back(std::to_string(i));
        // Longer than the head, so that each fetched entry keeps its file open.
        spool.add_article("g", names.back(), patterned(2 * head_bytes + i));
    }
    // Built only once names is complete, since the entries point into its strings and a growing
    // vector would move them.
    std::vector<batch_entry> entries;
    for (const std::string& name : names)
        entries.push_back({name.c_str(), dir_kind::regular});
    for (batch_engine engine : tested_engines()) {
        SCOPED_TRACE(static_cast<int>(engine));
        batch_set_engine(engine);
        std::vector<char> heads(entries.size() * head_bytes);
        std::vector<fetched_entry> got(entries.size());
        // The directory and two files: two entries, each leaving its file open.
        long filled = batch_fetch(dir, entries.data(), entries.size(), walk_fetch::head, 3,
                                  heads.data(), got.data());
        if (filled < 0)
            GTEST_SKIP() << "the host has no batch fetch";
        ASSERT_EQ(filled, 2);
        for (long i = 0; i < filled; ++i) {
            EXPECT_TRUE(got[i].article);
            EXPECT_GE(got[i].handle, 0);
            fs_close(got[i].handle);
        }
        // The rest, once those are closed; an allowance with no room for a file refuses.
        EXPECT_EQ(batch_fetch(dir, entries.data() + 2, 4, walk_fetch::head, 5, heads.data(),
                              got.data() + 2),
                  4);
        for (std::size_t i = 2; i < got.size(); ++i) {
            EXPECT_EQ(got[i].head_size, head_bytes);
            EXPECT_EQ(std::string(heads.data() + (i - 2) * head_bytes, head_bytes),
                      patterned(head_bytes));
            fs_close(got[i].handle);
        }
        // Cleared so that EMFILE can only come from the call below, whose allowance of 1 is used
        // up by the directory.
        errno = 0;
        EXPECT_EQ(
            batch_fetch(dir, entries.data(), 1, walk_fetch::head, 1, heads.data(), got.data()), -1);
        EXPECT_EQ(errno, EMFILE);
    }
}

TEST(BatchFetch, MissingDirectoryIsRefusedWithItsError)
{
    temp_spool spool;
    batch_entry entry{"1", dir_kind::regular};
    fetched_entry got;
    char head[head_bytes];
    errno = 0;
    EXPECT_EQ(batch_fetch(spool.host("nowhere"), &entry, 1, walk_fetch::stat, 4, head, &got), -1);
    // No particular value is expected: a host without a batch fetch sets ENOSYS here and passes as
    // well.
    EXPECT_NE(errno, 0);
    EXPECT_FALSE(got.article);
}

} // namespace
