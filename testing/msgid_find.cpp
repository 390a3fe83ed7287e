/*
 * Runs the chunked search over a buffer fed as one piece, and releases the text only after copying
 * the identifier out.
 */
#include "testing/msgid_find.h"

#include "commands/msgid.h"

bool msgid_find(const char* bytes, std::size_t size, std::string& id)
{
    made_text text;
    msgid_scan scan;
    msgid_start(scan, text);
    msgid_feed(scan, bytes, size);
    bool found = msgid_end(scan);
    if (found)
        id.assign(text.bytes, text.size);
    else
        id.clear();
    made_release(text);
    return found;
}
