// The article walk over one directory on the calling thread alone: what a walk with one CPU, too
// few open files, or a walk nested in another one runs.
#pragma once

#include <string>

#include "engine/entry.h"

// Calls visit(entry, rec) for each article of directory `dir` in the order the directory lists
// them, fetching what `fetch` asks for and running `prepare` (may be null) on each, all on the
// calling thread; the visitor sees the head and the open handle too. Returns false with errno
// set when the directory cannot be opened or a read of it fails (reported when for want of a
// resource); the entries visited before a failed read stay visited.
//
// `files` is how many more files the process may open while the walk runs (budget_open_files),
// or 0 where other threads open files meanwhile. With room for a few, heads are fetched as runs,
// their disk reads in flight while the walk visits the entries before them (batch_fetch).
bool serial_walk(const std::string& dir, walk_fetch fetch, article_prepare prepare,
                 article_visitor visit, group_rec& rec, int files);
