/*
 * Drops a file's pages from the kernel's cache and asks mincore which ones are there, without
 * reading the file itself.
 */
#include "testing/page_cache.h"

#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

void page_cache_evict(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

int page_cache_holds(const std::string& path, std::size_t from, std::size_t size)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return -1;
    std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> flags((size + page - 1) / page);
    int held = -1;
    if (::mincore(map, size, flags.data()) == 0) {
        held = 0;
        // The page that holds `from` counts whole: with pages of 4096 bytes, 5000 starts at flag 1
        // of the 3 that 10000 bytes need.
        for (std::size_t i = from / page; i < flags.size(); ++i)
            held |= flags[i] & 1;
    }
    ::munmap(map, size);
    return held;
}

std::size_t page_cache_past(std::size_t at)
{
    std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 4095 gives 4096 and 4096 gives 8192.
    return (at / page + 1) * page;
}
