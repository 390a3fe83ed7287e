// The libFuzzer entry point of one target; the build names the target with FUZZ_TARGET.
#include <cstdio>

#include "fuzz/targets.h"

// What the commands print would only slow the runs down; libFuzzer reports on standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return std::freopen("/dev/null", "w", stdout) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FUZZ_TARGET(data, size);
    return 0;
}
