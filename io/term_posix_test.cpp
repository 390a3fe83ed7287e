// The POSIX terminal's line ends: a line ends at LF alone.
#include "io/term.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/stdin_file.h"

namespace {

TEST(TermPosix, ACrBeforeTheLfIsPartOfTheLine)
{
    stdin_file input("abc\r\nd\re\n");
    std::string line;
    ASSERT_EQ(term_read_line(line, 8), line_read::got);
    EXPECT_EQ(line, "abc\r");
    ASSERT_EQ(term_read_line(line, 8), line_read::got);
    EXPECT_EQ(line, "d\re");
}

} // namespace
