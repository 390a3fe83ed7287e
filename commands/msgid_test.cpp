#include "commands/msgid.h"
#include "testing/msgid_find.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct msgid_case {
    const char* what;
    std::string bytes;
    bool found;
    std::string id;
};

const msgid_case cases[] = {
    {"plain header", "Path: a!b\nMessage-ID: <1@x.org>\nSubject: s\n\nbody\n", true, "<1@x.org>"},
    {"lower case", "message-id: <2@x>\n", true, "<2@x>"},
    {"upper case", "MESSAGE-ID: <3@x>\n", true, "<3@x>"},
    {"mixed case", "mEsSaGe-iD: <4@x>\n", true, "<4@x>"},
    {"no blank after the colon", "Message-ID:<5@x>\n", false, ""},
    {"tab after the colon", "Message-ID:\t<6@x>\n", false, ""},
    {"blank before the name", " Message-ID: <7@x>\n", false, ""},
    {"line too short to match", "Message-ID:\n", false, ""},
    {"name broken by a line end", "Message-\nID: <8@x>\n", false, ""},
    {"only letters fold: CR is not a hyphen", "Message\rID: <9@x>\n", false, ""},
    {"only letters fold: NUL is not a blank", "Message-ID:\0<10@x>\n"s, false, ""},
    {"underscore is not a hyphen", "Message_ID: <11@x>\n", false, ""},
    {"a near miss, then the header", "Message-IX: <no>\nMessage-ID: <12@x>\n", true, "<12@x>"},
    {"body line when no header came before", "Subject: s\n\nMessage-ID: <13@x> quoted\n", true,
     "<13@x>"},
    {"only the first matching line counts", "Message-ID: <14@x>\nMessage-ID: <other>\n", true,
     "<14@x>"},
    {"text after > is kept up to whitespace", "Message-ID: <15@x>junk more\n", true, "<15@x>junk"},
    {"text before < is left out", "Message-ID: see <16@x>\n", true, "<16@x>"},
    {"identifier at the end of the file", "Message-ID: <17@x>", true, "<17@x>"},
    {"CR LF line end", "Message-ID: <18@x>\r\nSubject: s\r\n", true, "<18@x>"},
    {"tab ends it", "Message-ID: <19@x>\tx\n", true, "<19@x>"},
    {"vertical tab ends it", "Message-ID: <20@x>\vx\n", true, "<20@x>"},
    {"form feed ends it", "Message-ID: <21@x>\fx\n", true, "<21@x>"},
    {"NUL ends it", "Message-ID: <22@\0x>\n"s, true, "<22@"},
    {"a lone < is an identifier", "Message-ID: < spaced >\n", true, "<"},
    {"matching line without <", "Message-ID: none\n", false, ""},
    {"matching line without < ends the search", "Message-ID: none\nMessage-ID: <23@x>\n", false,
     ""},
    {"NUL before the <", "Message-ID: x\0<24@x>\nMessage-ID: <25@x>\n"s, false, ""},
    {"NUL early in a line", "\0Message-ID: <26@x>\nMessage-ID: <27@x>\n"s, true, "<27@x>"},
    {"the middle of a long line is not a line start",
     std::string(255, 'x') + "Message-ID: <28@x>\nSubject: s\n", false, ""},
    {"a line of any length before the header",
     "X-Long: " + std::string(20000, 'y') + "\nMessage-ID: <29@x>\n", true, "<29@x>"},
    {"an identifier of any length", "Message-ID: <" + std::string(5000, 'z') + ">\n", true,
     "<" + std::string(5000, 'z') + ">"},
    {"no such line", "Subject: s\n\nbody\n", false, ""},
    {"empty article", "", false, ""},
};

// The text every scan here puts its identifier in, reused as the history walk reuses one.
made_text id_text;

std::string id_of(const msgid_scan& scan)
{
    return scan.id->size ? std::string(scan.id->bytes, scan.id->size) : std::string();
}

// Feeds `bytes` in the given pieces, as successive reads would bring them.
bool scan_pieces(msgid_scan& scan, const std::string& bytes, std::size_t first, std::size_t step)
{
    msgid_start(scan, id_text);
    msgid_feed(scan, bytes.data(), first);
    for (std::size_t at = first; at < bytes.size(); at += step)
        msgid_feed(scan, bytes.data() + at, std::min(step, bytes.size() - at));
    return msgid_end(scan);
}

TEST(Msgid, FindsTheIdentifierInOneBuffer)
{
    for (const msgid_case& c : cases) {
        std::string id = "stale";
        EXPECT_EQ(msgid_find(c.bytes.data(), c.bytes.size(), id), c.found) << c.what;
        EXPECT_EQ(id, c.id) << c.what;
    }
}

