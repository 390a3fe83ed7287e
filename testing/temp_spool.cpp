#include "testing/temp_spool.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "spool/paths.h"

namespace fs = std::filesystem;

std::string make_scratch_dir(const std::string& prefix)
{
    std::error_code ec;
    fs::create_directories(SPINDREL_SCRATCH, ec);
    std::string pattern = std::string(SPINDREL_SCRATCH) + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp " << pattern;
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

void remove_tree(const std::string& path)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

temp_spool::temp_spool() : root(make_scratch_dir("spool"))
{
    fs::create_directories(root + "/spool/news");
    fs::create_directories(root + "/tmp");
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
    fs::create_directories(dir, ec);
    EXPECT_FALSE(ec) << dir;
    return dir;
}

void temp_spool::write_file(const std::string& rel_to_root, const std::string& bytes,
                            std::int64_t mtime)
{
    std::string path = root + "/" + rel_to_root;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream(path, std::ios::binary) << bytes;
    struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void temp_spool::add_article(const std::string& dir, const std::string& name,
                             const std::string& bytes, std::int64_t mtime)
{
    write_file("spool/" + dir + "/" + name, bytes, mtime);
}

void temp_spool::write_pointer(const std::string& text)
{
    std::ofstream(root + "/spool/news/pointer", std::ios::binary) << text;
}

void temp_spool::set_owner(const std::string& rel_to_root, unsigned uid)
{
    std::string path = root + "/" + rel_to_root;
    EXPECT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

std::map<std::string, std::string> temp_spool::snapshot() const
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(spool_dir(), ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        std::ostringstream what;
        what << std::oct << st.st_mode << std::dec << ' ' << st.st_mtim.tv_sec << '.'
             << st.st_mtim.tv_nsec << ' ';
        if (S_ISREG(st.st_mode))
            what << read_file(it->path());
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
