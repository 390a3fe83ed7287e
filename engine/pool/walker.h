// The pool's walker: the walk's own thread, which visits each job's chunks in order once they
// are fetched, helping on the board or listing its job's next chunk itself while it waits. It
// changes `visiting` and the chunks it visits (fetched: the walker's alone), gives them back,
// frees the job's slot, and runs the gauge after each chunk.
#pragma once

#include "engine/entry.h"
#include "engine/pool/records.h"

// Visits the job's chunks in order as they are fetched (with `visit` null, only waits for them),
// gives each back, and frees the slot.
void job_walk(pool_state& p, pool_job* job, article_visitor visit, group_rec* rec);
