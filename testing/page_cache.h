// What of a file the kernel keeps in memory, for tests of how much of a cold file a walk reads
// (POSIX hosts).
#pragma once

#include <cstddef>
#include <string>

// Writes the file at `path` out and drops its pages from memory, so that a read of it must wait
// for the disk. Best effort: a file system that keeps its files in memory keeps them.
void page_cache_evict(const std::string& path);

// Whether any page of the file at `path` (`size` bytes) from byte `from` on is in memory: 1 or
// 0; -1 when it cannot tell.
int page_cache_holds(const std::string& path, std::size_t from, std::size_t size);

// The first byte past the page that holds byte `at`.
std::size_t page_cache_past(std::size_t at);
