/*
 * Puts the identity set and the text set through thousands of insertions, adding nearly every item
 * twice in a row so that the first call must report added and the second present, and then checks
 * the count.
 */
#include "commands/id_set.h"

#include <string>

#include <gtest/gtest.h>

#include "commands/text_set.h"

namespace {

// Identities of several devices, inodes close together and far apart, through the sets' growth:
// each is added once and found, and no other is.
TEST(IdSet, KeepsEachIdentityOnceThroughItsGrowth)
{
    id_set set;
    for (std::uint64_t device : {2049u, 7u, 0u}) {
        for (std::uint64_t node = 1; node <= 5000; ++node) {
            // Multiples of 3 stay small, while other numbers fill both 32-bit halves: 1 becomes
            // 0x100000001, so the high half of a slot is tested too.
            file_id id{device, node * (node % 3 == 0 ? 1 : 0x100000001u)};
            EXPECT_EQ(id_set_add(set, id), set_add::added);
            EXPECT_EQ(id_set_add(set, id), set_add::present);
        }
    }
    EXPECT_EQ(set.count, 15000u);
    EXPECT_TRUE(id_set_has(set, file_id{7, 3}));
    EXPECT_TRUE(id_set_has(set, file_id{0, 0x100000001u}));
    // 15003 is a multiple of 3 past 5000, so no insertion made it.
    EXPECT_FALSE(id_set_has(set, file_id{7, 5001 * 3}));
    EXPECT_FALSE(id_set_has(set, file_id{8, 3}));
    id_set_free(set);
    EXPECT_FALSE(id_set_has(set, file_id{7, 3}));
}

TEST(TextSet, KeepsEachStringOnceWhateverItsBytes)
{
    text_set set;
    for (int i = 0; i < 3000; ++i) {
        // Up to six NULs come first, so a length measured to the first NUL would make most of
        // these texts look empty.
        std::string text = std::string(static_cast<std::size_t>(i % 7), '\0') + std::to_string(i);
        EXPECT_EQ(text_set_add(set, text.data(), text.size()), set_add::added) << i;
        EXPECT_EQ(text_set_add(set, text.data(), text.size()), set_add::present) << i;
    }
    std::string long_text(200000, 'x');
    EXPECT_EQ(text_set_add(set, long_text.data(), long_text.size()), set_add::added);
    EXPECT_EQ(text_set_add(set, "", 0), set_add::added);
    EXPECT_EQ(text_set_add(set, "", 0), set_add::present);
    EXPECT_EQ(set.count, 3002u);
    text_set_free(set);
}

} // namespace
