// A fixed clock for in-process tests.
#pragma once

#include <cstdint>

// What clock_now() returns; tests set it.
extern std::int64_t fake_now;