// Whether splitting `bytes` at `at` is worth a try: every point of a short text, and in a long
// one every point near a change from one byte to another (a long run of one byte is all alike).
bool worth_splitting(const std::string& bytes, std::size_t at)
{
    if (bytes.size() <= 400)
        return true;
    std::size_t from = at <= 16 ? 1 : at - 16;
    for (std::size_t i = from; i <= at + 16 && i < bytes.size(); ++i)
        if (bytes[i] != bytes[i - 1])
            return true;
    return false;
}

TEST(Msgid, AnySplitIntoTwoReadsGivesTheSameResult)
{
    // One scan reused for every case and split, as the history walk reuses it for every article.
    msgid_scan scan;
    for (const msgid_case& c : cases) {
        for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
            if (!worth_splitting(c.bytes, split))
                continue;
            bool found = scan_pieces(scan, c.bytes, split, c.bytes.size() + 1);
            ASSERT_EQ(found, c.found) << c.what << ", split at " << split;
            ASSERT_EQ(found ? id_of(scan) : "", c.id) << c.what << ", split at " << split;
        }
    }
}

TEST(Msgid, OneByteReadsGiveTheSameResult)
{
    msgid_scan scan;
    for (const msgid_case& c : cases) {
        for (std::size_t step : {1, 2, 3, 7, 12, 13}) {
            bool found = scan_pieces(scan, c.bytes, 0, step);
            EXPECT_EQ(found, c.found) << c.what << ", pieces of " << step;
            EXPECT_EQ(found ? id_of(scan) : "", c.id) << c.what << ", pieces of " << step;
        }
    }
}

TEST(Msgid, SaysWhenNothingMoreNeedBeRead)
{
    const struct {
        const char* bytes;
        bool done;
    } feeds[] = {
        {"Message-ID: <a@b>\n", true},   // the identifier has ended
        {"Message-ID: <a@b>", false},    // it may go on in the next read
        {"Message-ID: no id\n", true},   // the matching line had no "<"
        {"Message-ID: no id", false},    // a "<" may still come on this line
        {"Subject: s\n\nbody\n", false}, // no matching line yet
    };
    msgid_scan scan;
    for (const auto& f : feeds) {
        msgid_start(scan, id_text);
        EXPECT_EQ(msgid_feed(scan, f.bytes, std::char_traits<char>::length(f.bytes)), f.done)
            << f.bytes;
    }
    // Once done, later bytes change nothing.
    msgid_start(scan, id_text);
    ASSERT_TRUE(msgid_feed(scan, "Message-ID: <a@b> x\n", 20));
    EXPECT_TRUE(msgid_feed(scan, "more>\nMessage-ID: <c@d>\n", 24));
    EXPECT_TRUE(msgid_end(scan));
    EXPECT_EQ(id_of(scan), "<a@b>");
}

TEST(Msgid, StartForgetsThePreviousArticle)
{
    msgid_scan scan;
    msgid_start(scan, id_text);
    msgid_feed(scan, "Message-ID: <half", 17);
    msgid_start(scan, id_text);
    msgid_feed(scan, "way>\n", 5);
    EXPECT_FALSE(msgid_end(scan));

    // A line end still owed by the previous article does not carry over either.
    msgid_start(scan, id_text);
    msgid_feed(scan, "Subject: unfinished", 19);
    msgid_start(scan, id_text);
    msgid_feed(scan, "Message-ID: <new@x>\n", 20);
    EXPECT_TRUE(msgid_end(scan));
    EXPECT_EQ(id_of(scan), "<new@x>");
}

// An identifier is kept up to msgid_limit bytes; one byte more and it is refused whole, however
// the reads bring it, and the search ends there without reading on.
TEST(Msgid, RefusesAnIdentifierPastTheBoundWhole)
{
    const std::string at_bound = "<" + std::string(msgid_limit - 1, 'z');
    const std::string over = at_bound + "z";
    msgid_scan scan;
    for (std::size_t step : {std::size_t{1000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(scan_pieces(scan, "Message-ID: " + at_bound + "\n", 5, step));
        EXPECT_EQ(id_of(scan), at_bound);
        EXPECT_TRUE(scan_pieces(scan, "Message-ID: " + at_bound, 5, step)) << "at the end";
        EXPECT_EQ(id_of(scan), at_bound);
        EXPECT_FALSE(scan_pieces(scan, "Message-ID: " + over + "\n", 5, step));
        EXPECT_EQ(scan.step, msgid_step::too_long);
        EXPECT_EQ(id_of(scan), "");
    }
    std::string article = "Message-ID: " + over + std::string(1 << 20, 'z') + "\n";
    msgid_start(scan, id_text);
    EXPECT_TRUE(msgid_feed(scan, article.data(), article.size()));
    EXPECT_FALSE(msgid_end(scan));
    std::string id = "stale";
    EXPECT_FALSE(msgid_find(article.data(), article.size(), id));
    EXPECT_EQ(id, "");
}

} // namespace
