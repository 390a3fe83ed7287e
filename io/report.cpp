#include "io/report.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "io/leftover.h"
#include "io/progress.h"
#include "io/shown.h"
#include "io/term.h"

namespace {

bool screen_lost = false;
bool resource_lacked = false;
unsigned long report_count = 0;
unsigned long lack_count = 0;
int lack_error = 0;
int fatal_status = 1;

// The texts of the errno values that the program sets itself or that its calls give, as the
// POSIX host words them, for a C runtime that has none of its own for a value: the Windows one
// knows only the oldest values and says "Unknown error" for the rest.
struct error_text {
    int error;
    const char* text;
};
const error_text own_texts[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EIO, "Input/output error"},
    {EBADF, "Bad file descriptor"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EEXIST, "File exists"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {ENOSPC, "No space left on device"},
    {EROFS, "Read-only file system"},
    {EPIPE, "Broken pipe"},
    {ERANGE, "Numerical result out of range"},
    {ENAMETOOLONG, "File name too long"},
    {ENOSYS, "Function not implemented"},
    {ELOOP, "Too many levels of symbolic links"},
    {EMSGSIZE, "Message too long"},
    {EOVERFLOW, "Value too large for defined data type"},
};

const char* describe(int error)
{
    if (error == errno_not_regular)
        return "Not a regular file";
    if (error == errno_changed)
        return "Changed while being read";
    const char* text = std::strerror(error);
    if (std::strncmp(text, "Unknown error", 13) == 0)
        for (const error_text& own : own_texts)
            if (own.error == error)
                return own.text;
    return text;
}

// A report's line, written out a block at a time: standard error is unbuffered, and a report
// that allocated could not report a lack of memory.
struct report_line {
    char block[512];
    std::size_t used = 0;
};

void line_flush(report_line& line)
{
    std::fwrite(line.block, 1, line.used, stderr);
    line.used = 0;
}

void line_put(report_line& line, std::string_view text, bool shown)
{
    std::size_t at = 0;
    while (at < text.size()) {
        if (shown) {
            line.used +=
                shown_copy(text, at, line.block + line.used, sizeof line.block - line.used);
        } else {
            std::size_t n = std::min(text.size() - at, sizeof line.block - line.used);
            std::memcpy(line.block + line.used, text.data() + at, n);
            line.used += n;
            at += n;
        }
        if (at < text.size())
            line_flush(line);
    }
}

// The one writer of reports: the pieces of the text in their order, then ": " and the reason of
// errno. The screen's own failure is reported without flushing the screen again, and is no
// group's lack.
void report_pieces(std::string_view a, std::string_view b, std::string_view c, std::string_view d,
                   std::string_view e, bool screen)
{
    int saved = errno;
    if (lacks_resource(saved)) {
        resource_lacked = true;
        if (!screen) {
            ++lack_count;
            lack_error = saved;
        }
    }
    ++report_count;
    progress_erase_shown();
    if (!screen)
        flush_screen();
    bool shown = term_is_error_screen();
    report_line line;
    for (std::string_view piece : {a, b, c, d, e})
        line_put(line, piece, shown);
    line_put(line, ": ", false);
    line_put(line, describe(saved), false);
    line_put(line, "\n", false);
    line_flush(line);
    std::fflush(stderr);
    errno = saved;
}

} // namespace

void report(const char* text)
{
    report_pieces(text, {}, {}, {}, {}, false);
}

void report_path(const char* what, std::string_view path, std::string_view file,
                 std::string_view after)
{
    report_pieces(what, path, file.empty() ? std::string_view() : "/", file, after, false);
}

bool lacks_resource(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

bool run_failed()
{
    return resource_lacked;
}

unsigned long lacks_reported()
{
    return lack_count;
}

int last_lack()
{
    return lack_error;
}

unsigned long reports_made()
{
    return report_count;
}

void fatal(const char* text)
{
    // The first thread to get here ends the program; any other waits for that. It may be a
    // worker, so nothing runs that other threads still use: the streams are flushed, and the
    // process ends without the destructors of the run's objects.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;)
            std::this_thread::yield();
    report(text);
    term_restore();
    leftover_remove_all();
    std::fflush(nullptr);
    std::_Exit(fatal_status);
}

int set_fatal_status(int status)
{
    int old = fatal_status;
    fatal_status = status;
    return old;
}

bool flush_screen()
{
    int saved = errno;
    bool ok = std::fflush(stdout) == 0;
    int error = errno;
    // A buffered write that failed earlier leaves only the error flag; its errno is gone.
    if (ok && std::ferror(stdout)) {
        ok = false;
        error = EIO;
    }
    if (!ok && !screen_lost) {
        screen_lost = true;
        errno = error;
        if (!term_pipe_closed(error))
            report_pieces("Can't write standard output", {}, {}, {}, {}, true);
    }
    errno = saved;
    return !screen_lost;
}
