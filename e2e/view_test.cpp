/*
 * Pipes "v" and a file name into the sandboxed program, then checks that the file's bytes reach
 * the screen unaltered or that a failed open is reported on standard error. In both tests the
 * session must go on to the next key, exit with status 0 and leave the spool as it was.
 */
#include <string>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

TEST(ViewEndToEnd, ShowsTheFileByteForByte)
{
    // The explicit length keeps the string from stopping at its first NUL; 22 also takes in the
    // literal's own terminator, so that file ends in a NUL.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"long line", std::string(300, 'x') + "\n" + std::string(100000, 'y') + "\nend\n"},
        {"nul bytes", std::string("head\0er\n\0\nno line end", 22)},
    };
    for (const auto& [what, bytes] : cases) {
        temp_spool spool;
        spool.add_article("files", "shown", bytes);
        auto before = spool.snapshot();
        run_result r = run_piped(sandbox_for(spool.root), "v/spool/files/shown\nx");
        EXPECT_EQ(r.exit_code, 0) << what;
        EXPECT_EQ(r.err, "") << what;
        // The prompt follows the last byte directly, so an added line end would fail here.
        EXPECT_EQ(after_greeting(r.out),
                  menu + prompt + "v\n" + "File name? " + bytes + prompt + "x\n")
            << what;
        EXPECT_EQ(spool.snapshot(), before) << what;
    }
}

TEST(ViewEndToEnd, UnopenableNameIsReportedAndThePromptComesBack)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "No such file or directory"},
        {"/spool/missing", "No such file or directory"},
        {"/spool", "Is a directory"},
    };
    for (const auto& [name, reason] : cases) {
        temp_spool spool;
        spool.add_article("news/g", "1", "article\n");
        auto before = spool.snapshot();
        // The "?" after the failed open must bring up the menu, which shows that keys are still
        // being read.
        run_result r = run_piped(sandbox_for(spool.root), std::string("v") + name + "\n?x");
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_EQ(r.err, std::string("Can't open file for read.: ") + reason + "\n") << name;
        EXPECT_EQ(after_greeting(r.out),
                  menu + prompt + "v\n" + "File name? " + prompt + "?\n" + menu + prompt + "x\n")
            << name;
        EXPECT_EQ(spool.snapshot(), before) << name;
    }
}

} // namespace
