/*
 * Creates, alters, records and removes real files for tests through POSIX calls and
 * std::filesystem. A failed mkdtemp, utimensat or lchown is recorded as a test failure and the
 * code carries on, while the directory walks and the removal drop their errors. A snapshot takes
 * file contents through read_file, so a changed byte shows up as well as changed metadata.
 */
#include "testing/temp_spool.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

std::string make_scratch_dir(const std::string& prefix)
{
    std::error_code ec;
    fs::create_directories(SPINDREL_SCRATCH, ec);
    // mkdtemp replaces the X's in place and makes the directory with mode 0700; the chmod then
    // lets other users enter it.
    std::string pattern = std::string(SPINDREL_SCRATCH) + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp " << pattern;
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

void remove_tree(const std::string& path)
{
    // Only directories need opening up to be emptied; a symlink is never followed, so that a
    // fixture's link to a host file cannot change that file.
    std::error_code ec;
    // The walk yields a directory before descending into it, so the chmod comes in time for its
    // contents to be listed.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
            ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path, ec);
}

void set_mtime(const std::string& path, std::int64_t mtime)
{
    struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void temp_spool::set_owner(const std::string& rel_to_root, unsigned uid)
{
    std::string path = root + "/" + rel_to_root;
    // The group gets the same number as the owner.
    EXPECT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

std::map<std::string, std::string> snapshot_tree(const std::string& dir)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::end(it); it.increment(ec)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        // A plain file's entry starts like "100644 0 1767323045.0 ": type and mode in octal,
        // owner, then seconds and unpadded nanoseconds.
        std::ostringstream what;
        what << std::oct << st.st_mode << std::dec << ' ' << st.st_uid << ' ' << st.st_mtim.tv_sec
             << '.' << st.st_mtim.tv_nsec << ' ';
        std::error_code link_ec;
        if (S_ISREG(st.st_mode) && st.st_size > 0)
            what << read_file(it->path());
        else if (S_ISLNK(st.st_mode))
            what << "-> " << fs::read_symlink(it->path(), link_ec).string();
        files[it->path().string()] = what.str();
    }
    return files;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
