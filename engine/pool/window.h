// The window of the pool's jobs: part of what the pool offers (engine/pool.h) and of what its
// records are built on (engine/pool/records.h).
#pragma once

// Directories started and not yet walked or dropped, at most.
constexpr int pool_window = 64;
