// The search for an article's message identifier: the first line that begins with "message-id: "
// (letters in any case), and on it the text from the first "<" up to the first whitespace. The
// search takes the article's bytes in chunks of any size, as they are read, and keeps its place
// across chunk boundaries, so lines and identifiers of any length come out whole.
#pragma once

#include <cstddef>

#include "engine/entry.h"

// Where the search stands.
enum class msgid_step : unsigned char {
    key,       // at a line's start, `matched` characters of the header name seen so far
    skip,      // in a line that does not match: waits for its end
    before,    // in the matching line, before its first "<"
    inside,    // in the identifier
    found,     // the identifier is complete in `id`
    missing,   // the matching line ended without a "<": the article has no identifier
    too_long,  // the identifier ran past msgid_limit: no history line can be made for it
    no_memory, // there was no memory to keep the identifier in: the search ended without it
};

// The longest identifier the search keeps, far above the 250 octets that any real one may have:
// a longer one is refused whole, never cut, and memory stays bounded whatever an article holds.
constexpr std::size_t msgid_limit = 64 * 1024;

// The state of one search. The identifier goes into a text the caller owns, so that the search
// itself holds no memory and a walk over many articles that reuses one text does not allocate
// for each of them.
struct msgid_scan {
    msgid_step step = msgid_step::key;
    unsigned char matched = 0;
    made_text* id = nullptr; // the identifier so far, from its "<" on
};

// Starts a new search, for the next article, with `id` emptied to take the identifier.
void msgid_start(msgid_scan& scan, made_text& id);

// Takes the next `size` bytes of the article. Returns true when the search has ended (found or
// missing), so that nothing more need be read; further bytes are then ignored.
bool msgid_feed(msgid_scan& scan, const char* bytes, std::size_t size);

// Ends the search at the end of the article. Returns true when an identifier was found; it is in
// *scan.id (an identifier that runs to the end of the article ends there). An identifier longer
// than msgid_limit, or one there was no memory for, is not found: scan.step tells it apart as
// too_long or no_memory.
bool msgid_end(msgid_scan& scan);
