// A directory of the fuzzing process's own in the build tree's scratch area, for what the
// commands under test write, with an empty regular file in it to stand for an empty spool
// pointer file. Made on first use and removed at exit; `path` is empty when it could not be made.
// Processes fuzzing at once each take the first number that no other holds.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

struct fuzz_scratch {
    std::string path;
    std::string empty; // the empty regular file in it
    fuzz_scratch()
    {
        std::error_code ec;
        std::filesystem::create_directories(SPINDREL_SCRATCH, ec);
        for (int n = 0; n < 100000; ++n) {
            std::string dir = std::string(SPINDREL_SCRATCH) + "/fuzz-" + std::to_string(n);
            if (std::filesystem::create_directory(dir, ec)) {
                path = dir;
                empty = path + "/empty";
                std::ofstream made(empty);
                return;
            }
            if (ec)
                return;
        }
    }
    ~fuzz_scratch()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

// The one scratch directory of the process.
inline const fuzz_scratch& fuzz_scratch_dir()
{
    static fuzz_scratch dir;
    return dir;
}
