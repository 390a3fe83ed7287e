#include "spool/batch_fetch.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "spool/fs.h"
#include "testing/fetch_compare.h"
#include "testing/temp_spool.h"

namespace {

// Files open in this process now.
int open_files()
{
    int count = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (struct dirent* e = ::readdir(d))
        count += e->d_name[0] != '.';
    ::closedir(d);
    return count - 1; // the listing's own
}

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
    for (batch_engine engine : tested_engines()) {
        batch_set_engine(engine);
        for (walk_fetch fetch : {walk_fetch::names, walk_fetch::stat, walk_fetch::head}) {
            SCOPED_TRACE(testing::Message() << "engine " << static_cast<int>(engine) << " fetch "
                                            << static_cast<int>(fetch));
            ASSERT_TRUE(expect_batch_matches(dir, entries, fetch));
        }
    }
    ::close(writer);
}

// Under a limit that leaves exactly the allowance free, so that any file opened beyond it fails
// and the results then differ from the one-by-one fetch's; ends the process with status 0 when
// they match.
void fetch_within_limit(const std::string& dir, const std::vector<named_entry>& entries)
{
    if (!batch_available())
        std::exit(0);
    constexpr int allowed = 5;
    rlim_t limit = static_cast<rlim_t>(open_files() + allowed);
    struct rlimit lim = {limit, limit};
    ::setrlimit(RLIMIT_NOFILE, &lim);
    // The check's own one-by-one fetch needs the directory and one file.
    bool same = expect_batch_matches(dir, entries, walk_fetch::head, allowed - 2);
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
    for (batch_engine engine : tested_engines()) {
        SCOPED_TRACE(static_cast<int>(engine));
        batch_set_engine(engine);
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
        ASSERT_TRUE(expect_batch_matches(dir, entries, walk_fetch::head));
    }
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
    for (batch_engine engine : tested_engines()) {
        SCOPED_TRACE(static_cast<int>(engine));
        batch_set_engine(engine);
        EXPECT_EXIT(fetch_within_limit(dir, entries), testing::ExitedWithCode(0), "");
    }
}

// Makes io_uring_setup fail with ENOSYS for this process from now on, as a container's system
// call filter does.
bool refuse_io_uring()
{
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// With io_uring refused, on a thread of its own (this one may have set its queue up in an earlier
// test): ends the process with status 0 when the fetch says it cannot and holds nothing.
void fetch_refused(const std::string& dir)
{
    batch_set_engine(batch_engine::queue);
    if (!refuse_io_uring())
        std::exit(2);
    int status = 3;
    std::thread([&] {
        int before = open_files();
        batch_entry entry{"1", dir_kind::regular};
        char head[head_bytes];
        fetched_entry got;
        errno = 0;
        bool refused = !batch_available() && errno == ENOSYS &&
                       batch_fetch(dir, &entry, 1, walk_fetch::head, 8, head, &got) == -1 &&
                       errno == ENOSYS && !got.article && open_files() == before;
        status = refused ? 0 : 1;
    }).join();
    std::exit(status);
}

TEST(BatchFetchDeathTest, RefusedQueueIsReportedAndLeavesNothingOpen)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    spool.add_article("g", "1", std::string(2 * head_bytes, 'x'));
    EXPECT_EXIT(fetch_refused(dir), testing::ExitedWithCode(0), "");
}

} // namespace
