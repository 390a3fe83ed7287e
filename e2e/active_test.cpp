#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

namespace fs = std::filesystem;

// A spool whose active file has one line of each kind.
void add_fixture(temp_spool& spool)
{
    // The numbers 1, 12 and 5 tell numeric order from text order: compared as text, "5" would be
    // the highest, while the expected line has 00012.
    spool.add_article("news/alt/test", "1", "a");
    spool.add_article("news/alt/test", "12", "bb");
    spool.add_article("news/alt/test", "5", "ccc");
    // Must stay out of the count: taken as a name without digits it would be article 0, and the
    // lowest would read 00000 instead of 00001.
    spool.add_article("news/alt/test", ".overview", "hidden");
    // With no articles the highest is 0 and the lowest 1, one above it. The pointer file below
    // also names misc.missing, which has no directory and gets the same figures.
    spool.add_group("news/comp/empty");
    // "abc" counts as article 0, so this group's lowest is 00000 beside a highest of 00007.
    spool.add_article("news/junk", "abc", "d");
    spool.add_article("news/junk", "7", "e");
    // Six digits show that five is a minimum width: longer numbers are neither cut nor padded.
    spool.add_article("news/rec/big", "123456", "f");
    spool.write_pointer("alt.test /spool/news/alt/test\n"
                        "comp.empty /spool/news/comp/empty\n"
                        "misc.missing /spool/news/misc/missing\n"
                        "junk.names /spool/news/junk\n"
                        "rec.big /spool/news/rec/big\n");
}

// Group, highest, lowest, in the order of the pointer file. Tests compare this text with both the
// screen and the file, so it has to change along with add_fixture.
const std::string fixture_lines = "alt.test 00012 00001 y\n"
                                  "comp.empty 00000 00001 y\n"
                                  "misc.missing 00000 00001 y\n"
                                  "junk.names 00007 00000 y\n"
                                  "rec.big 123456 123456 y\n";

TEST(ActiveEndToEnd, WritesOneLinePerGroupAndShowsEachOne)
{
    temp_spool spool;
    add_fixture(spool);
    auto before = spool.snapshot();
    run_result r = run_piped(sandbox_for(spool.root), "ax");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The key is echoed on a line of its own, then the lines of the file are shown exactly as they
    // are written.
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "a\n" + fixture_lines + prompt + "x\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), fixture_lines);
    EXPECT_EQ(spool.snapshot(), before);
}

