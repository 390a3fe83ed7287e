// The spool's health as a script and a monitor see it: the disk's count against find, the history
// file checked, metrics through the format's parsers, the threads and priorities of a nightly
// run, and its progress line on a terminal.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/metrics.h"
#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

namespace fs = std::filesystem;

// Articles hard-linked into several groups and symlinked into one, as a server keeps crossposts.
void add_crossposts(temp_spool& spool)
{
    // With its 18-byte header line, article 1 is 118 bytes, 2 is 218, 3 is 318 and g.d's 9 is 18,
    // so the four files hold 672 bytes. The totals and metrics expected below rest on these sizes.
    spool.add_article("news/a", "1", "Message-ID: <1@x>\n" + std::string(100, '1'));
    spool.add_article("news/a", "2", "Message-ID: <2@x>\n" + std::string(200, '2'));
    spool.add_article("news/a", "3", "Message-ID: <3@x>\n" + std::string(300, '3'));
    spool.add_group("news/b");
    spool.add_group("news/c");
    spool.add_article("news/d", "9", "Message-ID: <9@x>\n");
    // The directories must exist before they take links: add_group makes news/b and news/c, and
    // the article 9 brings news/d. Article 1 ends with three names and article 2 with two.
    fs::create_hard_link(spool.host("news/a/1"), spool.host("news/b/5"));
    fs::create_hard_link(spool.host("news/a/1"), spool.host("news/d/6"));
    fs::create_hard_link(spool.host("news/a/2"), spool.host("news/b/6"));
    // Relative targets resolve from news/c, so they hold both on the host and inside the sandbox,
    // where the spool is at /spool.
    fs::create_symlink("../a/3", spool.host("news/c/7"));
    fs::create_symlink("../d/9", spool.host("news/c/8"));
    spool.write_pointer("g.a /spool/news/a\ng.b /spool/news/b\ng.c /spool/news/c\n"
                        "g.d /spool/news/d\n");
}

// Runs the script under /bin/sh in a sandbox over the spool, with empty standard input. The exit
// code is the shell's, so that of the last command, and in a pipeline that of its last stage.
run_result run_shell(const temp_spool& spool, const std::string& script)
{
    sandbox_opts opts = sandbox_for(spool.root);
    opts.command = {"/bin/sh", "-c", script};
    return run_piped(opts, "");
}

std::string field(const std::string& json, const std::string& key, std::size_t from)
{
    std::size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos)
        return "<none>";
    // Steps over the two quotes, the colon and the space around the key: for "bytes" that is 5 + 4
    // = 9 characters.
    at += key.size() + 4;
    return json.substr(at, json.find_first_of(",}", at) - at);
}

TEST(HealthEndToEnd, TheDiskTotalsAreWhatFindCountsAndTheScreenStaysAsItWas)
{
    temp_spool spool;
    add_crossposts(spool);
    // The files each device and inode once, symlinks followed, counted by find and awk.
    run_result found = run_shell(
        spool, "find -L /spool/news/a /spool/news/b /spool/news/c /spool/news/d -maxdepth 1 "
               "-type f ! -name '.*' -printf '%D %i %s\\n' | sort -u | "
               "awk '{ bytes += $3; files += 1 } END { print bytes, files }'");
    // The nine names come down to four distinct device and inode lines, so find and awk should
    // print "672 4".
    ASSERT_EQ(found.exit_code, 0) << found.err;
    run_result json = run_shell(spool, "/sut/spindrel stats --json");
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // Fields are looked up from this point on, so that a "bytes" or "articles" standing earlier in
    // the document is not taken for the disk's.
    std::size_t disk = json.out.find("\"disk\": ");
    ASSERT_NE(disk, std::string::npos) << json.out;
    EXPECT_EQ(field(json.out, "bytes", disk) + " " + field(json.out, "articles", disk) + "\n",
              found.out);
    // Hard links count under every name, so g.a has 1 and 2, and g.d has 6. A symlink counts where
    // it stands: g.c has both of its own, while g.a/3, which one of them points to, is not
    // counted.
    const char* linked[][2] = {{"g.a", "2"}, {"g.b", "2"}, {"g.c", "2"}, {"g.d", "1"}};
    for (const auto& [name, count] : linked)
        EXPECT_EQ(field(json.out, "linked", json.out.find(name)), count) << name;

    // "s" counts each link in each group, as it always has.
    run_result screen = run_shell(spool, "printf sx | /sut/spindrel");
    // Here a file is added again for each name: g.a is 118 + 218 + 318 = 654, and g.b and g.c come
    // to 336 by different files. The total is 1462 bytes in 9 links, against 672 bytes in 4 files
    // on the disk.
    EXPECT_NE(screen.out.find(stats_header +
                              "g.a                                                       "
                              "654     3     1     3\n"
                              "g.b                                                       "
                              "336     2     5     6\n"
                              "g.c                                                       "
                              "336     2     7     8\n"
                              "g.d                                                       "
                              "136     2     6     9\n"
                              "\n\t\t\t\t\t\t        1462     9\n"),
              std::string::npos)
        << screen.out;
}

