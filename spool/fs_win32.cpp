#include "spool/fs.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "io/glue_win32.h"
#include "io/leftover.h"
#include "io/report.h"

namespace {

// A stream over a host handle: `flags` are the C runtime's open flags, `mode` fdopen's.
file_ptr stream_over(HANDLE h, int flags, const char* mode)
{
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* f = ::_fdopen(fd, mode);
    if (!f) {
        int saved = errno;
        ::_close(fd);
        errno = saved;
    }
    return file_ptr(f);
}

// Opens `path` for reading. With `regular_only`, the handle must be a disk file (a character
// device, a pipe or a socket is closed again and fails with errno_not_regular); a directory fails
// with EISDIR either way.
file_ptr open_read(const std::string& path, int flags, const char* mode, bool regular_only)
{
    std::wstring name = wide_from_utf8(path);
    DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return nullptr;
    }
    if (regular_only && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DEVICE)) {
        errno = errno_not_regular;
        return nullptr;
    }
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from(::GetLastError());
        return nullptr;
    }
    if (regular_only) {
        BY_HANDLE_FILE_INFORMATION info{};
        int error = 0;
        if (::GetFileType(h) != FILE_TYPE_DISK)
            error = errno_not_regular;
        else if (::GetFileInformationByHandle(h, &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            error = EISDIR;
        if (error) {
            ::CloseHandle(h);
            errno = error;
            return nullptr;
        }
    }
    return stream_over(h, _O_RDONLY | flags, mode);
}

} // namespace

file_ptr fs_open_read(const std::string& path)
{
    return open_read(path, _O_TEXT, "rt", true);
}

file_ptr fs_open_bytes(const std::string& path)
{
    return open_read(path, _O_BINARY, "rb", false);
}

bool fs_out_open(out_file& out, const std::string& path)
{
    out = out_file{};
    out.path = &path;
    // A directory at the path would make the replace at the end fail: said now, before the walk.
    DWORD attributes = ::GetFileAttributesW(wide_from_utf8(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = EISDIR;
        return false;
    }
    // CREATE_NEW fails when anything at all is at the name, a link or a junction included; with
    // FILE_FLAG_OPEN_REPARSE_POINT nothing planted there is ever followed, and another name is
    // tried. The temporary may be deleted while it is open, by the console's control handler.
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; h == INVALID_HANDLE_VALUE && attempt < temp_attempts; ++attempt) {
        if (!fs_temp_name(out, attempt))
            break;
        h = ::CreateFileW(wide_from_utf8(out.temp).c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = ::GetLastError();
            set_errno_from(code);
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
                break;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        out.temp[0] = '\0';
        return false;
    }
    // A descriptor of the C runtime, which closes the handle; fs_write_all writes the handle.
    out.fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (out.fd < 0) {
        ::CloseHandle(h);
        fs_out_discard(out);
        errno = EMFILE;
        return false;
    }
    out.slot = leftover_hold(out.temp);
    if (out.slot < 0) {
        fs_out_discard(out);
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

namespace {

// Writes all `size` bytes to the handle, as many calls as it takes; false with errno set.
bool write_handle(HANDLE h, const char* bytes, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(h, bytes, static_cast<DWORD>(size), &written, nullptr)) {
            set_errno_from(::GetLastError());
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

} // namespace

bool fs_write_all(int fd, const char* bytes, std::size_t size)
{
    // Each LF goes out as CR LF, as the runtime's text mode writes it; the handle is written
    // directly, because the runtime's write gives no true reason when the disk is full.
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    char crlf[2 * 4096];
    while (size > 0) {
        std::size_t used = 0, taken = 0;
        for (; taken < size && used + 2 <= sizeof crlf; ++taken) {
            if (bytes[taken] == '\n')
                crlf[used++] = '\r';
            crlf[used++] = bytes[taken];
        }
        if (!write_handle(h, crlf, used))
            return false;
        bytes += taken;
        size -= taken;
    }
    return true;
}

bool fs_close_fd(int fd)
{
    return ::_close(fd) == 0;
}

bool fs_replace(const char* temp, const std::string& path)
{
    // The replace that a rename allows here: the file at the path (or a link itself) gives way.
    if (::MoveFileExW(wide_from_utf8(temp).c_str(), wide_from_utf8(path).c_str(),
                      MOVEFILE_REPLACE_EXISTING))
        return true;
    set_errno_from(::GetLastError());
    return false;
}

void fs_remove_temp(const char* temp)
{
    ::DeleteFileW(wide_from_utf8(temp).c_str());
}
