/*
 * Runs the search as a state machine: msgid_start resets it, msgid_feed advances it over a chunk,
 * and msgid_end settles what the end of the article means. All progress lives in msgid_scan and
 * the text it points to, so a chunk may stop at any byte and the next call resumes in the same
 * step.
 */
#include "commands/msgid.h"

#include <cstring>

namespace {

// The header name as it is compared: the letters A to Z in either case, the rest exactly.
constexpr char key[] = "message-id: ";
constexpr unsigned char key_length = sizeof key - 1;

// Setting bit 0x20 instead would turn CR into a hyphen and NUL into a blank, and wrong names would
// match.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A NUL ends the identifier as whitespace does: it never reaches the history file.
bool ends_id(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

} // namespace

// The search keeps a pointer to id, which must outlive it.
void msgid_start(msgid_scan& scan, made_text& id)
{
    scan.step = msgid_step::key;
    scan.matched = 0;
    scan.id = &id;
    made_clear(id);
}

bool msgid_feed(msgid_scan& scan, const char* bytes, std::size_t size)
{
    const char* p = bytes;
    const char* end = bytes + size;
    while (p < end) {
        switch (scan.step) {
        case msgid_step::key: {
            char c = *p++;
            if (lower(c) == key[scan.matched]) {
                if (++scan.matched == key_length)
                    scan.step = msgid_step::before;
            } else if (c == '\n') {
                // This newline has already ended the line; going to skip would swallow the next
                // one.
                scan.matched = 0;
            } else {
                scan.step = msgid_step::skip;
            }
            break;
        }
        case msgid_step::skip: {
            const void* line_end = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            if (!line_end)
                return false;
            p = static_cast<const char*>(line_end) + 1;
            scan.step = msgid_step::key;
            scan.matched = 0;
            break;
        }
        case msgid_step::before:
            // A NUL ends the line's text here too, so no "<" after it counts.
            for (; p < end && *p != '<'; ++p) {
                if (*p == '\n' || *p == '\0') {
                    scan.step = msgid_step::missing;
                    return true;
                }
            }
            // p stays on the "<", so the next step copies it as the identifier's first byte.
            if (p < end)
                scan.step = msgid_step::inside;
            break;
        case msgid_step::inside: {
            const char* start = p;
            while (p < end && !ends_id(*p))
                ++p;
            auto length = static_cast<std::size_t>(p - start);
            // The stored size stays within the limit, so the subtraction cannot wrap: with 65000
            // bytes held, a run of 536 still fits and one of 537 is refused.
            if (length > msgid_limit - scan.id->size) {
                made_clear(*scan.id);
                scan.step = msgid_step::too_long;
                return true;
            }
            if (!made_append(*scan.id, start, length)) {
                made_clear(*scan.id);
                scan.step = msgid_step::no_memory;
                return true;
            }
            // A byte left over is the one that ends the identifier; otherwise more may come, and
            // the step stays inside.
            if (p < end) {
                scan.step = msgid_step::found;
                return true;
            }
            break;
        }
        case msgid_step::found:
        case msgid_step::missing:
        case msgid_step::too_long:
        case msgid_step::no_memory:
            return true;
        }
    }
    return scan.step == msgid_step::found || scan.step == msgid_step::missing ||
           scan.step == msgid_step::too_long || scan.step == msgid_step::no_memory;
}

bool msgid_end(msgid_scan& scan)
{
    // The other unfinished steps are left as they stand and give false.
    if (scan.step == msgid_step::inside)
        scan.step = msgid_step::found;
    return scan.step == msgid_step::found;
}
