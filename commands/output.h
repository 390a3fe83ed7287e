// The commands' output files, /tmp/active, /tmp/history and /tmp/pointer: each is made whole
// under a temporary name and put in place only when its command has finished it, every write
// succeeded and the walk that made it read every group whole. Otherwise what stood at the path
// stays as it was, the last good file or nothing, and the report says why.
#pragma once

#include <cstddef>
#include <string>

#include "spool/fs.h"
#include "spool/records.h"

// One output file of a command, and how the command words the failure to make it.
struct output {
    out_file file;
    const char* cant_open = "Can't open "; // the failure to make it: these words,
    bool open_names_path = true;           // then its path when set
    // The groups whose walk lacked files or memory: how many, the names of the first of them (as
    // many as `names` holds, joined by ", "), and the reason of the last lack.
    unsigned long lacking = 0;
    unsigned long named = 0;
    std::size_t names_used = 0;
    char names[512] = {};
    int lack_error = 0;
};

// Starts the output file for `path`. When it cannot be made, reports that in the command's words
// with the reason and returns false.
bool output_open(output& out, const std::string& path);

// Walks the groups of the pointer file with `visit`, as walk_groups does, with rec.out at the
// file, and notes each group whose visit reported a lack of files or memory.
void output_walk(group_rec& rec, output& out, group_visitor visit);

// Closes the file. Returns true when every write succeeded and no group lacked anything: the file
// is then whole, for output_place. Otherwise reports "Can't write PATH" with the reason of the
// first write that failed, or that PATH was left as it was and the groups that were not read
// whole, removes the file and returns false.
bool output_close(output& out);

// Puts the closed file in place under its path. When that fails, reports it in the command's
// words for a file it cannot make, with the reason, and returns false; what was at the path stays.
bool output_place(output& out);

// Removes the file, whatever it holds; what was at the path stays as it was.
void output_discard(output& out);
