// Paths as the program keeps them, in UTF-8, to and from the standard library's paths and the
// host's UTF-16 names (which only Windows tests need).
#pragma once

#include <filesystem>
#include <string>

// The standard library's path for a UTF-8 path.
inline std::filesystem::path u8(const std::string& path)
{
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// A standard library's path in UTF-8.
inline std::string narrow(const std::filesystem::path& path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A UTF-8 path in UTF-16, as the host's wide calls take it.
inline std::wstring wide(const std::string& path)
{
    return u8(path).wstring();
}
