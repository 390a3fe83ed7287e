#include <string>

#include <gtest/gtest.h>

#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

// Standard input that ends while a command waits for an answer: the answer keeps what the reply
// held before, the command runs to its end with it, and the program ends at the next prompt as
// it does on "x". Nothing waits for input that cannot come.
TEST(InputFaultsEndToEnd, InputEndingInAQuestionLeavesTheReplyAndTheProgramEnds)
{
    const std::string article = "Message-ID: <1@x>\n";
    const std::string expired =
        "e\n" + expire_question + "\n\nNewsgroup: g\n1     EXP " + expire_totals(article.size(), 1);
    const std::string current =
        "e\n" + expire_question + "\n\nNewsgroup: g\n1     OK  " + expire_totals(0, 0);
    const std::string view = "v\nFile name? ";
    const std::string create =
        "c\nNewsgroup name ? Path for news storage ? View files generated ? ";
    std::string wipe;
    for (int i = 0; i < 27; ++i)
        wipe += "\b \b";
    auto active = [](const std::string& name) {
        return "g 00001 00001 y\n" + name + " 00000 00001 y\n";
    };
    auto pointer = [](const std::string& line) { return "g /spool/news/g\n" + line + "\n"; };
    auto shown = [&](const std::string& name, const std::string& line) {
        return "\n/tmp/active:\n" + active(name) + "\nPress a key to continue..." + wipe +
               "\n/tmp/pointer:\n" + pointer(line);
    };
    const std::string no_file = "Can't open file for read.: No such file or directory\n";
    struct row {
        std::string input, screen, err, active, pointer;
    };
    const row rows[] = {
        // The reply starts empty: no days, and no name.
        {"e", expired, "", "<missing>", "<missing>"},
        {"v", view, no_file, "<missing>", "<missing>"},
        {"c", create, "", active(""), pointer(" ")},
        // The answer before is kept, whatever command it was given to.
        {"e100000\ne", current + prompt + current, "", "<missing>", "<missing>"},
        {"v/spool/news/g/1\nv", view + article + prompt + view + article, "", "<missing>",
         "<missing>"},
        {"cnew", create, "", active("new"), pointer("new new")},
        {"cnew\n/p", create, "", active("new"), pointer("new /p")},
        {"vyes\nc", view + prompt + create + shown("yes", "yes yes"), no_file, active("yes"),
         pointer("yes yes")},
        // A last line without its line end is still a whole answer.
        {"e100000", current, "", "<missing>", "<missing>"},
        // At the pause, the end of input ends the pause as a key does.
        {"cnew\n/p\ny\n", create + shown("new", "new /p"), "", active("new"), pointer("new /p")},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.input);
        temp_spool spool;
        spool.add_article("news/g", "1", article, 1'000'000'000);
        spool.write_pointer("g /spool/news/g\n");
        spool_guard guard(spool);
        run_result r = run_piped(probed(spool), c.input, 20000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.probe.exit_code, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(after_greeting(r.out), menu + prompt + c.screen + prompt + "\n");
        EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), c.active);
        EXPECT_EQ(read_file(spool.tmp_dir() + "/pointer"), c.pointer);
        EXPECT_TRUE(guard.untouched(r));
    }
}

} // namespace
