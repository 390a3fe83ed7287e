// The fetch of one directory entry: the one place that decides what an entry is and opens it,
// the head read from it, the command's prepare function run on it, and its hand-over to the
// visitor. The serial walk, the pool and the batch fetch all fetch through these.
#pragma once

#include <cstddef>
#include <string>

#include "engine/dir.h"
#include "engine/entry.h"

// Bytes of an article that walk_fetch::head reads ahead of the prepare function: the header
// that the history wants nearly always lies in them. One page: the kernel copies half of what two
// pages cost, and the rest of a long article is read only when the header is not in its first
// page. (On a cold disk the heads fetched in runs are read as that page alone; a read of one on
// its own has the kernel read ahead of it, and brings a small article in whole.)
constexpr std::size_t head_bytes = 4 * 1024;

// Where the command's prepare function stands for an entry.
enum class made_step : unsigned char {
    none,  // it has not run (there is none, or the entry is no article)
    ready, // it ran, and `made` holds what it made, for the visitor
    again, // it lacked memory: the walk's own thread is to make it again before the visit
};

// What the walk found out about one listed entry before its visit.
struct fetched_entry {
    bool article = false; // a regular file: it is visited
    file_info info;       // its size and time, unless only its name was fetched
    local_time written;   // the time of info in local time, unless only the name was fetched
    bool written_known = true;
    int time_error = 0;
    int handle = -1;           // with walk_fetch::head, the file open after its head
    std::size_t head_size = 0; // bytes of the head read
    int open_error = 0;
    int read_error = 0;
    int stat_error = 0; // a stat that failed for want of a resource: reported, not visited
    made_step step = made_step::none;
    art_made made;
};

// Starts `out` afresh for the next entry, keeping the room its made text has grown to.
void fetch_clear(fetched_entry& out);

// The fetch for the open directory `dir`, of which `item` is the first regular file listed. A
// walk for names only still stats that one file: in a directory that may be listed but not
// searched, no file can be stat'ed, and then the walk stats them all, so that such a directory
// counts as empty for names as it does for sizes. Safe from any thread.
walk_fetch fetch_for_directory(dir_stream* dir, const dir_item& item, walk_fetch fetch);

// Decides what the entry `item` of the open directory `dir` is, as `fetch` needs to know, into
// `out` (started afresh by the caller): no article (a directory, a FIFO, a device, an entry
// that vanished), or an article with its facts. For walk_fetch::head it opens the article, the
// handle showing the regular file that the directory or a stat named, and returns the handle
// for the caller to read the head from and pass to fetch_end_head. Returns -1 otherwise: no
// article, an article whose open failed (out.open_error), one that the host had no room to stat
// (out.stat_error), or a fetch that opens nothing. Never blocks; safe from any thread.
int fetch_open(dir_stream* dir, const dir_item& item, walk_fetch fetch, fetched_entry& out);

// Once out.head_size bytes of the head are read from `handle`: closes it when the head holds the
// whole file, and leaves it in out.handle otherwise, for the prepare function to read on.
void fetch_end_head(fetched_entry& out, int handle);

// Fetches what `fetch` asks for about `item` as fetch_open decides, its head into `head`
// (head_bytes of room), then finishes it with fetch_finish. A handle left open after the head
// stays open for fetch_close. Safe from any thread.
void fetch_entry(dir_stream* dir, const dir_item& item, walk_fetch fetch, article_prepare prepare,
                 char* head, fetched_entry& out);

// What fetch_entry does once the facts and the head of the article `name` are in `out` (the head
// in `head`): converts its time, and runs `prepare` on it when given, setting out.step. Safe from
// any thread.
void fetch_finish(const char* name, walk_fetch fetch, article_prepare prepare, const char* head,
                  fetched_entry& out);

// Closes the handle that fetch_entry left open, if any.
void fetch_close(fetched_entry& got);

// Fills the entry for the article `name` of directory `dir` from what was fetched (the head in
// `head`, while its handle is open) and calls visit(entry, rec), with what the prepare function
// made when it is ready; closes the handle afterwards. An entry whose stat failed for want of a
// resource is reported instead. From the thread that runs the visitors only.
void fetch_visit(const std::string& dir, const char* name, fetched_entry& got, const char* head,
                 article_visitor visit, group_rec& rec);

// Reports that the article `name` of directory `dir` could not be stat'ed for want of a resource
// (`error`).
void fetch_report_stat(const std::string& dir, const char* name, int error);

// Reports that directory `dir` could not be opened or read to its end, when `error` says it was
// for want of a resource; any other failure leaves the directory empty from there, unreported.
void fetch_list_failure(const std::string& dir, int error);
