// The record that crosses the spool walks, one newsgroup, and the group visitor type; the
// article entry and its visitor are the engine's (engine/entry.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/entry.h"

// The group walk in progress (walk.cpp's own record).
struct group_walk;

// An output file in the making (fs.h).
struct out_file;

// The working record of one newsgroup. The command loop owns the one instance; commands set the
// settings, walk_groups sets name and path, tally_group sets the tallies.
struct group_rec {
    std::string path;        // the group's storage directory
    std::string name;        // the newsgroup's name
    std::uint64_t size = 0;  // bytes in the group's article files
    std::uint64_t arts = 0;  // number of article files
    std::uint32_t first = 0; // lowest article number (1 for a group with no files)
    std::uint32_t last = 0;  // highest article number (0 for a group with no files)
    std::int64_t age = 0;    // expiry age in seconds
    std::int64_t now = 0;    // time of the expiry run, seconds since 1970-01-01 00:00 UTC
    bool echo = false;       // show each active line on the screen as well
    walk_fetch fetch = walk_fetch::stat; // what the article walk fetches for the command
    article_prepare prepare = nullptr;   // run for each article before its visitor, if set
    out_file* out = nullptr;             // the file the running command writes; not owned here
    group_walk* walk = nullptr;          // set by walk_groups while it runs, for walk_articles
};

using group_visitor = void (*)(group_rec& rec);
