/*
 * Checks the group walk from its parts up to the whole: splitting a line and parsing a number from
 * literal tables, cutting lines out of a block-buffered file, then walking a pointer file in a
 * temporary spool. The walks expected to succeed log their visits in one shared vector, which
 * those tests clear first and compare afterwards. Failures to open the pointer file are checked as
 * process exits, by status and message.
 */
#include "spool/walk.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_spool.h"

namespace {

TEST(SplitPointerLine, TakesNameOneSeparatorAndPath)
{
    struct row {
        std::string line, name, path;
    };
    // The NUL row gives its length, 12, because a string built from the bare literal would stop at
    // the NUL.
    const row rows[] = {
        {"alt.test /spool/news/alt/test\n", "alt.test", "/spool/news/alt/test"},
        {"crlf.group /g\r\n", "crlf.group", "/g"}, // the carriage return is whitespace
        {"tabbed\t/g\n", "tabbed", "/g"},
        {"only.a.name\n", "only.a.name", ""},
        {"no.line.end", "no.line.end", ""},
        {"two.blanks  /g\n", "two.blanks", ""}, // the second blank ends an empty path
        {"extra /g trailing words\n", "extra", "/g"},
        {" /g\n", "", "/g"},
        {"\n", "", ""},
        {std::string("nul /g\0tail\n", 12), "nul", "/g"},
    };
    for (const row& r : rows) {
        // Non-empty starting values show that both strings are replaced even where the expected
        // result is empty.
        std::string name = "old", path = "old";
        split_pointer_line(r.line.data(), r.line.size(), name, path);
        EXPECT_EQ(name, r.name) << r.line;
        EXPECT_EQ(path, r.path) << r.line;
    }
}

TEST(SplitPointerLine, KeepsLongLinesWhole)
{
    std::string name(300, 'n'), path = "/" + std::string(5000, 'p');
    std::string line = name + " " + path + "\n";
    std::string got_name, got_path;
    split_pointer_line(line.data(), line.size(), got_name, got_path);
    EXPECT_EQ(got_name, name);
    EXPECT_EQ(got_path, path);
}

TEST(ArticleNumber, ParsesLikeADecimalNumber)
{
    struct row {
        const char* name;
        std::uint32_t n;
    };
    // 4294967301 is 2^32 + 5, so a parser that merely truncated to 32 bits would return 5 for it.
    const row rows[] = {
        {"123", 123},
        {"0042", 42},
        {"abc", 0},
        {"12abc", 12},
        {"70000", 70000},
        {"4294967295", 4294967295u},
        {"00000000000000004294967295", 4294967295u},
        {" \t7", 7},
        {"+8", 8},
        {"", 0},
        {".5", 0},
        {"+", 0},
        // No article has a negative number or one beyond 32 bits: such a name counts as 0.
        {"-1", 0},
        {"-3", 0},
        {"-0", 0},
        {" -42abc", 0},
        {"4294967296", 0},
        {"4294967301", 0},
        {"99999999999999999999999", 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(article_number(r.name), r.n) << '"' << r.name << '"';
}

// A group_visitor is a plain function pointer and can capture nothing, so the visits are gathered
// at namespace scope.
std::vector<std::string> seen;

void note_group(group_rec& rec)
{
    seen.push_back(rec.name + "|" + rec.path);
}

// The pointer file is read a block at a time: lines that run across a block's end, or over many
// blocks, read as they would byte by byte.
TEST(ReadPointerLine, LinesAcrossBlocksReadAsByteByByte)
{
    const std::size_t block = sizeof(pointer_reader{}.block);
    std::string text;
    // With 16384-byte blocks the loop ends at 16386 bytes: its last line, "g1943 /d", starts at
    // offset 16377 and so crosses the first block's end.
    for (int i = 0; text.size() < block - 3; ++i) {
        text += 'g';
        text += std::to_string(i);
        text += " /d\n";
    }
    std::vector<std::string> want;
    for (std::size_t from = 0, lf; (lf = text.find('\n', from)) != std::string::npos; from = lf + 1)
        want.push_back(text.substr(from, lf + 1 - from));
    // 40960 bytes, more than two whole blocks; 8192 are kept, and the discarded rest must not leak
    // into the next line.
    const std::string over(line_limit + 2 * block, 'x');
    const std::string at_bound(line_limit, 'y');
    const std::string nul_past_bound = std::string(line_limit + 10, 'z') + '\0' + "tail";
    const std::string lines[] = {"straddles.the.end /g", over, at_bound, std::string("ab\0cd", 5),
                                 nul_past_bound};
    for (const std::string& l : lines) {
        text += l + "\n";
        // Without a NUL, find gives npos, which min reduces to line_limit; substr then stops at
        // the end of a shorter line.
        std::string kept = l.substr(0, std::min(l.find('\0'), line_limit));
        want.push_back(kept + "\n");
    }
    text += "last";
    want.push_back("last");

    temp_spool spool;
    spool.write_pointer(text);
    std::FILE* in = std::fopen((spool.spool_dir() + "/news/pointer").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    pointer_reader reader;
    reader.in = in;
    std::vector<std::string> got;
    std::string line = "old";
    while (read_pointer_line(reader, line))
        got.push_back(line);
    // The reader returns false for a read error as well as at the end of the file; this tells them
    // apart.
    EXPECT_FALSE(std::ferror(in));
    std::fclose(in);
    EXPECT_EQ(got, want);
}

TEST(WalkGroups, VisitsEveryLineInOrder)
{
    temp_spool spool;
    std::string long_name(1000, 'x');
    // The repeated line must be visited twice, and "last" has neither separator nor line end, so
    // its path is empty. The directories need not exist, since note_group never walks articles.
    spool.write_pointer("a /one\nb /two\na /one\n" + long_name + " /long\nlast");
    seen.clear();
    group_rec rec;
    walk_groups(rec, note_group);
    EXPECT_EQ(seen, (std::vector<std::string>{"a|/one", "b|/two", "a|/one", long_name + "|/long",
                                              "last|"}));
}

TEST(WalkGroups, EmptyPointerFileVisitsNothing)
{
    temp_spool spool;
    spool.write_pointer("");
    seen.clear();
    group_rec rec;
    walk_groups(rec, note_group);
    EXPECT_TRUE(seen.empty());
}

TEST(WalkGroupsDeathTest, MissingPointerFileEndsWithStatusOne)
{
    temp_spool spool;
    group_rec rec;
    EXPECT_EXIT(walk_groups(rec, note_group), testing::ExitedWithCode(1),
                "^Can't open pointer file\\.: No such file or directory\n$");
}

TEST(WalkGroupsDeathTest, PointerFileThatIsADirectoryEndsWithStatusOne)
{
    temp_spool spool;
    // A directory in the file's place must be refused at opening, with that message, and not later
    // as a failed read.
    spool.add_group("news/pointer");
    group_rec rec;
    EXPECT_EXIT(walk_groups(rec, note_group), testing::ExitedWithCode(1),
                "^Can't open pointer file\\.: Is a directory\n$");
}

} // namespace
