#include "spool/fs.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spool/paths.h"
#include "spool/walk.h"
#include "testing/temp_spool.h"

namespace {

// Reads from the stream's current position to its end and leaves it open for the caller. The
// 7-byte block makes longer content take several reads.
std::string read_all(std::FILE* in)
{
    std::string all;
    char block[7];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        all.append(block, n);
    return all;
}

// Output files are written in text mode, each LF as CR LF, and replace the old file when put in
// place.
TEST(FsWin32, OutputFilesAreTextWithCrlfAndReplaceTheOldOne)
{
    temp_spool spool;
    spool.write_file("tmp/active", "old\n");
    out_file out;
    ASSERT_TRUE(fs_out_open(out, paths.active));
    fs_out_text(out, "g 00003 00001 y\nh 00000 00001 y\n");
    ASSERT_TRUE(fs_out_close(out));
    EXPECT_EQ(read_bytes(paths.active), "old\n");
    ASSERT_TRUE(fs_out_place(out));
    EXPECT_EQ(read_bytes(paths.active), "g 00003 00001 y\r\nh 00000 00001 y\r\n");
    EXPECT_EQ(snapshot_tree(spool.tmp_dir()).size(), 1u);
}

TEST(FsWin32, TextReadsTakeCrlfAsLfAndBytesReadsChangeNothing)
{
    // The literal is split after \x1a because the a and f of "after" are hex digits and would join
    // the escape. The explicit length carries the string past its NUL.
    const std::string bytes = std::string("a\r\nb\n\rc\x1a"
                                          "after\n\0end",
                                          17);
    temp_spool spool;
    spool.write_file("f", bytes);
    file_ptr text = fs_open_read(spool.root + "/f");
    ASSERT_TRUE(text);
    // Text mode ends at the 0x1a byte, and a CR that follows an LF stays as it is.
    EXPECT_EQ(read_all(text.get()), "a\nb\n\rc");
    file_ptr raw = fs_open_bytes(spool.root + "/f");
    ASSERT_TRUE(raw);
    EXPECT_EQ(read_all(raw.get()), bytes);

    errno = 0;
    EXPECT_FALSE(fs_open_read(spool.root + "/tmp"));
    EXPECT_EQ(errno, EISDIR);
    errno = 0;
    EXPECT_FALSE(fs_open_bytes(spool.root + "/none"));
    EXPECT_EQ(errno, ENOENT);
}

// A line read in text mode keeps its first line_limit bytes and nothing from a NUL on, and its
// CR LF still reads as one LF, however long the line ran.
TEST(FsWin32, LinesAreCutAtTheBoundAndAtANul)
{
    temp_spool spool;
    const std::string line = std::string(line_limit + 5000, 'x');
    spool.write_file("f", line + "\r\n" + std::string("ab\0cd\r\n", 7) + "last");
    file_ptr in = fs_open_read(spool.root + "/f");
    ASSERT_TRUE(in);
    std::vector<std::string> lines;
    std::string got;
    pointer_reader reader;
    reader.in = in.get();
    while (read_pointer_line(reader, got))
        lines.push_back(got);
    // The last line gets no LF because the file has none there.
    EXPECT_EQ(lines, (std::vector<std::string>{line.substr(0, line_limit) + "\n", "ab\n", "last"}));
}

std::vector<std::string> groups_seen;

void note_group(group_rec& rec)
{
    groups_seen.push_back(rec.name + "|" + rec.path);
}

TEST(FsWin32, PointerLinesEndWithCrlfOrLf)
{
    temp_spool spool;
    spool.write_pointer("a /x\r\nb \\y\\z\nc C:/w\\v\\\r\nlast /q");
    // The vector outlives a test run, so a repeated run would otherwise add to the old entries.
    groups_seen.clear();
    group_rec rec;
    walk_groups(rec, note_group);
    EXPECT_EQ(groups_seen,
              (std::vector<std::string>{"a|/x", "b|\\y\\z", "c|C:/w\\v\\", "last|/q"}));
}

} // namespace
