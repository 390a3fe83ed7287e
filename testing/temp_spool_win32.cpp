#include "testing/temp_spool.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <windows.h>

#include <gtest/gtest.h>

#include "spool/paths.h"

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 here, as in the program.
fs::path u8(const std::string& path)
{
    return fs::path(std::u8string(path.begin(), path.end()));
}

std::string narrow(const fs::path& path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::wstring wide(const std::string& path)
{
    return u8(path).wstring();
}

void set_mtime(const std::string& path, std::int64_t mtime)
{
    HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    std::uint64_t units = static_cast<std::uint64_t>(mtime * 10000000 + 116444736000000000LL);
    FILETIME ft{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft)) << path;
    ::CloseHandle(h);
}

} // namespace

std::string make_scratch_dir(const std::string& prefix)
{
    static std::atomic<unsigned> count{0};
    std::error_code ec;
    fs::create_directories(SPINDREL_SCRATCH, ec);
    for (;;) {
        std::string dir = std::string(SPINDREL_SCRATCH) + "/" + prefix + "-" +
                          std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++count);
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

temp_spool::temp_spool() : root(make_scratch_dir("spool"))
{
    fs::create_directories(u8(root + "/spool/news"));
    fs::create_directories(u8(root + "/tmp"));
    paths.pointer = root + "/spool/news/pointer";
    paths.active = root + "/tmp/active";
    paths.history = root + "/tmp/history";
    paths.new_pointer = root + "/tmp/pointer";
}

temp_spool::~temp_spool()
{
    paths = fixed_paths{};
    remove_tree(root);
}

std::string temp_spool::add_group(const std::string& rel)
{
    std::string dir = host(rel);
    std::error_code ec;
    fs::create_directories(u8(dir), ec);
    EXPECT_FALSE(ec) << dir;
    return dir;
}

void temp_spool::write_file(const std::string& rel_to_root, const std::string& bytes,
                            std::int64_t mtime)
{
    std::string path = root + "/" + rel_to_root;
    std::error_code ec;
    fs::create_directories(u8(path).parent_path(), ec);
    std::ofstream(u8(path), std::ios::binary) << bytes;
    set_mtime(path, mtime);
}

void temp_spool::add_article(const std::string& dir, const std::string& name,
                             const std::string& bytes, std::int64_t mtime)
{
    write_file("spool/" + dir + "/" + name, bytes, mtime);
}

void temp_spool::write_pointer(const std::string& text)
{
    std::ofstream(u8(root + "/spool/news/pointer"), std::ios::binary) << text;
}

void temp_spool::set_owner(const std::string& rel_to_root, unsigned)
{
    ADD_FAILURE() << "no owners to give on this host: " << rel_to_root;
}

std::map<std::string, std::string> temp_spool::snapshot() const
{
    return snapshot_tree(spool_dir());
}

std::map<std::string, std::string> snapshot_tree(const std::string& dir)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(u8(dir), ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::ostringstream what;
        std::error_code time_ec;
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
