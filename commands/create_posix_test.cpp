/*
 * Runs cmd_create with symbolic links standing at both of its output paths. Each link must give
 * way to a new file, and the file they point to must keep its contents.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/paths.h"
#include "testing/capture.h"
#include "testing/fake_term.h"
#include "testing/temp_spool.h"

namespace {

// Symlinks planted where the outputs go (wine makes none).
TEST(CmdCreate, PlantedLinksAreReplacedNotFollowed)
{
    temp_spool spool;
    // The group's directory is not created, so its active line gets the marks of an empty group,
    // 00000 and 00001.
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    spool.write_file("victim", "keep me\n");
    std::error_code ec;
    std::filesystem::create_symlink(spool.root + "/victim", paths.new_pointer, ec);
    std::filesystem::create_symlink(spool.root + "/victim", paths.active, ec);
    ASSERT_FALSE(ec);
    fake_term_script("new\n/p\nn\n");
    group_rec rec;
    std::string reply;
    screen_text screen = capture([&] { cmd_create(rec, reply); });
    EXPECT_EQ(screen.err, "");
    EXPECT_EQ(read_file(spool.root + "/victim"), "keep me\n");
    // Reading the path would follow a link, so the link itself is tested for here.
    EXPECT_FALSE(std::filesystem::is_symlink(paths.new_pointer));
    EXPECT_FALSE(std::filesystem::is_symlink(paths.active));
    EXPECT_EQ(read_file(paths.new_pointer), "g " + spool.host("news/g") + "\nnew /p\n");
    EXPECT_EQ(read_file(paths.active), "g 00000 00001 y\nnew 00000 00001 y\n");
}

} // namespace
