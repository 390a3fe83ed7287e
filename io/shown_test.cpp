#include "io/shown.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/fake_term.h"

namespace {

TEST(ShownName, ControlBytesShowAsQuestionMarksOnlyOnAScreen)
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
        {std::string("c\xc2\x9b") + "2J", "c??2J"}, // a C1 control in UTF-8
        {"c\xc2\x80\xc2\x9f", "c????"},
        {"gr\xc3\xbcn\xc2\xa0", "gr\xc3\xbcn\xc2\xa0"}, // letters and a no-break space stay
        {"end\xc2", "end\xc2"},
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

} // namespace
