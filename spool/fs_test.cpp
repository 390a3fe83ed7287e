#include "spool/fs.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "io/leftover.h"
#include "spool/paths.h"
#include "testing/temp_spool.h"
#include "testing/utf8.h"

namespace {

// The names in the fixture's tmp directory.
std::string tmp_names(const temp_spool& spool)
{
    std::string names;
    for (const auto& [path, facts] : snapshot_tree(spool.tmp_dir()))
        names.append(path, spool.tmp_dir().size() + 1).append(" ");
    return names;
}

// The file at the path is always a whole one: the old one until the new one is put in place,
// and the old one still when the new one fails; the temporary never stays behind.
TEST(FsOut, TheOldFileStaysUntilTheNewOneIsPlacedWhole)
{
    temp_spool spool;
    spool.write_file("tmp/active", "old\n");
    out_file out;
    ASSERT_TRUE(fs_out_open(out, paths.active));
    fs_out_text(out, "new\n");
    EXPECT_EQ(read_file(paths.active), "old\n");
    EXPECT_EQ(tmp_names(spool).size(), std::string("active active.XXXXXX ").size());
    ASSERT_TRUE(fs_out_close(out));
    EXPECT_EQ(read_file(paths.active), "old\n");
    ASSERT_TRUE(fs_out_place(out));
    EXPECT_EQ(read_file(paths.active), "new\n");
    EXPECT_EQ(tmp_names(spool), "active ");

    // Given up half-way: the last good file stays.
    ASSERT_TRUE(fs_out_open(out, paths.active));
    fs_out_text(out, "cut\n");
    fs_out_discard(out);
    EXPECT_EQ(read_file(paths.active), "new\n");
    EXPECT_EQ(tmp_names(spool), "active ");

    // So it does when the program ends on the way, through the leftovers.
    ASSERT_TRUE(fs_out_open(out, paths.active));
    leftover_remove_all();
    fs_out_discard(out);
    EXPECT_EQ(tmp_names(spool), "active ");
}

// A directory at the path can never be replaced: refused at once, and left alone.
TEST(FsOut, ADirectoryAtThePathIsRefused)
{
    temp_spool spool;
    std::filesystem::create_directory(u8(paths.history));
    out_file out;
    errno = 0;
    EXPECT_FALSE(fs_out_open(out, paths.history));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(tmp_names(spool), "history ");
}

} // namespace
