// The part of file handling that needs nothing of the host: the temporary's name, the writes to
// an output file, a block at a time, with the reason of the first that failed, its close, and
// its putting in place or away.
#include "spool/fs.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "io/formatted.h"
#include "io/leftover.h"

namespace {

// Notes the errno of a write that failed, the first one only: later ones follow from it.
void note_failure(out_file& out, bool ok)
{
    if (!ok && out.error == 0)
        out.error = errno != 0 ? errno : EIO;
}

// A 64-bit mix of `x`, each bit of it reaching every bit of the result.
std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9u;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

} // namespace

bool fs_temp_name(out_file& out, unsigned attempt)
{
    // Nothing here needs to be secret: the temporary is created exclusively, so a name someone
    // planted first only costs another try. The clock, the place of the stack (which differs
    // from run to run) and the try tell the names apart.
    auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t bits = mix(now ^ mix(reinterpret_cast<std::uintptr_t>(&out) + attempt));
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string& path = *out.path;
    if (path.size() + 8 > sizeof out.temp) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out.temp, path.data(), path.size());
    char* at = out.temp + path.size();
    *at++ = '.';
    for (int i = 0; i < 6; ++i, bits /= 62)
        *at++ = letters[bits % 62];
    *at = '\0';
    return true;
}

void fs_out_write(out_file& out, const char* bytes, std::size_t size)
{
    // After a failure nothing more is written: the file will not be put in place.
    if (out.error != 0)
        return;
    if (out.used + size > sizeof out.block) {
        bool ok = fs_write_all(out.fd, out.block, out.used);
        out.used = 0;
        if (ok && size >= sizeof out.block) {
            ok = fs_write_all(out.fd, bytes, size);
            size = 0;
        }
        note_failure(out, ok);
        if (!ok)
            return;
    }
    std::memcpy(out.block + out.used, bytes, size);
    out.used += size;
}

void fs_out_text(out_file& out, const char* text)
{
    fs_out_write(out, text, std::strlen(text));
}

namespace {

void write_to_out(const char* text, std::size_t size, void* context)
{
    fs_out_write(*static_cast<out_file*>(context), text, size);
}

} // namespace

void fs_out_printf(out_file& out, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    // A long text that memory lacks for is a write that fails for want of it.
    if (!format_whole(write_to_out, &out, format, args))
        note_failure(out, false);
    va_end(args);
}

bool fs_out_close(out_file& out)
{
    if (out.fd >= 0) {
        if (out.error == 0)
            note_failure(out, fs_write_all(out.fd, out.block, out.used));
        out.used = 0;
        int fd = out.fd;
        out.fd = -1;
        note_failure(out, fs_close_fd(fd));
    }
    if (out.error == 0)
        return true;
    int error = out.error;
    fs_out_discard(out);
    errno = error;
    return false;
}

bool fs_out_place(out_file& out)
{
    if (!fs_replace(out.temp, *out.path)) {
        int saved = errno;
        fs_out_discard(out);
        errno = saved;
        return false;
    }
    leftover_release(out.slot);
    out = out_file{};
    return true;
}

void fs_out_discard(out_file& out)
{
    if (out.fd >= 0)
        fs_close_fd(out.fd);
    if (out.temp[0] != '\0')
        fs_remove_temp(out.temp);
    leftover_release(out.slot);
    out = out_file{};
}
