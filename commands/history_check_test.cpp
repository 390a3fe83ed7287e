/*
 * Runs the history check on small spools and compares its report, its status and the files it
 * leaves behind with what each history should give. Status 0 stands for agreement, 1 for
 * differences and 2 for a history that cannot be read. Besides histories planted by hand, one test
 * checks a file that cmd_history wrote, which ties the writer's line format to the reader's.
 */
#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/paths.h"
#include "testing/capture.h"
#include "testing/history_lines.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

TEST(CheckHistory, FindsEachPlantedDifferenceAndNothingElse)
{
    const struct {
        const char* what;
        std::string history;
        std::string extra_article; // a file "news/b/9" with these bytes, unless empty
        std::string out;
    } cases[] = {
        {"lines that agree, CR LF line ends and a last line without one",
         "<4@x> 1260102 030400 g.b/4\r\n<1@x> 1260102 030400 g.a/1\n<2@x> 991231 235900 g.a/2\n"
         "<core@x> 1260102 030400 g.b/core",
         "", ""},
        {"a line whose article is gone, and one whose group is",
         agreeing_history + "<9@x> 1260102 030400 g.a/9\n<5@x> 1260102 030400 old.group/5\n", "",
         "g.a/9: gone: line 5 has <9@x>\nold.group/5: gone: line 6 has <5@x>\n"},
        {"an article that carries another identifier now, and one that carries none",
         "<4@x> 1260102 030400 g.b/4\n<1@x> 1260102 030400 g.a/1\n<old@x> 1260102 030400 g.a/2\n"
         "<core@x> 1260102 030400 g.b/core\n<3@x> 1260102 030400 g.a/3\n",
         "",
         "g.a/2: carries another identifier: <2@x>, line 3 has <old@x>\n"
         "g.a/3: no identifier now: line 5 has <3@x>\n"},
        {"articles that the history lacks", "<1@x> 1260102 030400 g.a/1\n", "",
         "g.a/2: not in the history: <2@x>\ng.b/4: not in the history: <4@x>\n"
         "g.b/core: not in the history: <core@x>\n"},
        {"an article with two lines: the second is not compared",
         agreeing_history + "<1@x> 1260102 030400 g.a/1\n<other@x> 1260102 030400 g.b/4\n", "",
         "g.a/1: twice in the history: lines 2 and 5\ng.b/4: twice in the history: lines 1 and "
         "6\n"},
        {"lines that cannot be read, by their numbers",
         agreeing_history +
             "\n1@x> 1260102 030400 g.a/1\n<1@x>\n<1@x>  030400 g.a/1\n"
             "<1@x> 12601a2 030400 g.a/1\n<1@x> 12601 030400 g.a/1\n<1@x> 1260102\n"
             "<1@x> 1260102 0304 g.a/1\n<1@x> 1260102 030400\n<1@x> 1260102 030400 \n"
             "<1@x> 1260102 030400 g.a\n<1@x> 1260102 030400 g.a/\n"
             "<1@x>\t1260102 030400 g.a/1\n" +
             std::string("<1@x> 1260102 030400 g.a/1\0", 27) + "\n<" + std::string(9000, 'x') +
             "> 1260102 030400 g.a/1\n",
         "",
         "line 5: cannot be read: empty\n"
         "line 6: cannot be read: no identifier\n"
         "line 7: cannot be read: no date\n"
         "line 8: cannot be read: no date\n"
         "line 9: cannot be read: date is not a number\n"
         "line 10: cannot be read: date is not a number\n"
         "line 11: cannot be read: no time\n"
         "line 12: cannot be read: time is not a number\n"
         "line 13: cannot be read: no article\n"
         "line 14: cannot be read: no article\n"
         "line 15: cannot be read: article is not group/name\n"
         "line 16: cannot be read: article is not group/name\n"
         "line 17: cannot be read: holds whitespace other than a blank\n"
         "line 18: cannot be read: holds a NUL byte\n"
         "line 19: cannot be read: longer than 8192 bytes\n"},
    };
    // In the last case the explicit length 27 keeps the NUL after the line's 26 characters, where
    // a plain literal would end. The unreadable lines that name g.a/1 do not count as further
    // lines for it, so no "twice" is expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_spool spool;
        add_history_groups(spool);
        if (!c.extra_article.empty())
            spool.add_article("news/b", "9", c.extra_article);
        spool.write_file("history.in-use", c.history);
        auto before = spool.snapshot();
        checked_history r = run_history_check(spool.root + "/history.in-use");
        // Articles come in the order their directory lists them.
        EXPECT_EQ(sorted_lines(r.out), sorted_lines(c.out));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.out.empty() ? 0 : 1);
        // The check must only read: the history keeps its bytes, the spool its files, and nothing
        // appears at paths.history, where cmd_history would write.
        EXPECT_EQ(read_bytes(spool.root + "/history.in-use"), c.history);
        EXPECT_EQ(spool.snapshot(), before);
        EXPECT_EQ(read_file(paths.history), "<missing>");
    }
}

TEST(CheckHistory, TheFileThatHistoryWritesAgreesWithTheSpool)
{
    temp_spool spool;
    add_history_groups(spool);
    // A directory under two names holds the same files, which are one article each; a group
    // name and an identifier may hold control bytes.
    spool.add_article("news/c", "1", "Message-ID: <c\x01\x7f@x>\n");
    // news/b is listed as both g.b and same.b, so its identifiers turn up under two names and must
    // still not be reported as carried by two files. The control bytes used here are neither
    // whitespace nor NUL, which are what makes a line unreadable.
    spool.write_pointer("g.a " + spool.host("news/a") + "\ng.b " + spool.host("news/b") +
                        "\nsame.b " + spool.host("news/b") + "\nc\x1b[2J " + spool.host("news/c") +
                        "\n");
    group_rec rec;
    std::string reply;
    capture([&] { cmd_history(rec, reply); });
    checked_history r = run_history_check(paths.history);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(CheckHistory, AFileThatCannotBeReadIsTroubleAndNothingIsWalked)
{
    temp_spool spool;
    add_history_groups(spool);
    spool.add_group("a-directory");
    // The first pair spells out its type so that the loop can deduce it from the braces. On POSIX
    // a directory can be opened for reading and only the read fails, yet the same "Can't open"
    // message is expected for it.
    for (const auto& [rel, reason] :
         {std::pair<std::string, std::string>{"none", "No such file or directory"},
          {"spool/a-directory", "Is a directory"}}) {
        checked_history r = run_history_check(spool.root + "/" + rel);
        EXPECT_EQ(r.status, 2);
        // The groups hold articles that no line covers here, so a walk would show up as "not in
        // the history" reports.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Can't open " + spool.root + "/" + rel + ": " + reason + "\n");
    }
}

} // namespace
