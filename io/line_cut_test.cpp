#include "io/line_cut.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Cuts `line` (without its LF) by the rule, with or without the CR LF handling on top.
std::string cut_of(const std::string& line, std::size_t limit, bool crlf)
{
    std::string kept;
    line_cut cut{.limit = limit};
    for (char c : line)
        line_cut_take(cut, kept, c);
    if (crlf)
        line_cut_end_crlf(cut, kept);
    return kept;
}

TEST(LineCut, KeepsTheFirstBytesAndNothingFromANulOn)
{
    struct row {
        std::string line;
        std::size_t limit;
        std::string plain; // what is kept
        std::string crlf;  // what is kept when the host ends lines in CR LF
    };
    const row rows[] = {
        {"", 4, "", ""},
        {"abc", 4, "abc", "abc"},
        {"abcd", 4, "abcd", "abcd"},
        {"abcdef", 4, "abcd", "abcd"},
        {std::string("ab\0cd", 5), 4, "ab", "ab"},
        {std::string("\0abc", 4), 4, "", ""},
        {"abc\r", 4, "abc\r", "abc"},   // the CR LF line end at the bound
        {"abcd\r", 4, "abcd", "abcd"},  // the CR falls past the bound
        {"ab\rx", 4, "ab\rx", "ab\rx"}, // a CR inside the line stays
        {"ab\rxyz", 3, "ab\r", "ab\r"}, // a CR kept last in a line cut short stays
        {std::string("a\r\0", 3), 4, "a\r", "a\r"},
        {"\r", 4, "\r", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(cut_of(r.line, r.limit, false), r.plain) << r.line.size() << " " << r.limit;
        EXPECT_EQ(cut_of(r.line, r.limit, true), r.crlf) << r.line.size() << " " << r.limit;
        // Taken as two runs split anywhere (an empty run included), the line keeps the same, and
        // the CR rule, which looks at whether the cut still keeps, sees the same.
        for (std::size_t at = 0; at <= r.line.size(); ++at) {
            for (bool crlf : {false, true}) {
                std::string kept;
                line_cut cut{.limit = r.limit};
                line_cut_take_run(cut, kept, r.line.data(), at);
                line_cut_take_run(cut, kept, r.line.data() + at, r.line.size() - at);
                if (crlf)
                    line_cut_end_crlf(cut, kept);
                EXPECT_EQ(kept, crlf ? r.crlf : r.plain) << r.line.size() << " split " << at;
            }
        }
    }
}

} // namespace
