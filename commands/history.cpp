#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "commands/commands.h"
#include "commands/msgid.h"
#include "io/report.h"
#include "io/term.h"
#include "spool/fs.h"
#include "spool/paths.h"
#include "spool/walk.h"

namespace {

// One read buffer and one search state for the whole walk: the header nearly always lies in the
// first block, so most articles cost one open, one read and one close, and nothing is allocated
// per article.
constexpr std::size_t block_bytes = 8 * 1024;
char block[block_bytes];
msgid_scan scan;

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

// The history line after the identifier: " %2.2d%02.2d%02.2d" with the years since 1900, month
// and day, " %2.2d%02.2d00" with hour and minute, and " %s/%s\n" with group and file name.
void put_rest_of_line(const art_entry& entry, const group_rec& rec)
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
    std::fwrite(stamp, 1, static_cast<std::size_t>(at - stamp), rec.out);
    std::fwrite(rec.name.data(), 1, rec.name.size(), rec.out);
    std::putc('/', rec.out);
    std::fputs(entry.name, rec.out);
    std::putc('\n', rec.out);
}

// True when a file name can stand in a history line: a line end or another control byte in it
// could break the line or make it read as more than one article's. Reports a name that cannot.
bool fits_history_line(const char* name)
{
    for (const char* p = name; *p; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) {
            errno = EINVAL;
            report("hist_out:control character in file name");
            return false;
        }
    }
    return true;
}

} // namespace

void hist_out(const art_entry& entry, group_rec& rec)
{
    if (!fits_history_line(entry.name))
        return;
    if (entry.open_error != 0) {
        errno = entry.open_error;
        report("hist_out:cant open file");
        return;
    }
    // The walk has read the head; the rest, when the header runs on past it, comes from the
    // handle the walk left open.
    msgid_start(scan);
    bool done = msgid_feed(scan, entry.head, entry.head_size);
    int error = entry.read_error;
    if (!done && error == 0 && entry.handle >= 0) {
        long got;
        while ((got = fs_read(entry.handle, block, block_bytes)) > 0) {
            if (msgid_feed(scan, block, static_cast<std::size_t>(got)))
                break;
        }
        if (got < 0)
            error = errno;
    }
    if (error != 0) {
        // What was read may end inside the identifier: better no line than a wrong one.
        errno = error;
        report("hist_out:cant read file");
        return;
    }
    if (!msgid_end(scan)) {
        if (scan.step == msgid_step::too_long) {
            errno = EMSGSIZE;
            report("hist_out:identifier too long");
        }
        return;
    }
    if (!entry.written_known) {
        // A time the host cannot put into local calendar terms has no line that would be true.
        errno = entry.time_error;
        report("hist_out:cant convert file time");
        return;
    }
    std::fwrite(scan.id.data(), 1, scan.id.size(), rec.out);
    put_rest_of_line(entry, rec);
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
    walk_groups(rec, hist_group);
    rec.out = nullptr;
    if (!fs_finish(out))
        report(std::string("Can't write ").append(paths.history).c_str());
}