TEST(HealthEndToEnd, HistoryCheckFindsEachPlantedDifferenceWithItsStatus)
{
    const std::string good = "<1@x> 1260102 030400 g.a/1\n<2@x> 1260102 030400 g.a/2\n"
                             "<3@x> 1260102 030400 g.a/3\n<1@x> 1260102 030400 g.b/5\n"
                             "<2@x> 1260102 030400 g.b/6\n<3@x> 1260102 030400 g.c/7\n"
                             "<9@x> 1260102 030400 g.c/8\n<1@x> 1260102 030400 g.d/6\n"
                             "<9@x> 1260102 030400 g.d/9\n";
    // Status 0 means no difference, 1 a difference found, and 2 a history that could not be read.
    // The edits work on the text of `good`: substr(5) cuts the first "<1@x>", and the cut after
    // the first line end drops the entry of g.a/1.
    const struct {
        const char* what;
        std::string history;
        std::string out;
        int status;
    } cases[] = {
        {"none: links of one file are one article", good, "", 0},
        {"gone", good + "<4@x> 1260102 030400 g.a/4\n", "g.a/4: gone: line 10 has <4@x>\n", 1},
        {"changed", "<old@x>" + good.substr(5),
         "g.a/1: carries another identifier: <1@x>, line 1 has <old@x>\n", 1},
        {"missing", good.substr(good.find('\n') + 1), "g.a/1: not in the history: <1@x>\n", 1},
        {"twice", good + "<9@x> 1260102 030400 g.d/9\n",
         "g.d/9: twice in the history: lines 9 and 10\n", 1},
        {"junk", good + "junk\n", "line 10: cannot be read: no identifier\n", 1},
        {"a file that cannot be read", "", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_spool spool;
        add_crossposts(spool);
        // The last case leaves the file out altogether. An empty file would not do, since it can
        // be read and is a history without entries.
        if (c.status != 2)
            spool.write_file("spool/history", c.history);
        run_result r = run_shell(spool, "/sut/spindrel history --check /spool/history");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        // Differences go to standard output alone; standard error has text only when the check
        // itself could not be done.
        EXPECT_EQ(r.err.empty(), c.status != 2) << r.err;
    }

    // The history "h" wrote a moment before; then a second file with an identifier.
    temp_spool spool;
    add_crossposts(spool);
    // The status is echoed into the output, so one comparison shows both that the check printed
    // nothing and that it ended with 0.
    run_result r = run_shell(spool, "/sut/spindrel history >/dev/null && "
                                    "/sut/spindrel history --check /tmp/history; echo status $?");
    EXPECT_EQ(r.out, "status 0\n") << r.err;
    // A separate file with the identifier of g.a/3, not a link to it, which is what sets it apart
    // from the crossposts accepted above.
    spool.add_article("news/b", "10", "Message-ID: <3@x>\n");
    spool.write_file("spool/empty", "");
    // Against an empty history the articles are reported as missing too, so grep keeps only the
    // line under test.
    r = run_shell(spool, "/sut/spindrel history --check /spool/empty | grep 'two files'");
    EXPECT_EQ(r.out, "<3@x>: carried by two files: g.a/3 and g.b/10\n");
}

TEST(HealthEndToEnd, MetricsFromTheCommandLineAreWhatTheParsersTake)
{
    if (!metrics_parsers_ready())
        GTEST_SKIP() << "promtool or python3-prometheus-client is not installed (tools/deps)";
    temp_spool spool;
    add_crossposts(spool);
    // The second group's name now holds a quote, a backslash, a byte that is not valid UTF-8 and
    // an escape character, to try the quoting of labels.
    spool.write_pointer("g.a /spool/news/a\nq\"b\\s\xff\x1b[2J /spool/news/b\ng.c /spool/news/c\n"
                        "g.d /spool/news/d\n");
    // The two checks need a file to read, so history and active are run first in the same script,
    // with their screens thrown away.
    for (const std::string command :
         {"/sut/spindrel stats --prometheus", "/sut/spindrel expire 30 --prometheus",
          "/sut/spindrel history >/dev/null; /sut/spindrel history --check /tmp/history "
          "--prometheus",
          "/sut/spindrel active >/dev/null; /sut/spindrel check /tmp/active --prometheus"}) {
        SCOPED_TRACE(command);
        run_result r = run_shell(spool, command);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(parse_metrics(r.out).find("error"), std::string::npos) << parse_metrics(r.out);
        EXPECT_EQ(promtool_check(r.out), "");
    }
    run_result r = run_shell(spool, "/sut/spindrel stats --prometheus");
    EXPECT_NE(r.out.find("spindrel_spool_disk_bytes 672\n"), std::string::npos) << r.out;
    // In the label the quote and backslash are escaped and the byte ff becomes the replacement
    // character ef bf bd, which loses what it was. The group_hex label keeps the name's exact
    // bytes, ff among them. The value 2 is the linked count of this directory, as in the first
    // test.
    EXPECT_NE(r.out.find("spindrel_group_linked_articles{group=\"q\\\"b\\\\s\xef\xbf\xbd\x1b[2J\","
                         "group_hex=\"7122625c73ff1b5b324a\"} 2\n"),
              std::string::npos)
        << r.out;
}

// README's crontab line leaves the document whole under its name, and nothing else.
TEST(HealthEndToEnd, TheReadmeCrontabLineRenamesAWholeDocumentIntoPlace)
{
    std::string readme = read_bytes(std::string(SPINDREL_SOURCE_DIR) + "/README.md");
    // The command is taken from the README itself, from its first assignment to the end of the
    // line, so the schedule before it is left out and a change to the document is tested as it
    // stands.
    std::size_t at = readme.find("f=$TEXTFILE/spindrel.prom;");
    ASSERT_NE(at, std::string::npos);
    std::string line = readme.substr(at, readme.find('\n', at) - at);
    temp_spool spool;
    add_crossposts(spool);
    // The script supplies what the crontab line expects from its surroundings: the program on PATH
    // and an existing TEXTFILE directory. A leftover temporary file would show in ls, and would
    // also make grep put file names before its counts.
    run_result r =
        run_shell(spool, "export PATH=/sut:$PATH TEXTFILE=/tmp/textfile; mkdir $TEXTFILE; " + line +
                             "; ls $TEXTFILE; grep -c '^spindrel_' $TEXTFILE/*");
    EXPECT_EQ(r.out, "spindrel.prom\n26\n") << r.err;
}

// --jobs 1, 2 and all write the same files; --idle runs the command, and its threads, at nice 19
// in the idle I/O class, read back while it waits to write.
TEST(HealthEndToEnd, JobsGiveTheSameFilesAndIdleLowersEveryThreadsPriorities)
{
    temp_spool spool;
    std::string pointer;
    // Identifiers stay distinct because a group has fewer than 100 articles: group 3, article 5
    // gives 305.
    for (int g = 0; g < 400; ++g) {
        std::string dir = "news/g" + std::to_string(g);
        for (int a = 1; a <= 5; ++a)
            spool.add_article(dir, std::to_string(a),
                              "Message-ID: <" + std::to_string(g * 100 + a) + "@x>\n");
        // The long names alone come to 61,490 bytes over 400 groups. With the fields around them,
        // the JSON outgrows the 64 KiB a Linux pipe holds by default, which the idle part below
        // needs to stall the program.
        pointer += std::string(150, 'n') + "." + std::to_string(g) + " /spool/" + dir + "\n";
    }
    spool.write_pointer(pointer);
    std::string files;
    // The empty string is the run without the option; the others also cover its three spellings.
    for (const std::string jobs : {"-j 1", "--jobs 2", "--jobs=3", ""}) {
        run_result r = run_shell(spool, "/sut/spindrel history " + jobs +
                                            " >/dev/null && "
                                            "/sut/spindrel active " +
                                            jobs +
                                            " >/dev/null && "
                                            "/sut/spindrel stats --json " +
                                            jobs + " && cat /tmp/history /tmp/active");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The run with one job comes first and sets what the later ones must match: the JSON
        // followed by both files.
        if (files.empty())
            files = r.out;
        EXPECT_EQ(r.out, files) << jobs;
    }
    // stats --json into a FIFO that nobody reads yet: the walk stops in its first write beyond
    // what the pipe holds, with its workers started.
    run_result r = run_shell(
        spool, "mkfifo /tmp/out; /sut/spindrel stats --json --idle --jobs 3 >/tmp/out & pid=$!; "
               "exec 3</tmp/out; sleep 1; "
               "for t in /proc/$pid/task/*; do cut -d' ' -f19 $t/stat; "
               "ionice -p ${t##*/}; done | sort | uniq -c; cat <&3 >/dev/null; wait $pid");
    // Opening the FIFO on descriptor 3 lets the writer start, but nothing is read until the
    // threads have been inspected. Field 19 of a thread's stat is its nice value. The cat then
    // drains the pipe, without which wait would not return, and wait passes on the program's own
    // status.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(" 19\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" idle\n"), std::string::npos) << r.out;
    // The two checks above show only that some thread was lowered. These two rule out a thread
    // left behind, with no I/O class or at nice 0.
    EXPECT_EQ(r.out.find("none"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" 0\n"), std::string::npos) << r.out;
}

// The progress line is drawn on a terminal's standard error and erased at the end; through a
// pipe, and where standard output is the terminal, there is none.
TEST(HealthEndToEnd, ProgressShowsOnATerminalOnlyAndIsErasedAtTheEnd)
{
    temp_spool spool;
    add_crossposts(spool);
    sandbox_opts opts = sandbox_for(spool.root);
    // Only standard output is redirected, so standard error is still the terminal; exec makes the
    // exit code the program's own.
    opts.command = {"/bin/sh", "-c", "exec /sut/spindrel history >/dev/null; "};
    {
        pty_session tty(opts);
        run_result r = tty.finish();
        EXPECT_EQ(r.exit_code, 0);
        std::size_t at = tty.screen.find("\rgroups ");
        ASSERT_NE(at, std::string::npos) << tty.screen;
        // A drawn line starts after a carriage return and runs up to the next one.
        std::string shown = tty.screen.substr(at + 1, tty.screen.find('\r', at + 1) - at - 1);
        EXPECT_TRUE(shown.rfind("groups ", 0) == 0 && shown.find(" of 4, ") != std::string::npos)
            << shown;
        // Erased: blanks over the last line drawn, the cursor back at its start.
        std::string erased(shown.size() + 2, ' ');
        // The string is two longer than the line shown, and its ends become carriage returns: for
        // a line of 20 characters, a return, 20 blanks and a return. The width is that of the
        // first line drawn, so the match needs the erased line to be as long.
        erased.front() = '\r';
        erased.back() = '\r';
        EXPECT_EQ(tty.screen.substr(tty.screen.size() - erased.size()), erased) << tty.screen;
    }
    {
        opts.command = {"/bin/sh", "-c", "exec /sut/spindrel history"};
        pty_session tty(opts);
        tty.finish();
        EXPECT_EQ(tty.screen.find("groups "), std::string::npos) << tty.screen;
    }
    run_result piped = run_shell(spool, "/sut/spindrel history >/dev/null");
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.exit_code, 0);
}

} // namespace
