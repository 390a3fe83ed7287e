// The host's own terminal code (io/term_posix.cpp, io/term_win32.cpp) on standard input from a
// file, as the program reads keys and typed lines when its input is not a terminal. This binary
// links the host's terminal where the unit tests have the fake one.
#include "io/term.h"

#include <string>

#include <gtest/gtest.h>

#include "io/reply.h"
#include "testing/capture.h"
#include "testing/stdin_file.h"

namespace {

TEST(TermReadLine, LinesAreCutAtTheBoundAndAtANulAndTheRestDropped)
{
    stdin_file input("first\n" + std::string(20, 'p') + "q\nab" + std::string(1, '\0') +
                     "cd\n12345678\n\nlast");
    const char* want[] = {"first", "pppppppp", "ab", "12345678", "", "last"};
    for (const char* w : want) {
        std::string line = "old";
        ASSERT_EQ(term_read_line(line, 8), line_read::got) << w;
        EXPECT_EQ(line, w);
    }
    // The end of input leaves the line alone, and a file's end is final.
    for (int i = 0; i < 2; ++i) {
        std::string line = "kept";
        EXPECT_EQ(term_read_line(line, 8), line_read::ended);
        EXPECT_EQ(line, "kept");
    }
}

TEST(TermReadLine, EmptyInputEndsAtOnce)
{
    stdin_file input("");
    std::string line = "kept";
    EXPECT_EQ(term_read_line(line, 8), line_read::ended);
    EXPECT_EQ(line, "kept");
}

// Keys from a file are its bytes, every one of them a key, then the end of input.
TEST(TermWaitKey, KeysFromAFileAreItsBytes)
{
    stdin_file input(std::string("a\n\x1a\xff") + std::string(1, '\0'));
    for (int want : {int{'a'}, int{'\n'}, 0x1a, 0xff, 0, -1, -1})
        EXPECT_EQ(term_wait_key(), want);
}

TEST(ReadReply, TakesOneWholeLineAtATime)
{
    const std::string long_line(reply_limit, 'p');
    stdin_file input("first\n" + long_line + "\n" + long_line + "too long\n\nlast words");
    std::string reply = "old";
    std::string got[5];
    capture([&] {
        for (std::string& g : got) {
            read_reply(reply);
            g = reply;
        }
    });
    // The longest line a reply keeps arrives whole, a longer one is cut at that length, and
    // nothing of either leaks into the next read.
    EXPECT_EQ(got[0], "first");
    EXPECT_EQ(got[1], long_line);
    EXPECT_EQ(got[2], long_line);
    EXPECT_EQ(got[3], "");
    EXPECT_EQ(got[4], "last words");
    capture([&] { read_reply(reply); });
    EXPECT_EQ(reply, "last words");
}

} // namespace
