#include "io/reply.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/capture.h"
#include "testing/fake_term.h"

namespace {

TEST(ReadReply, TakesOneWholeLineAtATime)
{
    const std::string long_line(reply_limit, 'p');
    fake_term_script("first\n" + long_line + "\n\nlast words");
    std::string reply = "old";
    std::string got[4];
    capture([&] {
        for (std::string& g : got) {
            read_reply(reply);
            g = reply;
        }
    });
    // The longest line a reply keeps arrives whole and nothing of it leaks into the next read.
    EXPECT_EQ(got[0], "first");
    EXPECT_EQ(got[1], long_line);
    EXPECT_EQ(got[2], "");
    EXPECT_EQ(got[3], "last words");
}

TEST(ReadReply, EndOfInputKeepsTheOldReply)
{
    fake_term_script("");
    std::string reply = "kept";
    capture([&] { read_reply(reply); });
    EXPECT_EQ(reply, "kept");
}

TEST(ReadKey, EchoesOnlyWhenAsked)
{
    fake_term_script("ab");
    int keys[3];
    screen_text screen = capture([&] {
        keys[0] = read_key(true);
        keys[1] = read_key(false);
        keys[2] = read_key(true);
    });
    EXPECT_EQ(keys[0], 'a');
    EXPECT_EQ(keys[1], 'b');
    EXPECT_EQ(keys[2], -1);
    EXPECT_EQ(screen.out, "a");
}

} // namespace
