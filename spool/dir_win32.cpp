#include "spool/dir.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "io/glue_win32.h"
#include "spool/fs.h"

namespace {

// The directory being listed, with a separator at its end, and the current entry's name in
// UTF-8. Walks do not nest, so one of each is enough; fs_open_entry reads them.
std::wstring listing;
std::string entry_name;

bool is_separator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

// Seconds since 1970-01-01 00:00 UTC of a file time (100 ns units since 1601).
std::int64_t unix_seconds(const FILETIME& ft)
{
    std::int64_t units = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    units -= 116444736000000000LL;
    return units / 10000000 - (units % 10000000 < 0);
}

// The local time by the C runtime's conversion, which follows TZ when it is set and the
// system's zone otherwise. The runtime converts no time before 1970; the calendar and the
// runtime's rules repeat every 400 years, so such a time is converted 400 years on (or a
// multiple of that) and the years taken off again. A time it cannot convert reads as 1970-01-01.
void fill_written(art_entry& entry, const FILETIME& ft)
{
    constexpr std::int64_t four_centuries = 12622780800;
    entry.stamp = unix_seconds(ft);
    std::int64_t periods = entry.stamp < 0 ? (four_centuries - 1 - entry.stamp) / four_centuries : 0;
    __time64_t t = entry.stamp + periods * four_centuries;
    std::tm tm{};
    entry.written = local_time{};
    if (::_localtime64_s(&tm, &t) != 0)
        return;
    entry.written.year = tm.tm_year + 1900 - static_cast<int>(periods * 400);
    entry.written.month = tm.tm_mon + 1;
    entry.written.day = tm.tm_mday;
    entry.written.hour = tm.tm_hour;
    entry.written.minute = tm.tm_min;
}

// For an entry that is a link: the size and time of what it leads to, and false when that is
// not an ordinary file or cannot be reached.
bool follow(const std::wstring& path, std::uint64_t& size, FILETIME& written)
{
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = ::GetFileInformationByHandle(h, &info) &&
              !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    ::CloseHandle(h);
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    written = info.ftLastWriteTime;
    return ok;
}

// The search returns entries in the file system's order: by name on NTFS and under wine. An
// ordinary file is what a search for normal files finds: not a directory, not hidden, not a
// system file. Names beginning with "." are left out as on POSIX.
bool list(const std::string& dir, article_visitor visit, group_rec& rec)
{
    listing = wide_from_utf8(dir.empty() ? std::string("/") : dir);
    if (!is_separator(listing.back()))
        listing.push_back(L'\\');
    std::wstring pattern = listing + L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        // A directory with nothing in it, not even "." (the root of a drive).
        if (code == ERROR_FILE_NOT_FOUND)
            return true;
        set_errno_from(code);
        return false;
    }
    constexpr DWORD not_ordinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    art_entry entry;
    do {
        if (found.cFileName[0] == L'.' || (found.dwFileAttributes & not_ordinary))
            continue;
        std::uint64_t size =
            (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        FILETIME written = found.ftLastWriteTime;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !follow(listing + found.cFileName, size, written))
            continue;
        entry_name = utf8_from_wide(found.cFileName, wcslen(found.cFileName));
        entry.name = entry_name.c_str();
        entry.size = size;
        fill_written(entry, written);
        visit(entry, rec);
    } while (::FindNextFileW(search, &found));
    DWORD code = ::GetLastError();
    ::FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        set_errno_from(code);
        return false;
    }
    return true;
}

} // namespace

bool dir_list(const std::string& dir, article_visitor visit, group_rec& rec)
{
    return list(dir, visit, rec);
}

// The visitor opens each file itself (entry.handle stays -1): a search hands out no handles.
bool dir_list_open(const std::string& dir, article_visitor visit, group_rec& rec)
{
    return list(dir, visit, rec);
}

int fs_open_entry(const art_entry& entry)
{
    std::wstring path = listing + wide_from_utf8(entry.name);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from(::GetLastError());
        return -1;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}
