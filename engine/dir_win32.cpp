#include "engine/dir.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "io/alloc.h"
#include "io/glue_win32.h"

// A directory search. The search hands out each entry with its attributes, size and time of the
// last write, so no entry needs a stat of its own; it gives no file identity.
struct dir_stream {
    HANDLE search = INVALID_HANDLE_VALUE;
    std::wstring path;      // the directory, with a separator at its end
    WIN32_FIND_DATAW found; // the entry the search is at
    bool pending = false;   // `found` holds an entry that dir_read has not handed out yet
    std::string name;       // the entry handed out last, in UTF-8
};

namespace {

bool is_separator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

std::uint64_t size_of(DWORD high, DWORD low)
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Seconds since 1970-01-01 00:00 UTC of a file time (100 ns units since 1601), rounded down.
std::int64_t unix_seconds(const FILETIME& ft)
{
    std::int64_t units = static_cast<std::int64_t>(size_of(ft.dwHighDateTime, ft.dwLowDateTime));
    units -= 116444736000000000LL;
    return units / 10000000 - (units % 10000000 < 0);
}

// The facts of a file through a handle to it: what a stat gives on POSIX, the volume's serial
// number and the file's index as its identity.
bool info_of(HANDLE h, file_info& info)
{
    BY_HANDLE_FILE_INFORMATION got{};
    if (!::GetFileInformationByHandle(h, &got)) {
        set_errno_from(::GetLastError());
        return false;
    }
    info.regular = !(got.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                             FILE_ATTRIBUTE_REPARSE_POINT));
    info.size = size_of(got.nFileSizeHigh, got.nFileSizeLow);
    info.mtime = unix_seconds(got.ftLastWriteTime);
    info.id.device = got.dwVolumeSerialNumber;
    info.id.node = size_of(got.nFileIndexHigh, got.nFileIndexLow);
    info.links = got.nNumberOfLinks;
    info.via_link = false;
    return true;
}

// Whether the handle `h` shows an ordinary file, from its attributes alone: one query of the
// file's basic information, which, unlike the full one, asks nothing of the volume.
bool regular_by_handle(HANDLE h, bool& regular)
{
    FILE_BASIC_INFO got{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &got, sizeof got)) {
        set_errno_from(::GetLastError());
        return false;
    }
    regular = !(got.FileAttributes &
                (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT));
    return true;
}

// Opens the entry `name` of `dir` with `access`; with `follow` false a link is opened itself.
HANDLE open_entry(dir_stream* dir, const char* name, DWORD access, bool follow)
{
    std::wstring path = dir->path + wide_from_utf8(name);
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h =
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        set_errno_from(::GetLastError());
    return h;
}

// A stream for directory `path` (an empty string names the root), its path ending in a
// separator, with no search started; null with errno set when there is no memory for it.
dir_stream* stream_for(const std::string& path)
{
    auto* dir = alloc_new<dir_stream>();
    if (!dir) {
        errno = ENOMEM;
        return nullptr;
    }
    dir->path = wide_from_utf8(path.empty() ? std::string("/") : path);
    if (!is_separator(dir->path.back()))
        dir->path.push_back(L'\\');
    return dir;
}

} // namespace

dir_stream* dir_open(const std::string& path)
{
    dir_stream* dir = stream_for(path);
    if (!dir)
        return nullptr;
    std::wstring pattern = dir->path + L'*';
    dir->search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &dir->found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (dir->search != INVALID_HANDLE_VALUE) {
        dir->pending = true;
        return dir;
    }
    DWORD code = ::GetLastError();
    // A directory with nothing in it, not even "." (the root of a drive), is read as empty.
    if (code == ERROR_FILE_NOT_FOUND)
        return dir;
    alloc_delete(dir);
    set_errno_from(code);
    return nullptr;
}

// A directory for its files is its path: dir_stat and dir_open_file name the file through it, so
// no search is started.
dir_stream* dir_open_files(const std::string& path)
{
    return stream_for(path);
}

// A search gives no identity of the directory it reads.
bool dir_identity(dir_stream*, file_id&)
{
    return false;
}

