// A directory of the fuzzing process's own in the build tree's scratch area, for what the
// commands under test write, with an empty regular file in it to stand for an empty spool
// pointer file. Made on first use and removed at exit; `path` is empty when it could not be made.
#pragma once

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

struct fuzz_scratch {
    std::string path;
    std::string empty; // an empty regular file in it
    fuzz_scratch()
    {
        std::string pattern = std::string(SPINDREL_SCRATCH) + "/fuzz-XXXXXX";
        ::mkdir(SPINDREL_SCRATCH, 0755);
        if (!::mkdtemp(pattern.data()))
            return;
        empty = pattern + "/empty";
        if (std::FILE* f = std::fopen(empty.c_str(), "w"))
            std::fclose(f);
        else
            return;
        path = pattern;
    }
    ~fuzz_scratch()
    {
        for (const char* name : {"/active", "/pointer", "/empty"})
            ::unlink((path + name).c_str());
        ::rmdir(path.c_str());
    }
};

// The one scratch directory of the process.
inline const fuzz_scratch& fuzz_scratch_dir()
{
    static fuzz_scratch dir;
    return dir;
}
