// Which file a directory entry is, as the host tells files apart: two names with one identity
// are links of one file.
#pragma once

#include <cstdint>

// Device and inode on POSIX, the volume's serial number and the file's index on Windows. All 0
// where the host did not say (a listing that gives no identity): then nothing is known.
struct file_id {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    bool operator==(const file_id&) const = default;
};