// A stray file whose name is a negative number, or one beyond 32 bits, counts as article 0, as a
// name without digits does: reduced to 32 bits it made a highest article 4294967293 of "-3", and
// 5 of "4294967301". A blank or a "+" before the digits is passed over.
TEST(ActiveEndToEnd, NamesThatSpellNoArticleNumberCountAsArticleZero)
{
    temp_spool spool;
    spool.add_article("news/neg", "-3", "a");
    spool.add_article("news/neg", "5", "b");
    spool.add_article("news/wide", "4294967301", "c");
    spool.add_article("news/wide", "2", "d");
    spool.add_article("news/signs", "+8", "e");
    spool.add_article("news/signs", " 9", "f");
    spool.add_article("news/max", "4294967295", "g");
    spool.write_pointer("neg /spool/news/neg\nwide /spool/news/wide\nsigns /spool/news/signs\n"
                        "max /spool/news/max\n");
    run_result r = run_piped(sandbox_for(spool.root), "sax");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string active = "neg 00005 00000 y\n"
                               "wide 00002 00000 y\n"
                               "signs 00009 00008 y\n"
                               "max 4294967295 4294967295 y\n";
    EXPECT_EQ(
        after_greeting(r.out),
        menu + prompt + "s\n" + stats_header +
            "neg                                                         2     2           5\n"
            "wide                                                        2     2           2\n"
            "signs                                                       2     2     8     9\n"
            "max                                                         1     1 4294967295 "
            "4294967295\n"
            "\n\t\t\t\t\t\t           7     7\n" +
            prompt + "a\n" + active + prompt + "x\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), active);
}

TEST(ActiveEndToEnd, ReplacesWhatWasAtTmpActive)
{
    // An old, longer file, and a symlink planted by someone else: both give way to a new file,
    // and the symlink's target is left alone.
    const struct {
        const char* what;
        bool symlink;
    } cases[] = {{"old file", false}, {"planted symlink", true}};
    for (const auto& c : cases) {
        temp_spool spool;
        add_fixture(spool);
        // At 500 bytes this is longer than the 124 bytes of fixture_lines, so writing over old
        // content without cutting it off would leave a tail of "o". The link's path is the one
        // seen inside the sandbox; from the host the same file is reached through tmp_dir().
        spool.write_file("tmp/target", std::string(500, 'o'));
        if (c.symlink)
            fs::create_symlink("/tmp/target", spool.tmp_dir() + "/active");
        else
            spool.write_file("tmp/active", std::string(500, 'o'));
        auto before = spool.snapshot();
        run_result r = run_piped(sandbox_for(spool.root), "ax");
        EXPECT_EQ(r.err, "") << c.what;
        // Comparing the content alone would not show whether the link itself was replaced, so the
        // kind of file is checked as well.
        EXPECT_FALSE(fs::is_symlink(spool.tmp_dir() + "/active")) << c.what;
        EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), fixture_lines) << c.what;
        EXPECT_EQ(read_file(spool.tmp_dir() + "/target"), std::string(500, 'o')) << c.what;
        EXPECT_EQ(spool.snapshot(), before) << c.what;
    }
}

TEST(ActiveEndToEnd, DirectoryAtTmpActiveIsReportedAndTheProgramGoesOn)
{
    temp_spool spool;
    add_fixture(spool);
    // The file inside makes /tmp/active a directory that is not empty, and its survival shows that
    // nothing was cleared away to make room.
    spool.write_file("tmp/active/keep", "kept");
    // The "?" after the failed command brings the menu up again, which proves that the session
    // still takes keys.
    run_result r = run_piped(sandbox_for(spool.root), "a?x");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Can't open /tmp/active: Is a directory\n");
    EXPECT_EQ(after_greeting(r.out),
              menu + prompt + "a\n" + prompt + "?\n" + menu + prompt + "x\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/active/keep"), "kept");
}

TEST(OutputFilesEndToEnd, ASymlinkThatCannotBeRemovedIsNeverWrittenThrough)
{
    // A sticky, world-writable /tmp where another user owns both the directory and a symlink at
    // the output path: an ordinary user can neither replace the symlink nor may it be followed to
    // the file it names, which that user could write. The new file, made whole, is not put in
    // place, and nothing of it stays.
    const struct {
        const char* keys;
        const char* file;
        const char* report;
    } cases[] = {
        {"a", "active", "Can't open /tmp/active: Operation not permitted\n"},
        {"h", "history", "hist_out:cant output file: Operation not permitted\n"},
    };
    for (const auto& c : cases) {
        temp_spool spool;
        add_fixture(spool);
        spool.write_file("tmp/target", "untouched");
        fs::permissions(spool.tmp_dir(), fs::perms::all | fs::perms::sticky_bit);
        fs::create_symlink("/tmp/target", spool.tmp_dir() + "/" + c.file);
        spool.set_owner(std::string("tmp/") + c.file, 4242);
        spool.set_owner("tmp", 4242);
        sandbox_opts opts = sandbox_for(spool.root);
        opts.as_user = true;
        run_result r = run_piped(opts, std::string(c.keys) + "x");
        EXPECT_EQ(r.exit_code, 0) << c.file;
        EXPECT_EQ(r.err, c.report);
        EXPECT_TRUE(r.out.ends_with(prompt + "x\n")) << r.out;
        EXPECT_EQ(read_file(spool.tmp_dir() + "/target"), "untouched") << c.file;
        EXPECT_TRUE(fs::is_symlink(spool.tmp_dir() + "/" + c.file)) << c.file;
        EXPECT_EQ(snapshot_tree(spool.tmp_dir()).size(), 2u) << c.file;
    }
}

