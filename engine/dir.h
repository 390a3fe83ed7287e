// The host's part of the article walk: reading a directory entry by entry, the facts of one entry
// (a stat), and opening one for reading and reading it.
// These calls never print; on failure they return a null, false or negative result and leave errno
// set, and the caller reports in its own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/file_id.h"

// What a directory read says of an entry before anything else is asked of the file.
enum class dir_kind : unsigned char {
    regular, // a regular file
    check,   // a symlink, or a type the read does not give: only a stat can tell
    other,   // a directory, device, FIFO, socket or the like: never an article
};

// What a stat says of a file, symlinks followed.
struct file_info {
    bool regular = false;   // a regular file
    std::uint64_t size = 0; // bytes
    std::int64_t mtime = 0; // last write, seconds since 1970-01-01 00:00 UTC
    file_id id;
    std::uint32_t links = 0; // the file's names (hard links); 0 where the host did not say
    bool via_link = false;   // dir_stat found the entry a symlink, and followed it
};

// One entry of a directory, as dir_read gives it.
struct dir_item {
    const char* name = ""; // valid until the next dir_read or dir_close on the stream
    dir_kind kind = dir_kind::other;
    bool has_info = false; // the read itself gave `info` (some hosts' listings do): no stat needed
    file_info info;
};

// An open directory, read entry by entry (opaque; the host's own).
struct dir_stream;

// Opens directory `path` (an empty string names the root) for reading. Returns null with errno
// set when it cannot be opened.
dir_stream* dir_open(const std::string& path);

// Opens directory `path` for the files in it only (dir_stat, dir_open_file), not to read its
// entries: where the host's listing starts with a search, none is started. Null with errno set
// when it cannot be opened.
dir_stream* dir_open_files(const std::string& path);

// Which directory an open stream reads (on POSIX its device and inode). False when the host
// cannot tell: then any directory opened at the same path counts as the same.
bool dir_identity(dir_stream* dir, file_id& id);

// Where the stream's reading stands, after the entries dir_read has given so far, for
// dir_open_at to go on from there in another stream. False when the host cannot: then the
// stream itself must be kept to go on (it may be read by any thread in turn).
bool dir_where(const dir_stream* dir, std::uint64_t& position);

// Opens directory `path` for reading on from `position` (from dir_where). Null with errno set
// when it cannot be opened.
dir_stream* dir_open_at(const std::string& path, std::uint64_t position);

enum class dir_step : unsigned char { item, end, failed };

// Reads the next entry into `item`: dir_step::item, or dir_step::end after the last one, or
// dir_step::failed with errno set when the read fails. Hidden entries (on POSIX, names that begin
// with ".") are left out. One thread at a time may read a stream.
dir_step dir_read(dir_stream* dir, dir_item& item);

// Closes a stream from dir_open; `dir` may be null. Any thread may close it, once no other call
// on it runs.
void dir_close(dir_stream* dir);

// Keeps the memory of streams ready (and no more) for `listed` directories open to be read
// (dir_open, dir_open_at) and `others` open for their files only (dir_open_files), so that that
// many open at once without an allocation: a walk's workers may then open directories under a
// memory limit as surely as its own thread. Returns false when there is no memory for them.
// Between walks.
bool dir_keep(int listed, int others);

// Stats the entry `name` of the open directory, symlinks followed (info.via_link tells whether
// it was one). Returns false with errno set when it cannot be stat'ed. Safe from any thread while
// the stream is open.
bool dir_stat(dir_stream* dir, const char* name, file_info& info);

// Returned by dir_open_file when what it opened is not the listed article.
constexpr int dir_not_article = -2;

// Opens the entry `name` for reading, without ever blocking (a FIFO opens at once). An entry the
// read called regular is opened without following a symlink; one of kind check follows it.
// Before anything reads it, the handle itself must show a regular file and, when `seen` is given,
// the same file that stat showed: otherwise the handle is closed and dir_not_article returned.
// On success returns a handle for dir_file_read and dir_file_close, with `info` filled through
// it; returns -1 with errno set when the open fails. Safe from any thread while the stream is open.
int dir_open_file(dir_stream* dir, const char* name, dir_kind kind, const file_info* seen,
                  file_info& info);

// Reads up to `size` bytes from a handle of dir_open_file; returns the count, 0 at the end of the
// file, or -1 with errno set. Safe from any thread.
long dir_file_read(int handle, char* buffer, std::size_t size);

// Closes a handle of dir_open_file. Safe from any thread.
void dir_file_close(int handle);

// The identity of the directory at `path` (an empty string names the root), symlinks followed.
// Returns false with errno set when it cannot be stat'ed.
bool dir_path_identity(const std::string& path, file_id& id);

// For the symlink `name` in directory `dir`, which leads to a regular file (through any number of
// symlinks): the directory that holds that file under its own name, and whether a listing of that
// directory gives the name (dir_read leaves hidden names out). Returns false with errno set when
// the host cannot tell (a link or a path beyond what it reads, or a host that cannot follow links
// so).
bool dir_link_home(const std::string& dir, const char* name, file_id& home, bool& listed);
