#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "commands/commands.h"
#include "commands/history.h"
#include "commands/msgid.h"
#include "commands/output.h"
#include "engine/dir.h"
#include "io/report.h"
#include "io/term.h"
#include "spool/fs.h"
#include "spool/paths.h"
#include "spool/walk.h"

namespace {

// Whether a dot was shown since "h" started.
bool dots_shown = false;

// Writes `value` as the conversion "%2.2d" does: at least two digits, a minus sign before a
// negative value. Returns the end of what was written (at most 21 characters).
char* put_two_digits(char* at, std::int64_t value)
{
    std::uint64_t magnitude =
        value < 0 ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (value < 0)
        *at++ = '-';
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (count < 2)
        digits[count++] = '0';
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

// The history line after the identifier up to the group's name: " %2.2d%02.2d%02.2d" with the
// years since 1900, month and day, " %2.2d%02.2d00" with hour and minute, and a blank.
bool put_stamp(const art_entry& entry, made_text& text)
{
    char stamp[96];
    char* at = stamp;
    *at++ = ' ';
    at = put_two_digits(at, entry.written.year - 1900);
    at = put_two_digits(at, entry.written.month);
    at = put_two_digits(at, entry.written.day);
    *at++ = ' ';
    at = put_two_digits(at, entry.written.hour);
    at = put_two_digits(at, entry.written.minute);
    *at++ = '0';
    *at++ = '0';
    *at++ = ' ';
    return made_append(text, stamp, static_cast<std::size_t>(at - stamp));
}

// True when a file name can stand in a history line: a line end or another control byte in it
// could break the line or make it read as more than one article's.
bool fits_history_line(const char* name)
{
    for (const char* p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
            return false;
    return true;
}

bool made_failure(art_made& made, hist_made code, int error)
{
    made_clear(made.text);
    made.code = code;
    made.error = error;
    return code != no_memory;
}

} // namespace

bool hist_identify(const art_entry& entry, art_made& made)
{
    made_clear(made.text);
    made.code = no_line;
    made.error = 0;
    if (!fits_history_line(entry.name))
        return made_failure(made, bad_name, EINVAL);
    if (entry.open_error != 0)
        return made_failure(made, cant_open, entry.open_error);
    // The walk has read the head; the rest, when the header runs on past it, comes from the
    // handle the walk left open. The header nearly always lies in the head, so most articles
    // cost one open, one read and one close, and the identifier goes straight into the text:
    // nothing is allocated per article.
    msgid_scan scan;
    msgid_start(scan, made.text);
    bool done = msgid_feed(scan, entry.head, entry.head_size);
    int error = entry.read_error;
    if (!done && error == 0 && entry.handle >= 0) {
        char block[hist_block_bytes];
        long got;
        while ((got = dir_file_read(entry.handle, block, hist_block_bytes)) > 0) {
            if (msgid_feed(scan, block, static_cast<std::size_t>(got)))
                break;
        }
        if (got < 0)
            error = errno;
    }
    // What was read may end inside the identifier: better no line than a wrong one.
    if (error != 0)
        return made_failure(made, cant_read, error);
    if (!msgid_end(scan)) {
        if (scan.step == msgid_step::too_long)
            return made_failure(made, too_long, EMSGSIZE);
        if (scan.step == msgid_step::no_memory)
            return made_failure(made, no_memory, ENOMEM);
        made_clear(made.text);
        return true;
    }
    made.code = line;
    return true;
}

const char* hist_failure(int code)
{
    static const char* const failures[] = {
        nullptr,
        nullptr,
        "hist_out:control character in file name",
        "hist_out:cant open file",
        "hist_out:cant read file",
        "hist_out:identifier too long",
        "hist_out:cant convert file time",
        "hist_out:cant make line",
    };
    return code > line && code <= no_memory ? failures[code] : nullptr;
}

bool hist_prepare(const art_entry& entry, art_made& made)
{
    if (!hist_identify(entry, made))
        return false;
    if (made.code != line)
        return true;
    // A time the host cannot put into local calendar terms has no line that would be true.
    if (!entry.written_known)
        return made_failure(made, cant_convert, entry.time_error);
    if (!put_stamp(entry, made.text))
        return made_failure(made, no_memory, ENOMEM);
    return true;
}

void hist_out(const art_entry& entry, group_rec& rec)
{
    // Without the walk's prepare step (an entry handed in directly, or one the walk could not
    // make for want of memory), it is done here.
    static art_made here;
    const art_made* made = entry.made;
    if (!made) {
        hist_prepare(entry, here);
        made = &here;
    }
    if (made->code == line) {
        fs_out_write(*rec.out, made->text.bytes, made->text.size);
        fs_out_write(*rec.out, rec.name.data(), rec.name.size());
        fs_out_write(*rec.out, "/", 1);
        fs_out_text(*rec.out, entry.name);
        fs_out_write(*rec.out, "\n", 1);
        std::putchar('.');
        dots_shown = true;
        // The dots show progress on a screen; into a file or a pipe they stay buffered.
        if (term_is_screen())
            std::fflush(stdout);
    } else if (const char* failure = hist_failure(made->code)) {
        errno = made->error;
        report(failure);
    }
    // What one long identifier needed is not kept for the rest of the walk.
    if (here.text.room > hist_block_bytes)
        made_release(here.text);
}

void hist_group(group_rec& rec)
{
    walk_articles(rec, hist_out);
}

void cmd_history(group_rec& rec, std::string&)
{
    dots_shown = false;
    output out;
    out.cant_open = "hist_out:cant output file";
    out.open_names_path = false;
    if (!output_open(out, paths.history))
        return;
    rec.fetch = walk_fetch::head;
    rec.prepare = hist_prepare;
    output_walk(rec, out, hist_group);
    rec.prepare = nullptr;
    if (output_close(out))
        output_place(out);
}

bool hist_dots_shown()
{
    return dots_shown;
}
