// The article walk on worker threads: directories listed and their entries fetched ahead of the
// visitors, which still run on the calling thread, one at a time, in the order of the walk.
#pragma once

#include <string>

#include "engine/entry.h"
#include "engine/pool/window.h"

// Sets how many worker threads the walks use from now on; 0 runs every walk on the calling
// thread alone. Until it is called, the walks use as many as the CPUs the process may use, and
// none with one CPU. Call it between walks only.
void pool_set_workers(int count);

// The number of worker threads the walks use.
int pool_workers();

// Readies the workers for a walk: as many as the CPUs and the files the process may still open
// allow, of which the first is started here when none runs, and the others by the walk once it
// has posted its first jobs (a thread the host refuses means fewer); and
// bounds what the walk holds open by those files. Returns false when the walk is to run on the
// calling thread alone: no worker could start, or too few files are left. Call it on the
// walk's thread before the walk's first pool_start.
bool pool_begin();

// A directory whose articles are being fetched ahead of its walk (opaque).
struct pool_job;

// Starts fetching what `fetch` asks for about the articles of directory `path`, and running
// `prepare` (may be null) on each, behind the directories already started, of which there may
// be pool_window - 1 at most. Holds a bounded number of entries in flight whatever the size of
// the directories. The workers take it up at the next pool_walk. Returns null when there is no
// memory for the job: the caller walks the directory on its own thread.
pool_job* pool_start(const std::string& path, walk_fetch fetch, article_prepare prepare);

// Calls visit(entry, rec) for each article of the job's directory, in the order the directory
// lists them, on the calling thread; then the job is gone. Jobs are walked or dropped in the
// order they were started. A directory that cannot be opened or read counts as empty from
// where it fails, and a failure for want of a resource is reported after the entries before
// it, as in serial_walk; a directory that a worker had no room to open is walked here, as
// serial_walk walks it. The entries have no head or handle (prepare had them), but for those
// whose prepare lacked memory on a worker: those are fetched and made again here.
void pool_walk(pool_job* job, article_visitor visit, group_rec& rec);

// Ends a job that will not be walked, and frees what it holds.
void pool_drop(pool_job* job);

// After the last job of a walk: the workers let go of what they still hold open for it (each has
// the directories it fetched in open in its own table of files), so that between walks the pool
// holds no file.
void pool_rest();
