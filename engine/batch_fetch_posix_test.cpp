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

// Drops the file's pages from memory, so that a read of it must wait for the disk.
void evict(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << path;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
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
        evict(dir + "/" + entries[i].name);
        if (i % 2) {
            char byte;
            int fd = ::open((dir + "/" + entries[i].name).c_str(), O_RDONLY);
            ASSERT_EQ(::read(fd, &byte, 1), 1);
            ::close(fd);
        }
    }
    ASSERT_TRUE(expect_batch_matches(dir, entries));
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
