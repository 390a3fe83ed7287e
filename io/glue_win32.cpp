/*
 * Converts text between UTF-8 and UTF-16 and maps host error codes to errno. Both conversions call
 * the host twice, first to measure and then to fill a string of that size, and return an empty
 * string when measuring fails.
 */
#include "io/glue_win32.h"

#include <cerrno>

#include <windows.h>

std::wstring wide_from_utf8(const std::string& text)
{
    std::wstring wide;
    if (text.empty())
        return wide;
    int size = static_cast<int>(text.size());
    // With an explicit size the count includes no terminator: the two bytes of "é" give n = 1,
    // which is the string's final length.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (n <= 0)
        return wide;
    wide.resize(static_cast<std::size_t>(n));
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::string utf8_from_wide(const wchar_t* text, std::size_t size)
{
    std::string narrow;
    if (size == 0)
        return narrow;
    // Units and bytes differ in number: the single unit of U+20AC needs three bytes, so the size
    // must be measured rather than taken from the input.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr,
                                  nullptr);
    if (n <= 0)
        return narrow;
    narrow.resize(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), narrow.data(), n, nullptr,
                          nullptr);
    return narrow;
}

void set_errno_from(unsigned long code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MORE_FILES:
        errno = ENOENT;
        break;
    // A file held open or locked by another process reads as EACCES too, so errno alone can't tell
    // it from a denied permission.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANT_ACCESS_FILE:
        errno = EACCES;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_DIRECTORY:
        errno = ENOTDIR;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        errno = EMFILE;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
    case ERROR_WRITE_PROTECT:
        errno = EROFS;
        break;
    case ERROR_INVALID_HANDLE:
        errno = EBADF;
        break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        errno = EPIPE;
        break;
    // Every code not listed above, 0 included, becomes EIO, so errno is set on each call.
    default:
        errno = EIO;
        break;
    }
}
