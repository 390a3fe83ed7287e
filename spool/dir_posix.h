// What the host's other files need of a directory stream beyond spool/dir.h: its descriptor, for
// calls of their own relative to the directory, and the one way a stat becomes file facts.
#pragma once

#include <sys/stat.h>

#include "spool/dir.h"

// The descriptor of an open stream; it stays the stream's, to be closed by dir_close.
int dir_descriptor(const dir_stream* dir);

void dir_fill_info(const struct stat& st, file_info& info);
