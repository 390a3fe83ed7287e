// The libFuzzer entry point of one target; the build names the target with FUZZ_TARGET.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FUZZ_TARGET(data, size);
    return 0;
}
