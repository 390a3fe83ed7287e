#include "spool/fs.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "io/glue_win32.h"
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

// Whether the handle `h`, opened by `name`, is the entry of that name itself: the path the
// host gives for the handle is the full path of `name`, letter case aside.
bool names_itself(HANDLE h, const std::wstring& name)
{
    std::wstring final(MAX_PATH, L'\0'), full(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= final.size()) {
        final.resize(n);
        n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    DWORD m =
        ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (m >= full.size()) {
        full.resize(m);
        m = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= final.size() || m == 0 || m >= full.size())
        return false;
    final.resize(n);
    full.resize(m);
    if (final.rfind(L"\\\\?\\", 0) == 0)
        final.erase(0, 4);
    return ::_wcsicmp(final.c_str(), full.c_str()) == 0;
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

file_ptr fs_create_new(const std::string& path)
{
    // CREATE_NEW fails when anything at all is at the path, a link or a junction included; with
    // FILE_FLAG_OPEN_REPARSE_POINT nothing planted there is ever followed.
    HANDLE h =
        ::CreateFileW(wide_from_utf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        set_errno_from(::GetLastError());
    fs_creation_done(path, h != INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    file_ptr f = stream_over(h, _O_WRONLY | _O_TEXT, "wt");
    if (!f) {
        int saved = errno;
        ::DeleteFileW(wide_from_utf8(path).c_str());
        errno = saved;
    }
    return f;
}

bool fs_remove(const std::string& path)
{
    // The entry itself is opened, a link or a junction included, and deleted through the handle.
    // A directory stays and makes the creation fail. So does anything whose handle shows another
    // path than the one named: under wine a POSIX symlink opens as what it leads to, and deleting
    // that would delete the link's target, not the link.
    std::wstring name = wide_from_utf8(path);
    HANDLE h = ::CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from(::GetLastError());
        fs_removal_done(path, false);
        return false;
    }
    bool ok = false;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!::GetFileInformationByHandle(h, &info))
        set_errno_from(::GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        errno = EISDIR;
    else if (!names_itself(h, name))
        errno = EEXIST;
    else if (!(ok = ::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)))
        set_errno_from(::GetLastError());
    int saved = errno;
    ::CloseHandle(h);
    errno = saved;
    fs_removal_done(path, ok);
    return ok;
}
