// A throw-away spool for tests, in a fresh directory of the build tree's scratch area.
//
//   <root>/spool/news/pointer   the pointer file (bound at /spool in the sandbox)
//   <root>/spool/...            group directories
//   <root>/tmp/                 the program's /tmp (the sandbox's, or `paths` in-process)
//
// While it lives, `paths` point into it, so in-process commands read its pointer file and write
// into its tmp directory; its destructor puts `paths` back and removes everything. The host's
// half (scratch directories, file times, owners, snapshots) is in temp_spool_posix.cpp and
// temp_spool_win32.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// A moment that tests use as "long ago": 2026-01-02 03:04:05 UTC.
constexpr std::int64_t fixture_mtime = 1767323045;

struct temp_spool {
    temp_spool();
    ~temp_spool();
    temp_spool(const temp_spool&) = delete;
    temp_spool& operator=(const temp_spool&) = delete;

    std::string root;

    std::string spool_dir() const { return root + "/spool"; }
    std::string tmp_dir() const { return root + "/tmp"; }
    // The host path of `rel` inside the spool (what an in-process pointer line names).
    std::string host(const std::string& rel) const { return spool_dir() + "/" + rel; }

    // Makes the directory spool/<rel> (and its parents); returns its host path.
    std::string add_group(const std::string& rel);
    // Writes spool/<dir>/<name> with `bytes` and sets its modification time.
    void add_article(const std::string& dir, const std::string& name, const std::string& bytes,
                     std::int64_t mtime = fixture_mtime);
    // Writes spool/news/pointer.
    void write_pointer(const std::string& text);
    // Writes any file under the root (for files outside the spool).
    void write_file(const std::string& rel_to_root, const std::string& bytes,
                    std::int64_t mtime = fixture_mtime);

    // Gives the file, directory or symlink itself at <root>/<rel> to another owner (tests run as
    // root), so that a sandboxed run as an ordinary user meets something it does not own.
    void set_owner(const std::string& rel_to_root, unsigned uid);

    // Every file of the spool with its bytes and mtime, to show that a run changed nothing.
    std::map<std::string, std::string> snapshot() const;
};

// Every entry below `dir` (itself left out), by host path: its type and mode, owner, mtime, and the
// bytes of a file or the target of a symlink.
std::map<std::string, std::string> snapshot_tree(const std::string& dir);

// Reads a whole file, in the host's text mode (on Windows a CR LF line end comes back as LF);
// returns "<missing>" when it cannot be opened.
std::string read_file(const std::string& path);

// Sets the last-write time of the file at host path `path`, in seconds since 1970-01-01 UTC.
void set_mtime(const std::string& path, std::int64_t mtime);

// Reads a whole file as bytes, whatever its line ends; empty when it cannot be opened.
std::string read_bytes(const std::string& path);

// A fresh, empty directory in the scratch area.
std::string make_scratch_dir(const std::string& prefix);

// Removes a directory tree, making unreadable parts readable first.
void remove_tree(const std::string& path);
