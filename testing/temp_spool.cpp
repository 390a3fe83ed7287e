/*
 * Builds a scratch spool and points the global `paths` at it until the destructor runs. The
 * constructor makes spool/news because write_pointer creates no directories, while write_file,
 * which add_article goes through, makes the parents it needs.
 */
#include "testing/temp_spool.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "spool/paths.h"
#include "testing/utf8.h"

namespace fs = std::filesystem;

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
    // These are the defaults of fixed_paths, not the values found by the constructor, so the
    // lifetimes of two spools must not overlap.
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
    // The unnamed stream closes at the end of this statement, so the last write is over before
    // set_mtime stamps the file.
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

std::map<std::string, std::string> temp_spool::snapshot() const
{
    // Covers the spool directory only; files under tmp may change without showing here.
    return snapshot_tree(spool_dir());
}

std::string read_bytes(const std::string& path)
{
    std::ifstream in(u8(path), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
