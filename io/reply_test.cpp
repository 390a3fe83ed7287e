/*
 * Feeds the reply functions scripted input and checks what they return and echo.
 */
#include "io/reply.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/capture.h"
#include "testing/fake_term.h"

namespace {

TEST(ReadReply, EndOfInputKeepsTheOldReply)
{
    fake_term_script("");
    // Prefilled so that clearing it would show.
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
        // The two scripted keys are spent: -1 comes back and nothing is echoed.
        keys[2] = read_key(true);
    });
    EXPECT_EQ(keys[0], 'a');
    EXPECT_EQ(keys[1], 'b');
    EXPECT_EQ(keys[2], -1);
    EXPECT_EQ(screen.out, "a");
}

} // namespace
