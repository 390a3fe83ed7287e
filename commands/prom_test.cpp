#include "commands/prom.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string text_of(prom_text& text)
{
    std::string out(text.bytes ? text.bytes : "", text.size);
    prom_free(text);
    return out;
}

// A group's labels keep every byte of its name: valid UTF-8 as it is but for the three escapes,
// and beside a name that is not valid UTF-8, all its bytes in hexadecimal.
TEST(PromGroupLabels, EscapeWhatTheFormatAsksAndKeepEveryByte)
{
    const struct {
        std::string name;
        std::string labels;
    } cases[] = {
        {"alt.test", R"({group="alt.test"})"},
        {"", R"({group=""})"},
        {"de.gr\xc3\xbcn", "{group=\"de.gr\xc3\xbcn\"}"},
        {"q\"b\\s\nx", R"({group="q\"b\\s\nx"})"},
        {"c\x01\x1b[2J\x7f\xc2\x9b\t\r", "{group=\"c\x01\x1b[2J\x7f\xc2\x9b\t\r\"}"},
        {"a\xff", "{group=\"a\xef\xbf\xbd\",group_hex=\"61ff\"}"},
        {"\xe2\x82", "{group=\"\xef\xbf\xbd\xef\xbf\xbd\",group_hex=\"e282\"}"},
        {"\xed\xa0\x80", // a surrogate
         "{group=\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",group_hex=\"eda080\"}"},
    };
    for (const auto& c : cases) {
        prom_text text;
        prom_group_labels(text, c.name);
        EXPECT_EQ(text_of(text), c.labels) << c.name;
    }
}

// The groups' figures come out family by family, each group once, a figure it lacks left out.
TEST(PromGroups, WriteEachFamilyWholeAndEachGroupOnce)
{
    static const prom_figure figures[] = {{"spindrel_a", "A."}, {"spindrel_b", "B."}};
    prom_groups groups;
    groups.figures = 2;
    const std::uint64_t one[] = {1, 2}, two[] = {3, 4}, again[] = {5, 6};
    EXPECT_TRUE(prom_groups_add(groups, "g.one", one, 3));
    EXPECT_TRUE(prom_groups_add(groups, "g\xff", two, 1));
    EXPECT_TRUE(prom_groups_add(groups, "g.one", again, 3));
    prom_text text;
    prom_groups_write(groups, figures, text);
    EXPECT_EQ(text_of(text), "# HELP spindrel_a A.\n# TYPE spindrel_a gauge\n"
                             "spindrel_a{group=\"g.one\"} 1\n"
                             "spindrel_a{group=\"g\xef\xbf\xbd\",group_hex=\"67ff\"} 3\n"
                             "# HELP spindrel_b B.\n# TYPE spindrel_b gauge\n"
                             "spindrel_b{group=\"g.one\"} 2\n");
}

} // namespace
