// What "h" and its check share: the search of one article for its message identifier, run by
// the walk on any thread as part of the fetch, and the words for what stood in its way.
#pragma once

#include "engine/entry.h"

// What hist_identify found, in art_made::code, for the visitor to write or report.
enum hist_made : int {
    no_line = 0, // no identifier: nothing is written, nothing reported
    line,        // made.text holds the identifier (and, from hist_prepare, the stamp after it)
    bad_name,    // a file name that cannot stand in a line
    cant_open,
    cant_read,
    too_long,     // an identifier beyond msgid_limit
    cant_convert, // a time the host cannot put in local terms
    no_memory,    // no memory for the line
};

// Finds the article's identifier from its head and handle (a walk that fetched walk_fetch::head)
// into made.text, emptied first, and sets made.code: `line`, no_line when the article has none,
// or the failure with its errno in made.error. Returns false when there was no memory for it
// (made.code is then no_memory).
bool hist_identify(const art_entry& entry, art_made& made);

// The words with which "h" reports the failure `code` (bad_name to no_memory), before the
// reason; null for the codes that are no failure.
const char* hist_failure(int code);

// The read past the head, when the header is not in it, goes in blocks of this many bytes on
// the stack of the thread that prepares the article (a worker's stack is small, but this is all
// that is on it); a visitor's own text that grew beyond it for one long identifier is given back.
constexpr std::size_t hist_block_bytes = 8 * 1024;
