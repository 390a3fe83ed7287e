#include "io/shown.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/fake_term.h"

namespace {

TEST(ShownName, WhatIsNotAPrintableCharacterShowsAsQuestionMarksOnlyOnAScreen)
{
    struct row {
        std::string name, on_screen;
    };
    const row rows[] = {
        {"comp.lang.c", "comp.lang.c"},
        {"", ""},
        {"t\x1b]0;x\x07", "t?]0;x?"},
        {"\x1b[2J", "?[2J"},
        {std::string("a\x01\x1f\x7f") + "b", "a???b"},
        // A CSI as one byte, as terminals that take 8-bit controls read it, and in UTF-8.
        {std::string("\x9b") + "2J", "?2J"},
        {std::string("c\xc2\x9b") + "2J", "c?2J"},
        {"c\xc2\x80\xc2\x9f", "c??"},
        // Letters, a no-break space, a wide character, a combining accent and an emoji stay.
        {"gr\xc3\xbcn\xc2\xa0", "gr\xc3\xbcn\xc2\xa0"},
        {"\xe6\x97\xa5\x65\xcc\x81\xf0\x9f\x98\x80", "\xe6\x97\xa5\x65\xcc\x81\xf0\x9f\x98\x80"},
        // Bytes that are not part of a well-formed character: one mark each.
        {"a\x80\xbf.\xff\xfe", "a??.??"},
        {"\xc0\x9b\xc1\xbf", "????"},           // overlong forms of a CSI and of DEL
        {"\xe0\x82\x9b", "???"},                // an overlong three-byte CSI
        {"\xf0\x80\x82\x9b", "????"},           // and four
        {"\xed\xa0\x80\xed\xbf\xbf", "??????"}, // surrogates
        {"\xf4\x90\x80\x80\xf5\x80", "??????"}, // beyond U+10FFFF
        {"end\xc2", "end?"},                    // cut short
        {"end\xe2\x82", "end??"},
        {"\xe2\x82z", "??z"},
        // Non-characters: one mark each, the largest code point included.
        {"\xef\xb7\x90\xef\xbf\xbe\xef\xbf\xbf\xf4\x8f\xbf\xbf", "????"},
        {"\xef\xbf\xbd", "\xef\xbf\xbd"}, // the replacement character is one
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fake_term.screen = true;
        EXPECT_EQ(std::string(shown_name(r.name.c_str())), r.on_screen);
        fake_term.screen = false;
        const char* piped = shown_name(r.name.c_str());
        EXPECT_EQ(piped, r.name.c_str()); // the very bytes, not a copy
    }
}

// The field that "%-*s" needs for a name to fill so many columns: on a screen the columns it is
// seen to take, through a pipe its bytes.
TEST(ShownField, CountsColumnsOnAScreenAndBytesThroughAPipe)
{
    struct row {
        std::string shown;
        int field;
    };
    const row rows[] = {
        {"comp.lang.c", 53},
        {"c?2J?", 53},
        {"", 53},
        {std::string(60, 'n'), 53},               // longer than the field: printed whole
        {"gr\xc3\xbcn", 54},                      // one letter in two bytes
        {"\xe6\x97\xa5\xe6\x9c\xac", 53 + 6 - 4}, // two wide characters, two columns each
        {"e\xcc\x81", 53 + 3 - 1},                // a combining accent takes no column
        {"\xf0\x9f\x98\x80", 53 + 4 - 2},         // an emoji takes two
        {"\xf0\xa0\x80\x80", 53 + 4 - 2},         // so does a character of plane 2
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shown);
        fake_term.screen = true;
        EXPECT_EQ(shown_field(r.shown.c_str(), 53), r.field);
        fake_term.screen = false;
        EXPECT_EQ(shown_field(r.shown.c_str(), 53), 53);
    }
}

} // namespace
