/*
 * Makes, stamps, records and removes scratch trees on Windows, turning UTF-8 paths into native
 * ones with u8 and wide and back with narrow. A snapshot entry holds the last-write time and, for
 * a regular file, its text, but no mode or owner. A test that calls set_owner fails here.
 */
#include "testing/temp_spool.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <windows.h>

#include <gtest/gtest.h>

#include "testing/utf8.h"

namespace fs = std::filesystem;

std::string make_scratch_dir(const std::string& prefix)
{
    // The process id keeps processes apart and the counter keeps calls apart, across threads too:
    // process 4120 gets spool-4120-1, then spool-4120-2.
    static std::atomic<unsigned> count{0};
    std::error_code ec;
    fs::create_directories(SPINDREL_SCRATCH, ec);
    for (;;) {
        std::string dir = std::string(SPINDREL_SCRATCH) + "/" + prefix + "-" +
                          std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++count);
        // False without an error means that the directory already exists, so the loop goes on to
        // the next number; a real error ends it.
        if (fs::create_directory(u8(dir), ec))
            return dir;
        if (ec) {
            ADD_FAILURE() << "create " << dir << ": " << ec.message();
            return dir;
        }
    }
}

void remove_tree(const std::string& path)
{
    std::error_code ec;
    fs::remove_all(u8(path), ec);
}

void set_mtime(const std::string& path, std::int64_t mtime)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what allows a directory to be opened as well as a file.
    HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A failed ASSERT returns from the function, so the calls below have a valid handle.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    // File times count units of 100 ns from 1601, ten million to the second; an mtime of 0 gives
    // 116444736000000000, the start of 1970.
    std::uint64_t units = static_cast<std::uint64_t>(mtime * 10000000 + 116444736000000000LL);
    FILETIME ft{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft)) << path;
    ::CloseHandle(h);
}

void temp_spool::set_owner(const std::string& rel_to_root, unsigned)
{
    ADD_FAILURE() << "no owners to give on this host: " << rel_to_root;
}

std::map<std::string, std::string> snapshot_tree(const std::string& dir)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(u8(dir), ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::ostringstream what;
        std::error_code time_ec;
        // The count is in the file clock's own units and epoch, good for comparing snapshots but
        // not for reading as a date.
        what << it->last_write_time(time_ec).time_since_epoch().count() << ' ';
        if (it->is_regular_file(time_ec))
            what << read_file(narrow(it->path()));
        files[narrow(it->path())] = what.str();
    }
    return files;
}

std::string read_file(const std::string& path)
{
    // Text mode, as the host reads its text files: a CR LF line end comes back as LF.
    std::ifstream in(u8(path));
    if (!in)
        return "<missing>";
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
