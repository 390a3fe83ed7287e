// The Windows terminal's line ends from a file or a pipe: CR LF ends a line as LF does; a CR
// inside the line is a byte like any other, also when the line's bound cuts it right after.
#include "io/term.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/stdin_file.h"

namespace {

TEST(TermWin32, CrLfEndsALineAsLfDoes)
{
    stdin_file input("abc\r\nd\re\r\nabc\rd\r\nfour\r\nfive!\r\nlf\n\r\n");
    const char* want[] = {"abc", "d\re", "abc\r", "four", "five", "lf", ""};
    for (const char* w : want) {
        std::string line;
        ASSERT_EQ(term_read_line(line, 4), line_read::got) << w;
        EXPECT_EQ(line, w);
    }
    std::string line = "kept";
    EXPECT_EQ(term_read_line(line, 4), line_read::ended);
    EXPECT_EQ(line, "kept");
}

} // namespace
