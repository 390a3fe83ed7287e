// The article walk over one directory, built on the host's directory calls: what it fetches for
// each entry, and the walk itself on the calling thread alone.
#pragma once

#include <cstddef>
#include <string>

#include "spool/dir.h"
#include "spool/records.h"

// Bytes of an article that walk_fetch::head reads ahead of the prepare function: the header
// that the history wants nearly always lies in them. One page: the kernel copies half of what two
// pages cost, and the rest of a long article is read only when the header is not in its first
// page. (On a cold disk the kernel's read-ahead brings a small article in whole either way.)
constexpr std::size_t head_bytes = 4 * 1024;

// What the walk found out about one listed entry before its visit.
struct fetched_entry {
    bool article = false;      // a regular file: it is visited
    file_info info;            // its size and time, unless only its name was fetched
    local_time written;        // the time of info in local time, unless only the name was fetched
    bool written_known = true;
    int time_error = 0;
    int handle = -1;           // with walk_fetch::head, the file open after its head
    std::size_t head_size = 0; // bytes of the head read
    int open_error = 0;
    int read_error = 0;
    int stat_error = 0;      // a stat that failed for want of a resource: reported, not visited
    bool made_ready = false; // the prepare function ran and filled `made`
    art_made made;
};

// Fetches what `fetch` asks for about the entry `item` of the open directory `dir`, the head into
// `head` (head_bytes of room), converts its time, and runs `prepare` on it when given. Entries
// that are no regular file, or that vanish or change into something else on the way, come back
// with article false; every handle is then closed. A handle left open after the head stays open
// for close_fetched. Safe from any thread.
void fetch_entry(dir_stream* dir, const dir_item& item, walk_fetch fetch, article_prepare prepare,
                 char* head, fetched_entry& out);

// What fetch_entry does once the facts and the head of the entry `name` are in `out` (the head in
// `head`): converts its time, and runs `prepare` on it when given. For fetches that gather the
// facts another way, as a batch of entries at once does. Safe from any thread.
void finish_fetched(const char* name, walk_fetch fetch, article_prepare prepare, const char* head,
                    fetched_entry& out);

// Closes the handle that fetch_entry left open, if any.
void close_fetched(fetched_entry& got);

// The fetch for the directory `dir`, of which `item` is the first regular file listed. A walk
// for names only still stats that one file: in a directory that may be listed but not searched,
// no file can be stat'ed, and then the walk stats them all, so that such a directory counts as
// empty for names as it does for sizes.
walk_fetch fetch_for_directory(dir_stream* dir, const dir_item& item, walk_fetch fetch);

// Fills `entry` from what was fetched for the article `name` (the head in `head`, while its
// handle is open) and calls visit(entry, rec); closes the handle afterwards. An entry whose stat
// failed for want of a resource is reported instead. From the thread that runs the visitors only.
void visit_fetched(const char* name, fetched_entry& got, const char* head, article_visitor visit,
                   group_rec& rec);

// Reports that directory `path` could not be opened or read to its end, when `error` says it was
// for want of a resource; any other failure leaves the directory empty from there, unreported.
void report_list_failure(const std::string& path, int error);

// Calls visit(entry, rec) for each article of directory `dir` in the order the directory lists
// them, fetching what rec.fetch asks for and running rec.prepare, all on the calling thread.
// Returns false with errno set when the directory cannot be opened or a read of it fails
// (reported by report_list_failure); the entries visited before a failed read stay visited.
bool list_serial(const std::string& dir, article_visitor visit, group_rec& rec);
