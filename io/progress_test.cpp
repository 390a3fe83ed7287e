/*
 * Checks the progress line twice: as text for given figures, and as the exact bytes that drawing
 * and erasing send to a stream. Times are passed in as plain numbers, so nothing waits on a real
 * clock.
 */
#include "io/progress.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_spool.h"

namespace {

TEST(ProgressText, GivesGroupsArticlesRateAndTimeLeft)
{
    progress_line line;
    line.groups = 500;
    line.start = 100;
    // No time has passed, so the rate, which would divide by zero, is left out.
    EXPECT_EQ(progress_text(line, 100), "groups 0 of 500, 0 articles");
    line.groups_done = 125;
    line.articles = 250000;
    EXPECT_EQ(progress_text(line, 102),
              "groups 125 of 500, 250000 articles, 125000 a second, about 6 s left");
    EXPECT_EQ(progress_text(line, 150),
              "groups 125 of 500, 250000 articles, 5000 a second, about 2 min 30 s left");
    line.groups_done = 1;
    // 30 s for one group leaves 30 * 499 = 14970 s, which is 4 h 9 min 30 s; the seconds are
    // dropped.
    EXPECT_EQ(progress_text(line, 130),
              "groups 1 of 500, 250000 articles, 8333 a second, about 4 h 09 min left");
    line.groups_done = 500;
    EXPECT_EQ(progress_text(line, 102), "groups 500 of 500, 250000 articles, 125000 a second");
}

// Redrawn in place at most four times a second, a shorter line covering the longer one before
// it, and erased at the end without a line end.
TEST(ProgressDraw, RedrawsInPlaceAtMostFourTimesASecondAndErases)
{
    std::string dir = make_scratch_dir("progress");
    std::FILE* to = std::fopen((dir + "/err").c_str(), "wb");
    ASSERT_TRUE(to);
    progress_line line;
    line.groups = 20;
    line.groups_done = 10;
    line.articles = 123456;
    progress_draw(line, 1, to);
    line.articles = 123457;
    progress_draw(line, 1.1, to); // too soon: not drawn
    line.articles = 5;
    // 0.3 s after the last draw, so past the quarter second; 5 articles in 1.3 s round to 4 a
    // second.
    progress_draw(line, 1.3, to);
    // Drawing stored the addresses of `line` and `to` for progress_erase_shown; erasing forgets
    // the line before both go away.
    progress_erase(line, to);
    std::fclose(to);
    std::string first = "groups 10 of 20, 123456 articles, 123456 a second, about 1 s left";
    std::string second = "groups 10 of 20, 5 articles, 4 a second, about 1 s left";
    std::size_t pad = first.size() - second.size();
    EXPECT_EQ(read_bytes(dir + "/err"), "\r" + first + "\r" + second + std::string(pad, ' ') +
                                            std::string(pad, '\b') + "\r" +
                                            std::string(second.size(), ' ') + "\r");
    remove_tree(dir);
}

} // namespace
