// The pool's jobs and their listing: the walker's posts of the jobs it has filled, a worker's
// claim of the next one, and the listing of a job's directory into chunks, paused and resumed
// as chunks come and go. These change a job's state and its listing's fields (the thread that
// holds the listing), `posted` (the walker), `claim_word` and `paused_jobs`, and a chunk from
// its start to its hand-over; they take chunks from the store and put them on the board through
// the chunks' own calls.
#pragma once

#include "engine/pool/records.h"

// From the walker: posts the jobs filled and not yet posted, when post_batch of them are waiting,
// when fewer than that are posted ahead of the job walked, or `now`.
void jobs_post(pool_state& p, bool now);

// Claims the next posted job, with a directory to open for it. Null when every posted job is
// claimed, or when no directory may be opened now.
pool_job* job_claim(pool_state& p);

// The listing of a claimed job: opens the directory and lists it, starting with the job's own
// chunk.
void job_start_listing(pool_state& p, fetch_room& room, pool_job* job);

// Goes on with the listing of the oldest paused job for which a chunk may be had now (or that was
// dropped), or of `only` alone when given, for at most `chunks` chunks. Returns whether it did.
bool job_resume(pool_state& p, fetch_room& room, pool_job* only, int chunks);