// A pointer file that cannot be opened ends the program before the walk begins: the last good
// output file stays as it was, and nothing of the new one is left.
TEST(OutputFilesEndToEnd, MissingPointerFileEndsWithItsReportAndTheLastGoodFileStays)
{
    const struct {
        const char* keys;
        const char* shown; // after the key's echo
        const char* file;  // the command's output file
    } cases[] = {
        {"a", "", "active"},
        {"h", "", "history"},
        {"e5\n", "\nExpire past how many days? ", nullptr},
    };
    for (const auto& c : cases) {
        temp_spool spool;
        for (const char* file : {"active", "history"})
            spool.write_file(std::string("tmp/") + file, std::string("last good ") + file + "\n");
        auto before = snapshot_tree(spool.tmp_dir());
        run_result r = run_piped(sandbox_for(spool.root), std::string(c.keys) + "x");
        EXPECT_EQ(r.exit_code, 1) << c.keys;
        EXPECT_EQ(r.err, "Can't open pointer file.: No such file or directory\n") << c.keys;
        EXPECT_EQ(after_greeting(r.out), menu + prompt + c.keys[0] + "\n" + c.shown) << c.keys;
        EXPECT_EQ(snapshot_tree(spool.tmp_dir()), before) << c.keys;
    }
}

// A /tmp that fills up is reported with the reason of the write that met it, wherever in the
// stream's buffering that was, and nothing of the file stays.
TEST(ActiveEndToEnd, AFullTmpIsReportedAsNoSpaceLeft)
{
    temp_spool spool;
    std::string pointer;
    for (int i = 0; i < 100000; ++i)
        pointer += "group.number." + std::to_string(i) + " /spool/none\n";
    spool.write_pointer(pointer);
    for (const char* size : {"4096", "32768", "65536", "131072"}) {
        SCOPED_TRACE(size);
        sandbox_opts opts = sandbox_for(spool.root);
        opts.tmp.clear();
        opts.tmp_size = size;
        opts.probe = true;
        run_result r = run_piped(opts, "ax");
        EXPECT_EQ(r.probe.exit_code, 0);
        EXPECT_EQ(r.err, "Can't write /tmp/active: No space left on device\n");
        EXPECT_NE(r.out.find("group.number.99999 00000 00001 y\n" + prompt + "x\n"),
                  std::string::npos);
        EXPECT_EQ(r.probe.tmp, "");
    }
}

// A walk that could not list some groups for want of open files makes no active file: one that
// gave such a group "00000 00001", as an empty group has, would reset its high mark. The last good
// /tmp/active stays, and the report names the groups.
TEST(ActiveEndToEnd, GroupsThatCouldNotBeListedLeaveTheLastGoodFile)
{
    temp_spool spool;
    add_fixture(spool);
    spool.write_file("tmp/active", fixture_lines);
    auto before = snapshot_tree(spool.tmp_dir());
    sandbox_opts opts = sandbox_for(spool.root);
    // Whatever the sandbox passes on above the standard streams is closed; then the standard
    // streams, the pointer file and the new file's temporary take all five files.
    opts.command = {"/bin/bash", "-c",
                    "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; "
                    "done; ulimit -n 5; exec /sut/spindrel active"};
    run_result r = run_piped(opts, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Can't list /spool/news/alt/test: Too many open files\n"
                     "Can't list /spool/news/comp/empty: Too many open files\n"
                     "Can't list /spool/news/misc/missing: Too many open files\n"
                     "Can't list /spool/news/junk: Too many open files\n"
                     "Can't list /spool/news/rec/big: Too many open files\n"
                     "Left /tmp/active as it was: groups not read whole: alt.test, comp.empty, "
                     "misc.missing, junk.names, rec.big: Too many open files\n");
    EXPECT_EQ(snapshot_tree(spool.tmp_dir()), before);
}

} // namespace
