// The local time of an article's last write, through a cache of the host's conversion.
#pragma once

#include "spool/records.h"

// Makes the cache follow the time-zone setting in effect: call it at the start of each walk,
// on the walk's thread, before any other thread of the walk converts.
void written_start();

// Sets entry.written from entry.stamp, or clears entry.written_known and sets entry.time_error
// when the host cannot convert it. Gives what the host's own conversion gives, in every time
// zone. Safe from any thread: the walk's workers convert as they fetch.
void set_written(art_entry& entry);
