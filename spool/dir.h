// Lists the ordinary files of a directory, the host's part of the article walk.
#pragma once

#include <string>

#include "spool/records.h"

// Calls visit(entry, rec) once for each ordinary file of directory `dir` (an empty string names
// the root), in the order the file system lists them. An entry counts when it is a regular file as
// stat reports it, symlinks followed; names beginning with "." are hidden and left out, and so is
// anything that cannot be stat'ed. Returns false with errno set when the directory cannot be
// opened or a read of it fails; the entries visited before a failed read stay visited.
bool dir_list(const std::string& dir, article_visitor visit, group_rec& rec);

// Like dir_list, and each file is also open for reading while it is visited: entry.handle is its
// host handle, or -1 for a file reached through a symlink or one that could not be opened (the
// visitor opens it itself then, and finds out why). The listing closes the handle after the visit.
bool dir_list_open(const std::string& dir, article_visitor visit, group_rec& rec);
