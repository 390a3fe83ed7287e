// The part of file handling that needs nothing of the host: the temporary's name, the writes to
// an output file, a block at a time, with the reason of the first that failed, and its close.
#include "spool/fs.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "io/alloc.h"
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
    auto now = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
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

void fs_out_printf(out_file& out, const char* format, ...)
{
    char small[256];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        fs_out_write(out, small, static_cast<std::size_t>(length));
    } else {
        // A long name: room for the whole text, or a write that fails for want of it.
        auto size = static_cast<std::size_t>(length) + 1;
        char* large = length >= 0 ? alloc_new_array<char>(size) : nullptr;
        if (large) {
            std::vsnprintf(large, size, format, again);
            fs_out_write(out, large, size - 1);
            alloc_delete_array(large, size);
        } else {
            errno = length >= 0 ? ENOMEM : EINVAL;
            note_failure(out, false);
        }
    }
    va_end(again);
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
