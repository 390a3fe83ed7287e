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

TEST(BatchFetch, HeadAndHandleGiveTheWholeFile)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    std::string bytes = patterned(3 * head_bytes + 5);
    spool.add_article("g", "1", bytes);
    open_dir d(dir);
    ASSERT_NE(d.stream, nullptr);
    dir_item item;
    item.name = "1";
    item.kind = dir_kind::regular;
    std::vector<char> head(head_bytes);
    fetched_entry got;
    batch_memo memo;
    if (batch_fetch(d.stream, &item, 1, 4, head.data(), &got, memo) < 0)
        GTEST_SKIP() << "the host has no batch fetch";
    ASSERT_TRUE(got.article);
    ASSERT_EQ(got.head_size, head_bytes);
    ASSERT_GE(got.handle, 0);
    std::string whole(head.data(), got.head_size);
    char block[4096];
    long n;
    while ((n = dir_file_read(got.handle, block, sizeof block)) > 0)
        whole.append(block, static_cast<std::size_t>(n));
    dir_file_close(got.handle);
    EXPECT_EQ(whole, bytes);
    EXPECT_EQ(got.info.size, bytes.size());
}

TEST(BatchFetch, HandlesLeftOpenStopTheRunAtTheAllowance)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        names.push_back(std::to_string(i));
        spool.add_article("g", names.back(), patterned(2 * head_bytes + i));
    }
    std::vector<dir_item> items(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        items[i].name = names[i].c_str();
        items[i].kind = dir_kind::regular;
    }
    open_dir d(dir);
    ASSERT_NE(d.stream, nullptr);
    std::vector<char> heads(items.size() * head_bytes);
    std::vector<fetched_entry> got(items.size());
    batch_memo memo;
    // Two files: two entries, each leaving its file open.
    long filled =
        batch_fetch(d.stream, items.data(), items.size(), 2, heads.data(), got.data(), memo);
    if (filled < 0)
        GTEST_SKIP() << "the host has no batch fetch";
    ASSERT_EQ(filled, 2);
    for (long i = 0; i < filled; ++i) {
        EXPECT_TRUE(got[i].article);
        EXPECT_GE(got[i].handle, 0);
        dir_file_close(got[i].handle);
    }
    // The rest, once those are closed; an allowance with no room for a file refuses.
    EXPECT_EQ(batch_fetch(d.stream, items.data() + 2, 4, 4, heads.data(), got.data() + 2, memo), 4);
    for (std::size_t i = 2; i < got.size(); ++i) {
        EXPECT_EQ(got[i].head_size, head_bytes);
        EXPECT_EQ(std::string(heads.data() + (i - 2) * head_bytes, head_bytes),
                  patterned(head_bytes));
        dir_file_close(got[i].handle);
    }
    errno = 0;
    EXPECT_EQ(batch_fetch(d.stream, items.data(), 1, 0, heads.data(), got.data(), memo), -1);
    EXPECT_EQ(errno, EMFILE);
}

} // namespace
