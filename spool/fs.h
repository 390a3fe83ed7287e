// Files on the host: opening for reading, safe creation of output files and their removal.
// These calls never print; on failure they return a null or false
// result and leave errno set, and the caller reports in its own words.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
// A stream that closes itself when it goes out of scope (without telling whether the close worked;
// use fs_finish where that matters).
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Opens an existing regular file (or a link to one) for reading, in the host's text mode (on
// Windows a CR LF line end reads as LF). A directory fails with EISDIR, and anything else that is
// no regular file (a FIFO, a device, a socket) with errno_not_regular of io/report.h, at once:
// the open never waits for a writer, and nothing is read from it.
file_ptr fs_open_read(const std::string& path);

// Opens an existing file of any kind but a directory (EISDIR) for reading, the bytes as they are,
// on every host.
file_ptr fs_open_bytes(const std::string& path);

// Creates a new file for writing, in the host's text mode (on Windows each LF is written as CR LF),
// mode 0644 before the umask. Fails (EEXIST, ELOOP, ...) when
// anything at all, a symlink included, is already at `path`: nothing planted there is followed.
// When what is there is what the fs_remove just before, of the same path, could not remove, errno
// is the removal's reason (a read-only file system, a directory, another user's file in a sticky
// directory), not EEXIST: that is what the operator has to mend.
file_ptr fs_create_new(const std::string& path);

// Deletes the file or symlink at `path` if there is one; directories are left alone. Returns false
// with errno set when nothing was deleted. On Windows, an entry that opens as another path than
// its own (a POSIX symlink under wine, which opens as its target) is left alone as well. A failure
// for another reason than that nothing is there is kept for the fs_create_new that follows.
bool fs_remove(const std::string& path);

// Flushes and closes `out`. Returns false with errno set if any write to it, or the close, failed,
// so that a truncated file is never taken for a complete one.
bool fs_finish(file_ptr& out);

// The hosts' halves of fs_remove and fs_create_new share these. fs_removal_done notes how the
// removal of `path` ended, with its errno when nothing was removed; fs_creation_done takes the
// note, and when the creation of `path` failed (errno set), it puts the noted removal's reason in
// errno where that is the cause.
void fs_removal_done(const std::string& path, bool removed);
void fs_creation_done(const std::string& path, bool created);
