#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "commands/commands.h"
#include "commands/msgid.h"
#include "engine/dir.h"
#include "io/report.h"
#include "io/term.h"
#include "spool/fs.h"
#include "spool/paths.h"
#include "spool/walk.h"

namespace {

// One read buffer and one search state for each thread that prepares articles: the header
// nearly always lies in the first block, so most articles cost one open, one read and one
// close, and nothing is allocated per article.
constexpr std::size_t block_bytes = 8 * 1024;
thread_local char block[block_bytes];
thread_local msgid_scan scan;

// What hist_prepare found, for hist_out to write or report.
enum hist_made : int {
    no_line = 0, // no identifier: nothing is written, nothing reported
    line,        // made.text holds the line up to the group's name
    bad_name,    // a file name that cannot stand in a line
    cant_open,
    cant_read,
    too_long,     // an identifier beyond msgid_limit
    cant_convert, // a time the host cannot put in local terms
};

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
void put_stamp(const art_entry& entry, std::string& text)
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
    text.append(stamp, static_cast<std::size_t>(at - stamp));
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

void made_failure(art_made& made, hist_made code, int error)
{
    made.code = code;
    made.error = error;
}

} // namespace

void hist_prepare(const art_entry& entry, art_made& made)
{
    made.text.clear();
    made.code = no_line;
    made.error = 0;
    if (!fits_history_line(entry.name))
        return made_failure(made, bad_name, EINVAL);
    if (entry.open_error != 0)
        return made_failure(made, cant_open, entry.open_error);
    // The walk has read the head; the rest, when the header runs on past it, comes from the
    // handle the walk left open.
    msgid_start(scan);
    bool done = msgid_feed(scan, entry.head, entry.head_size);
    int error = entry.read_error;
    if (!done && error == 0 && entry.handle >= 0) {
        long got;
        while ((got = dir_file_read(entry.handle, block, block_bytes)) > 0) {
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
            made_failure(made, too_long, EMSGSIZE);
        return;
    }
    // A time the host cannot put into local calendar terms has no line that would be true.
    if (!entry.written_known)
        return made_failure(made, cant_convert, entry.time_error);
    made.code = line;
    made.text.assign(scan.id);
    put_stamp(entry, made.text);
}

void hist_out(const art_entry& entry, group_rec& rec)
{
    // Without the walk's prepare step (an entry handed in directly), it is done here.
    static art_made here;
    const art_made* made = entry.made;
    if (!made) {
        hist_prepare(entry, here);
        made = &here;
    }
    static const char* const failures[] = {
        nullptr,
        nullptr,
        "hist_out:control character in file name",
        "hist_out:cant open file",
        "hist_out:cant read file",
        "hist_out:identifier too long",
        "hist_out:cant convert file time",
    };
    if (made->code != line) {
        if (made->code > line && made->code <= cant_convert) {
            errno = made->error;
            report(failures[made->code]);
        }
        return;
    }
    std::fwrite(made->text.data(), 1, made->text.size(), rec.out);
    std::fwrite(rec.name.data(), 1, rec.name.size(), rec.out);
    std::putc('/', rec.out);
    std::fputs(entry.name, rec.out);
    std::putc('\n', rec.out);
    std::putchar('.');
    // The dots show progress on a screen; into a file or a pipe they stay buffered.
    if (term_is_screen())
        std::fflush(stdout);
}

void hist_group(group_rec& rec)
{
    walk_articles(rec, hist_out);
}

void cmd_history(group_rec& rec, std::string&)
{
    remove_if_present(paths.history);
    file_ptr out = fs_create_new(paths.history);
    if (!out) {
        report("hist_out:cant output file");
        return;
    }
    rec.out = out.get();
    rec.fetch = walk_fetch::head;
    rec.prepare = hist_prepare;
    walk_groups(rec, hist_group);
    rec.prepare = nullptr;
    rec.out = nullptr;
    if (!fs_finish(out))
        report(std::string("Can't write ").append(paths.history).c_str());
}
