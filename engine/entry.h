// What the engine hands a command: one article file as the walk fetched it, what the command's
// prepare function made of it on a worker thread, and the two function types a command gives
// the walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/file_id.h"
#include "engine/local_time.h"

// Text that a prepare function makes, grown without ever throwing. Its room is its own, on the
// heap, until made_release; or room that the walk lent it (made_lend), which never grows. When
// the room cannot grow (no memory, or lent room full), made_append says so, and the walk makes
// the text again where it can grow. A plain record: copying it hands its room on, and only one
// copy may go on using it.
struct made_text {
    char* bytes = nullptr; // `size` bytes of text, in `room` bytes
    std::size_t size = 0;
    std::size_t room = 0;
    bool lent = false; // `bytes` is the walk's room, not the heap's
};

// Appends `size` bytes to `text`. Returns false with errno ENOMEM, and `text` as it was, when
// there is no room for them.
bool made_append(made_text& text, const char* bytes, std::size_t size);

// Empties `text`, keeping its room.
void made_clear(made_text& text);

// Gives the heap room of `text` back, and leaves it empty (without room).
void made_release(made_text& text);

// Empties `text` into the `size` bytes at `room`, which the caller keeps and never frees while
// the text uses it.
void made_lend(made_text& text, char* room, std::size_t size);

// What a command's prepare function made of one article on a worker thread, for the command's
// visitor to write or report on the walk's thread, in the walk's order.
struct art_made {
    int code = 0;   // the command's own word for what it found
    int error = 0;  // the errno of a failure for the visitor to report
    made_text text; // what the visitor is to write
};

// One article file of a group directory, as the walk hands it to a prepare function and then to a
// visitor. Everything here, `name`, `head` and `made` included, is valid only while the call runs.
struct art_entry {
    const char* name = "";
    std::uint64_t size = 0;    // bytes (0 when the walk fetched names only)
    std::int64_t stamp = 0;    // last write, seconds since 1970-01-01 00:00 UTC (0 the same)
    local_time written;        // the same moment in local time, when written_known
    bool written_known = true; // false when the host could not convert stamp to local time
    int time_error = 0;        // then the errno of that failure
    // With walk_fetch::stat or head: which file it is (all 0 where the host's listing did not
    // say), how many names it has (0 the same), and whether the entry is a symlink to it. The
    // visitor of a walk on worker threads sees the identity only of a file that may be met
    // again, one of more than one name or a symlink's: for a file of one name, reached by that
    // name, it is all 0 there (the prepare function sees it always).
    file_id id;
    std::uint32_t links = 0;
    bool via_link = false;
    // With walk_fetch::head, for the prepare function: the file's first bytes, and the file open
    // after them for reading on with dir_file_read (handle -1 when head holds the whole file or
    // nothing could be read). The walk closes it. Only the walk on one thread (serial_walk) still
    // has them open when the visitor runs.
    const char* head = nullptr;
    std::size_t head_size = 0;
    int handle = -1;
    int open_error = 0;             // the errno of an open that failed (then nothing was read)
    int read_error = 0;             // the errno of a read of the head that failed
    const art_made* made = nullptr; // for the visitor: what the prepare function made, when it ran
};

// What the article walk must find out about each file before its visitor runs.
enum class walk_fetch : unsigned char {
    names, // the name only: a stat only where the directory cannot tell a regular file
    stat,  // size and time of the last write
    head,  // size and time, and the file opened and its first block read
};

// A command's per-article work that needs nothing of the articles before it: run by the walk on
// any thread, as part of the fetch, before the visitor. It may use nothing but the entry, what
// it fills in `made`, and its own stack: no thread-local storage, which on a worker would need
// destroying as the worker ends (on Windows that deadlocks against the exit that joins the
// workers) and may not even be set up under a memory limit. Returns false when it lacked memory
// for what it made: then the walk makes it again on its own thread, as a walk on one thread
// would, and hands the visitor no `made` where that fails too.
using article_prepare = bool (*)(const art_entry& entry, art_made& made);

// The command's working record (spool/records.h): the engine hands it on to the visitor and
// never looks inside.
struct group_rec;

// Called for each article, on the walk's own thread, in the directory's order.
using article_visitor = void (*)(const art_entry& entry, group_rec& rec);
