// Checks the batch fetch against the entry-by-entry fetch on a real directory.
#pragma once

#include <string>
#include <vector>

#include "engine/batch_fetch.h"

// An entry to fetch: its name and the kind the listing gives (or a kind a test makes up, as a
// listing would give for an entry that changed after the read).
struct named_entry {
    std::string name;
    dir_kind kind = dir_kind::other;
};

// The entries of directory `dir` as dir_read lists them.
std::vector<named_entry> listed_entries(const std::string& dir);

// Fetches the heads of `entries` of directory `dir` both through fetch_entry, one by one, and
// through batch_fetch as one run, allowing `max_open` files, and checks with EXPECTs that both
// say the same of each entry, each visited once: article or not, the facts, the head's bytes,
// the errors, and a handle left open by both or neither, from which the rest of the file reads
// the same. Closes every handle. Returns false when batch_fetch refused (then it checks only that
// nothing was visited).
bool expect_batch_matches(const std::string& dir, const std::vector<named_entry>& entries,
                          int max_open = 64);
