// The records that cross the spool walks: one newsgroup, one directory entry, and the two visitor
// types that the walks call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Local calendar time of a file's last write, to the minute.
struct local_time {
    int year = 1970;  // four-digit year
    int month = 1;    // 1 to 12
    int day = 1;      // 1 to 31
    int hour = 0;     // 0 to 23
    int minute = 0;   // 0 to 59
};

// One ordinary file of a group directory, as the directory listing reports it. `name` points into
// the listing's own buffer and is valid only while the visitor runs.
struct art_entry {
    const char* name = "";
    std::uint64_t size = 0;     // bytes
    local_time written;         // local date and time of the last write
    std::int64_t stamp = 0;     // the same moment in seconds since 1970-01-01 00:00 UTC
    int dir = -1;               // host handle of the open directory that holds the file
    int handle = -1;            // the file open for reading, when the walk opened it (its own)
};

// The working record of one newsgroup. The command loop owns the one instance; commands set the
// settings, walk_groups sets name and path, tally_group sets the tallies.
struct group_rec {
    std::string path;           // the group's storage directory
    std::string name;           // the newsgroup's name
    std::uint64_t size = 0;     // bytes in the group's article files
    std::uint64_t arts = 0;     // number of article files
    std::uint32_t first = 0;    // lowest article number (1 for a group with no files)
    std::uint32_t last = 0;     // highest article number (0 for a group with no files)
    std::int64_t age = 0;       // expiry age in seconds
    std::int64_t now = 0;       // time of the expiry run, seconds since 1970-01-01 00:00 UTC
    bool echo = false;          // show each active line on the screen as well
    std::FILE* out = nullptr;   // the file the running command writes; not owned here
};

using group_visitor = void (*)(group_rec& rec);
using article_visitor = void (*)(const art_entry& entry, group_rec& rec);
