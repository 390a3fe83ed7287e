// Files on the host: opening for reading, and the output files, made whole under a temporary
// name and only then put in place. These calls never print; on failure they return a null or
// false result and leave errno set, and the caller reports in its own words.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
// A stream that closes itself when it goes out of scope (without telling whether the close worked).
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Opens an existing regular file (or a link to one) for reading, in the host's text mode (on
// Windows a CR LF line end reads as LF). A directory fails with EISDIR, and anything else that is
// no regular file (a FIFO, a device, a socket) with errno_not_regular of io/report.h, at once:
// the open never waits for a writer, and nothing is read from it.
file_ptr fs_open_read(const std::string& path);

// Opens an existing file of any kind but a directory (EISDIR) for reading, the bytes as they are,
// on every host.
file_ptr fs_open_bytes(const std::string& path);

// The longest path of an output file's temporary, its terminator included (as io/leftover.h
// holds it).
constexpr std::size_t out_temp_room = 1024;

// An output file in the making. It is written under a temporary name of its own, created new in
// the directory of `path` (a file nobody else can have opened, and no link planted there is
// followed), and renamed over `path` by fs_out_place only once it is whole, so that the file at
// `path` is always a whole one: the new one, or the last good one. A temporary left by a run
// that ends on the way (the fatal path, a signal) is removed (io/leftover.h). The writes go
// through a block of its own straight to the host's descriptor, so that a write that fails keeps
// the host's reason, where a C stream may lose it.
struct out_file {
    const std::string* path = nullptr; // the name it is to have; the caller's, outlives it
    int fd = -1;                       // the temporary, open while it is written
    int error = 0;        // errno of the first write that failed; 0 while every one succeeded
    int slot = -1;        // the temporary's place among the leftovers
    std::size_t used = 0; // bytes waiting in `block`
    char block[4096];
    char temp[out_temp_room] = {}; // the temporary's path, empty when there is none
};

// Starts the output file for `path`, in the host's text mode (on Windows each LF is written as
// CR LF), mode 0644 before the umask. Fails with errno set, and `out` holding nothing, when the
// temporary cannot be created, and with EISDIR when a directory stands at `path` (a file can
// never replace it).
bool fs_out_open(out_file& out, const std::string& path);

// Writes to the file; a write that fails is noted in out.error, with its errno, and the file
// will not be put in place.
void fs_out_write(out_file& out, const char* bytes, std::size_t size);
void fs_out_text(out_file& out, const char* text);
void fs_out_printf(out_file& out, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));

// Flushes and closes the temporary. Returns false with errno set to the first write's reason when
// any write to it, the flush or the close failed; the temporary is then removed.
bool fs_out_close(out_file& out);

// Puts the closed temporary in place under its path, replacing what is there (a file, or a link
// itself, never what it leads to). Returns false with errno set when it cannot be; the temporary
// is then removed and what was at the path stays as it was.
bool fs_out_place(out_file& out);

// Closes and removes the temporary, if there is one; what is at the path stays as it was.
void fs_out_discard(out_file& out);

// The hosts' halves share these. fs_write_all writes all `size` bytes to the descriptor `fd`
// (on Windows each LF as CR LF, as text mode writes it); false with errno set when any could not
// be.
// fs_close_fd closes it; false with errno set when that failed. fs_replace renames the file
// `temp` over `path`, replacing a file or a link itself there; false with errno set when it
// cannot. fs_remove_temp removes the file `temp`. fs_temp_name writes into out.temp the name of
// the `attempt`th try at a temporary for out.path: the path, a dot and six letters or digits that
// differ from one try, one run and one moment to the next. False when it does not fit
// (ENAMETOOLONG).
bool fs_write_all(int fd, const char* bytes, std::size_t size);
bool fs_close_fd(int fd);
bool fs_replace(const char* temp, const std::string& path);
void fs_remove_temp(const char* temp);
bool fs_temp_name(out_file& out, unsigned attempt);
// How many names fs_out_open tries before it gives up (EEXIST): each taken name was planted there.
constexpr unsigned temp_attempts = 100;