// A search cannot be started again where another left off; it is handed on itself, as a search
// handle serves any thread.
bool dir_where(const dir_stream*, std::uint64_t&)
{
    return false;
}

dir_stream* dir_open_at(const std::string&, std::uint64_t)
{
    errno = ENOSYS;
    return nullptr;
}

// The search returns entries in the file system's order: by name on NTFS and under wine. Hidden
// and system files are left out, as a search for normal files leaves them out, and so are names
// beginning with ".", as on POSIX. Links are for a stat to settle.
dir_step dir_read(dir_stream* dir, dir_item& item)
{
    for (;;) {
        if (!dir->pending) {
            if (dir->search == INVALID_HANDLE_VALUE)
                return dir_step::end;
            if (!::FindNextFileW(dir->search, &dir->found)) {
                DWORD code = ::GetLastError();
                if (code == ERROR_NO_MORE_FILES)
                    return dir_step::end;
                set_errno_from(code);
                return dir_step::failed;
            }
        }
        dir->pending = false;
        const WIN32_FIND_DATAW& f = dir->found;
        if (f.cFileName[0] == L'.' ||
            (f.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            continue;
        dir->name = utf8_from_wide(f.cFileName, std::wcslen(f.cFileName));
        item.name = dir->name.c_str();
        item.has_info = false;
        if (f.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
            item.kind = dir_kind::other;
        } else if (f.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            item.kind = dir_kind::check;
        } else {
            item.kind = dir_kind::regular;
            item.has_info = true;
            item.info = file_info{};
            item.info.regular = true;
            item.info.size = size_of(f.nFileSizeHigh, f.nFileSizeLow);
            item.info.mtime = unix_seconds(f.ftLastWriteTime);
        }
        return dir_step::item;
    }
}

// A search is a handle of the system's and a few names on the heap: nothing to keep ready.
bool dir_keep(int, int)
{
    return true;
}

void dir_close(dir_stream* dir)
{
    if (!dir)
        return;
    int saved = errno;
    if (dir->search != INVALID_HANDLE_VALUE)
        ::FindClose(dir->search);
    alloc_delete(dir);
    errno = saved;
}

// The handle shows the file a link leads to; the entry's own attributes tell whether it is one.
bool dir_stat(dir_stream* dir, const char* name, file_info& info)
{
    HANDLE h = open_entry(dir, name, FILE_READ_ATTRIBUTES, true);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = info_of(h, info);
    ::CloseHandle(h);
    if (ok) {
        std::wstring path = dir->path + wide_from_utf8(name);
        DWORD attributes = ::GetFileAttributesW(path.c_str());
        info.via_link =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    return ok;
}

// The search gives no identity: an entry the search described (its id all zero) keeps the size
// and time the search gave, and the handle is only checked for being a regular file; one that a
// stat described is checked for being that file, through the full facts of the handle.
int dir_open_file(dir_stream* dir, const char* name, dir_kind kind, const file_info* seen,
                  file_info& info)
{
    HANDLE h = open_entry(dir, name, GENERIC_READ, kind != dir_kind::regular);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    bool listed = seen && seen->id == file_id{};
    if (listed)
        info = *seen;
    if (!(listed ? regular_by_handle(h, info.regular) : info_of(h, info))) {
        int saved = errno;
        ::CloseHandle(h);
        errno = saved;
        return -1;
    }
    bool known = seen && !listed;
    if (!info.regular || (known && !(seen->id == info.id))) {
        ::CloseHandle(h);
        return dir_not_article;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

long dir_file_read(int handle, char* buffer, std::size_t size)
{
    unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    return static_cast<long>(::_read(handle, buffer, count));
}

void dir_file_close(int handle)
{
    ::_close(handle);
}

bool dir_path_identity(const std::string& path, file_id& id)
{
    std::wstring wide = wide_from_utf8(path.empty() ? std::string("/") : path);
    HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from(::GetLastError());
        return false;
    }
    file_info info;
    bool ok = info_of(h, info);
    ::CloseHandle(h);
    if (ok)
        id = info.id;
    return ok;
}

// The search tells no file's identity, so that the home of a link's file would be of no use.
bool dir_link_home(const std::string&, const char*, file_id&, bool&)
{
    errno = ENOSYS;
    return false;
}
