// The Windows build, spindrel.exe under wine in the sandbox, against the POSIX build on the same
// fixtures: every screen and file the same once CR LF is read as LF. The fixture is copied onto
// the sandbox's tmpfs in an order that makes its listing the name order that the Windows search
// gives. Skipped unless `./run-tests --windows` has built the program and its wine prefix.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/steps.h"
#include "testing/temp_spool.h"

namespace {

#define NEEDS_WINDOWS()                                                                            \
    if (!windows_ready())                                                                          \
    GTEST_SKIP() << "the Windows build runs with ./run-tests --windows"

std::string as_lf(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out.push_back(text[i]);
    return out;
}

// True when every LF in `text` comes after a CR.
bool all_crlf(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    return true;
}

const char* const out_files[] = {"active", "history", "pointer"};

struct host_run {
    run_result r;
    std::map<std::string, std::string> tmp; // the three output files, as written
};

// Runs `input` with the spool of `spool` copied in, and `plant` made in /tmp first when it is
// not empty: a file, or ending in "/" a directory, or ending in "@" a symlink to /tmp/victim.
host_run run_on(const temp_spool& spool, bool windows, const std::string& input,
                const std::string& plant = "", const std::vector<std::string>& args = {})
{
    std::string tmp = make_scratch_dir(windows ? "windows-tmp" : "posix-tmp");
    if (!plant.empty() && plant.back() == '/') {
        std::filesystem::create_directories(tmp + "/" + plant);
    } else if (!plant.empty() && plant.back() == '@') {
        std::ofstream(tmp + "/victim", std::ios::binary) << "keep me\n";
        std::filesystem::create_symlink("/tmp/victim",
                                        tmp + "/" + plant.substr(0, plant.size() - 1));
    } else if (!plant.empty()) {
        std::ofstream(tmp + "/" + plant, std::ios::binary) << "planted\n";
    }
    sandbox_opts opts;
    opts.fixture = spool.spool_dir();
    opts.tmp = tmp;
    opts.windows = windows;
    opts.args = args;
    host_run h;
    h.r = run_piped(opts, input, 120000);
    for (const char* name : out_files)
        h.tmp[name] = read_file(tmp + "/" + name);
    h.tmp["victim"] = read_file(tmp + "/victim");
    remove_tree(tmp);
    return h;
}

// The screens, reports, statuses and files of both builds, compared; returns the Windows run.
host_run same_on_both(const temp_spool& spool, const std::string& input,
                      const std::string& plant = "")
{
    host_run posix = run_on(spool, false, input, plant);
    host_run windows = run_on(spool, true, input, plant);
    EXPECT_FALSE(windows.r.timed_out) << input;
    EXPECT_EQ(windows.r.exit_code, posix.r.exit_code) << input;
    EXPECT_NE(after_greeting(as_lf(windows.r.out)).substr(0, 11), "<no banner>") << input;
    EXPECT_EQ(after_greeting(as_lf(windows.r.out)), after_greeting(as_lf(posix.r.out))) << input;
    EXPECT_EQ(as_lf(windows.r.err), as_lf(posix.r.err)) << input;
    for (const char* name : out_files) {
        EXPECT_EQ(as_lf(windows.tmp[name]), as_lf(posix.tmp[name])) << input << ": " << name;
        EXPECT_TRUE(all_crlf(windows.tmp[name])) << input << ": " << name;
    }
    return windows;
}

// The text with the value of the JSON document's "cutoff" taken out: the two runs are made at
// different moments.
std::string without_cutoff(const std::string& text)
{
    std::size_t at = text.find("\"cutoff\": ");
    if (at == std::string::npos)
        return text;
    return text.substr(0, at) + text.substr(text.find(',', at));
}

// The command line on both builds: the same status, output, reports and files.
host_run command_on_both(const temp_spool& spool, const std::vector<std::string>& args,
                         const std::string& plant = "")
{
    std::string line;
    for (const std::string& arg : args)
        line += " " + arg;
    SCOPED_TRACE("spindrel" + line + (plant.empty() ? "" : ", " + plant + " in /tmp"));
    host_run posix = run_on(spool, false, "", plant, args);
    host_run windows = run_on(spool, true, "", plant, args);
    EXPECT_FALSE(windows.r.timed_out);
    EXPECT_EQ(windows.r.exit_code, posix.r.exit_code);
    EXPECT_EQ(without_cutoff(as_lf(windows.r.out)), without_cutoff(as_lf(posix.r.out)));
    EXPECT_EQ(as_lf(windows.r.err), as_lf(posix.r.err));
    for (const char* name : out_files) {
        EXPECT_EQ(as_lf(windows.tmp[name]), as_lf(posix.tmp[name])) << name;
        EXPECT_TRUE(all_crlf(windows.tmp[name])) << name;
    }
    return windows;
}

// A file for the viewer: line ends of both kinds, a Ctrl-Z and a NUL byte.
const std::string mixed_bytes = std::string("a\r\nb\nc\x1a", 7) + std::string("d\0e\n", 4);

// Groups of several articles with headers and dates, an empty group, a missing one, a group
// with a non-ASCII directory, 32-bit article numbers at their end, entries that are no articles,
// and a pointer line ending in CR LF.
void add_fixture(temp_spool& spool)
{
    spool.add_article("news/alt/test", "1", "Message-ID: <one@x>\n\nbody\n", 1767323045);
    spool.add_article("news/alt/test", "12", "Subject: s\nMessage-ID: <twelve@x>\n\n", 946684799);
    spool.add_article("news/alt/test", "5", "no header here\n", 1252487349);
    spool.add_article("news/alt/test", ".hidden", "Message-ID: <hidden@x>\n");
    spool.add_group("news/alt/test/sub");
    spool.add_article("news/alt/test/sub", "7", "Message-ID: <deeper@x>\n");
    spool.add_group("news/comp/empty");
    spool.add_article("news/gr\xc3\xbcn", "3", "Message-ID: <gruen@x>\r\n\r\n", -2037628250);
    spool.add_article("news/big", "4294967295", std::string(70000, 'b'), 4107542400);
    spool.add_article("news/big", "4294967296", "Message-ID: <wrapped@x>\n");
    spool.add_article("files", "mixed", mixed_bytes);
    spool.write_pointer("alt.test /spool/news/alt/test\n"
                        "comp.empty /spool/news/comp/empty\r\n"
                        "misc.missing /spool/news/misc/missing\n"
                        "de.gr\xc3\xbcn /spool/news/gr\xc3\xbcn\n"
                        "big /spool/news/big\n");
}

TEST(WindowsEndToEnd, EveryCommandShowsAndWritesWhatThePosixBuildDoes)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    add_fixture(spool);
    const std::string sessions[] = {
        "s?Qx",
        "ax",
        "hx",
        "e30\nx",
        "e-1\ne\n",
        "cnew.group\n/spool/news/new\ny\nkx",
        "cnew\n/p\ny\n",
        "v/spool/files/mixed\nv/spool/none\nv/spool\nx",
        "shae99999\ncn\np\nnx",
    };
    for (const std::string& input : sessions)
        same_on_both(spool, input);
}

TEST(WindowsEndToEnd, ScreenLinesEndInCrlfAndTheViewerChangesNoByte)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    add_fixture(spool);
    host_run w = same_on_both(spool, "sv/spool/files/mixed\nx");
    std::string shown = "File name? " + mixed_bytes + "\r\nSpindrel> ";
    EXPECT_NE(w.r.out.find(shown), std::string::npos) << w.r.out;
    std::string before_view = w.r.out.substr(0, w.r.out.find("File name? "));
    EXPECT_TRUE(all_crlf(before_view)) << before_view;
}

TEST(WindowsEndToEnd, GroupPathsTakeEitherSeparatorAndATrailingOne)
{
    NEEDS_WINDOWS();
    temp_spool slashes, mixed;
    for (temp_spool* spool : {&slashes, &mixed}) {
        spool->add_article("news/a", "1", "Message-ID: <a@x>\n");
        spool->add_article("news/a", "2", "xx");
        spool->add_article("news/b", "9", "Message-ID: <b@x>\n");
        spool->add_article("news/c", "4", "four");
    }
    slashes.write_pointer("a /spool/news/a\nb /spool/news/b\nc /spool/news/c\n");
    mixed.write_pointer("a \\spool\\news\\a\\\r\nb /spool\\news/b\nc /spool/news/c/\n");
    for (const std::string input : {"sx", "hx"}) {
        host_run posix = run_on(slashes, false, input);
        host_run windows = run_on(mixed, true, input);
        EXPECT_EQ(after_greeting(as_lf(windows.r.out)), after_greeting(as_lf(posix.r.out)));
        EXPECT_EQ(windows.r.err, "");
        // The history names the group and the file, never the path.
        EXPECT_EQ(as_lf(windows.tmp["history"]), as_lf(posix.tmp["history"]));
    }
}

TEST(WindowsEndToEnd, TypedLinesMayEndInCrLf)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    add_fixture(spool);
    // The host's line end is CR LF; the CR is no part of the answer.
    host_run posix = run_on(spool, false, "v/spool/files/mixed\ncnew\n/p\nn\ne99999\nx");
    host_run windows = run_on(spool, true, "v/spool/files/mixed\r\ncnew\r\n/p\r\nn\r\ne99999\r\nx");
    EXPECT_EQ(after_greeting(as_lf(windows.r.out)), after_greeting(as_lf(posix.r.out)));
    EXPECT_EQ(windows.r.err, "");
    for (const char* name : out_files)
        EXPECT_EQ(as_lf(windows.tmp[name]), as_lf(posix.tmp[name])) << name;
}

TEST(WindowsEndToEnd, OutputFilesAreCreatedAnewAndNeverThroughWhatIsInTheWay)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    add_fixture(spool);
    // An old file is replaced; a directory in the way stays and the command reports.
    for (const char* plant : {"active", "active/", "history/", "pointer/"})
        same_on_both(spool, "ahcg\n/p\nn\nx", plant);
}

TEST(WindowsEndToEnd, PlantedLinkIsNeverWrittenThrough)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    add_fixture(spool);
    // Wine shows a POSIX symlink to a file as the file itself. The new file is made under a name
    // of its own and takes the link's place as a rename does, on both builds alike: nothing is
    // written through the link, and what it leads to stays as it was.
    const struct {
        const char* plant;
        const char* keys;
    } cases[] = {{"active@", "a"}, {"history@", "h"}, {"pointer@", "cg\n/p\nn\n"}};
    for (const auto& c : cases) {
        host_run w = same_on_both(spool, std::string(c.keys) + "x", c.plant);
        EXPECT_EQ(w.tmp["victim"], "keep me\n") << c.plant;
        EXPECT_EQ(as_lf(w.r.err), "") << c.plant;
    }
}

TEST(WindowsEndToEnd, WriteFailuresAreReportedAsOnPosix)
{
    NEEDS_WINDOWS();
    // A /tmp too small for what "a" writes. Both report the file with the reason of the write
    // that met the full disk, and the program goes on.
    temp_spool spool;
    std::string pointer;
    for (int g = 0; g < 3000; ++g)
        pointer += "group.number." + std::to_string(g) + " /spool/news/g\n";
    spool.add_article("news/g", "1", "x");
    spool.write_pointer(pointer);
    for (bool windows : {false, true}) {
        sandbox_opts opts;
        opts.fixture = spool.spool_dir();
        opts.tmp_size = "65536";
        opts.windows = windows;
        run_result r = run_piped(opts, "a?x", 120000);
        EXPECT_EQ(r.exit_code, 0) << windows;
        EXPECT_EQ(as_lf(r.err), "Can't write /tmp/active: No space left on device\n") << windows;
        EXPECT_EQ(as_lf(r.out).substr(as_lf(r.out).size() - menu.size() - prompt.size() - 2),
                  menu + prompt + "x\n")
            << windows;
    }
}

// Runs `input` as the bash `script` starts the program of the build ("$@" in it), with the spool
// of `spool` copied in; the three output files are read back as run_on reads them.
host_run run_script(const temp_spool& spool, bool windows, const std::string& script,
                    const std::string& input)
{
    std::string tmp = make_scratch_dir(windows ? "windows-tmp" : "posix-tmp");
    sandbox_opts opts;
    opts.fixture = spool.spool_dir();
    opts.tmp = tmp;
    opts.windows = windows;
    opts.command = {"/bin/bash", "-c", script, "bash"};
    if (windows)
        opts.command.insert(opts.command.end(), {"wine", "/sut/spindrel.exe"});
    else
        opts.command.push_back("/sut/spindrel");
    host_run h;
    h.r = run_piped(opts, input, 120000);
    for (const char* name : out_files)
        h.tmp[name] = read_file(tmp + "/" + name);
    remove_tree(tmp);
    return h;
}

// A standard stream that fails: a screen that cannot be written is reported once, every
// command still writes its files whole and without a byte of the screen in them, and the run
// ends with status 1; standard input that cannot be read is reported and ends the run with
// status 1. Windows has no SIGPIPE, so a closed pipe is a failed screen whatever the shell set.
// The reasons are the host's own, so only the reports' text before them is compared.
TEST(WindowsEndToEnd, StandardStreamsThatFailAreReportedAndFailTheRun)
{
    NEEDS_WINDOWS();
    // Enough groups that the screen's buffer is written out while the files are open.
    temp_spool spool;
    std::string pointer;
    for (int g = 0; g < 1000; ++g)
        pointer.append("g").append(std::to_string(g)).append(" /spool/news/g\n");
    spool.add_article("news/g", "1", "Message-ID: <1@x>\n");
    spool.write_pointer(pointer);
    const std::string closed_pipe = "exec > >(exit 0); wait $!; ";
    const struct {
        std::string posix, windows, report;
        bool files;
    } rows[] = {
        {"exec \"$@\" >/dev/full", "exec \"$@\" >/dev/full", "Can't write standard output: ", true},
        {"exec \"$@\" >&-", "exec \"$@\" >&-", "Can't write standard output: ", true},
        {"trap '' PIPE; " + closed_pipe + "exec \"$@\"", closed_pipe + "exec \"$@\"",
         "Can't write standard output: ", true},
        {"exec \"$@\" </", "exec \"$@\" </", "Can't read standard input: ", false},
        {"exec \"$@\" <&-", "exec \"$@\" <&-", "Can't read standard input: ", false},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.windows);
        host_run posix = run_script(spool, false, c.posix, "sahx");
        host_run windows = run_script(spool, true, c.windows, "sahx");
        EXPECT_FALSE(windows.r.timed_out);
        EXPECT_EQ(posix.r.exit_code, 1);
        EXPECT_EQ(windows.r.exit_code, 1);
        EXPECT_EQ(after_greeting(as_lf(windows.r.out)), after_greeting(as_lf(posix.r.out)));
        for (const host_run* h : {&posix, &windows}) {
            std::string err = as_lf(h->r.err);
            EXPECT_EQ(err.rfind(c.report, 0), 0u) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "reported more than once: " << err;
        }
        for (const char* name : out_files)
            EXPECT_EQ(as_lf(windows.tmp[name]), as_lf(posix.tmp[name])) << name;
        EXPECT_EQ(windows.tmp["history"] != "<missing>", c.files);
    }
}

// What no real input comes near is cut at the bound that POSIX has, and the rest of the line
// is read and passed over: a typed answer keeps 4096 bytes and nothing from a NUL on, a pointer
// line 8192 bytes.
TEST(WindowsEndToEnd, LongLinesAreCutAtTheirBoundsAsOnPosix)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    add_fixture(spool);
    const std::string long_name(1 << 20, 'n');
    const std::string junk = std::string(1, '\0') + std::string(1 << 20, 'j');
    for (const std::string& input :
         {"c" + long_name + "\n/p\nn\nx", "v/spool/files/mixed" + junk + "\nx",
          "c" + long_name.substr(0, 10) + junk + "\n/p" + junk + "\nn\nx"})
        same_on_both(spool, input);
    temp_spool pointers;
    pointers.add_article("news/g", "9", "nine");
    pointers.write_pointer(long_name + " /spool/news/g\nlong.path /" + std::string(1 << 20, 'p') +
                           "\nnul /spool/news/g" + junk + "\nlast /spool/news/g");
    host_run w = same_on_both(pointers, "sax");
    EXPECT_NE(w.tmp["active"].find("\nlast 00009 00009 y"), std::string::npos) << w.tmp["active"];
}

// A file name that holds a control byte gets no history line, and is reported, as on POSIX:
// wine hands such a name to the program unchanged. (The fixture's copy takes no line end in a
// name; the other control bytes stand for it.)
TEST(WindowsEndToEnd, FileNamesWithControlBytesGetNoHistoryLine)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    for (const std::string name : {"6\r", "7\x1b[2J", "8\x7f", "9\x01"})
        spool.add_article("news/g", name, "Message-ID: <" + name.substr(0, 1) + "@x>\n");
    spool.add_article("news/g", "10", "Message-ID: <10@x>\n");
    spool.write_pointer("g /spool/news/g\n");
    host_run w = same_on_both(spool, "hx");
    std::string report;
    for (int i = 0; i < 4; ++i)
        report += "hist_out:control character in file name: Invalid argument\n";
    EXPECT_EQ(as_lf(w.r.err), report);
    EXPECT_EQ(std::count(w.tmp["history"].begin(), w.tmp["history"].end(), '\n'), 1);
}

TEST(WindowsEndToEnd, PointerFileThatCannotBeOpenedEndsWithStatusOne)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    spool.add_group("news/g");
    host_run w = same_on_both(spool, "s");
    EXPECT_EQ(w.r.exit_code, 1);
    EXPECT_EQ(as_lf(w.r.err), "Can't open pointer file.: No such file or directory\n");
}

// Each command from the command line, check with it, its usage errors and its failures: the
// same on both builds. An active file the POSIX build wrote is checked on both, and one with a
// high mark planted low, in ten digits and with CR LF line ends.
TEST(WindowsEndToEnd, CommandsFromTheCommandLineAsOnPosix)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    add_fixture(spool);
    host_run active = run_on(spool, false, "", "", {"active"});
    ASSERT_EQ(active.r.exit_code, 0) << active.r.err;
    spool.add_article("files", "active.good", active.tmp["active"]);
    std::string crash = "alt.test 0000000011 0000000001 y\r\n" +
                        active.tmp["active"].substr(active.tmp["active"].find('\n') + 1);
    spool.add_article("files", "active.crash", crash);
    const std::vector<std::string> runs[] = {
        {"stats"},
        {"stats", "--json"},
        {"active"},
        {"history"},
        {"expire", "30"},
        {"expire", "--json", "-1"},
        {"check", "/spool/files/none"},
        {"check", "/spool/files"},
        {"frob"},
        {"expire", "30x"},
        {"check"},
    };
    for (const std::vector<std::string>& args : runs)
        command_on_both(spool, args);
    EXPECT_EQ(command_on_both(spool, {"check", "/spool/files/active.good"}).r.exit_code, 0);
    host_run w = command_on_both(spool, {"check", "/spool/files/active.crash"});
    EXPECT_EQ(w.r.exit_code, 1);
    EXPECT_EQ(as_lf(w.r.out),
              "alt.test: articles above the high mark: high mark 11, highest article 12\n");
    EXPECT_EQ(command_on_both(spool, {"active"}, "active/").r.exit_code, 1);
    temp_spool no_pointer;
    no_pointer.add_group("news/g");
    EXPECT_EQ(command_on_both(no_pointer, {"stats"}).r.exit_code, 1);
    EXPECT_EQ(command_on_both(no_pointer, {"check", "/spool/news"}).r.exit_code, 2);
    // Group names that hold control bytes and bytes that are not UTF-8, in the same JSON.
    temp_spool names;
    names.add_article("news/g", "1", "x");
    names.write_pointer("c\x01\x1b[2J\x7f\xc2\x9b /spool/news/g\nq\"b\\s\xff\xc3( /spool/news/g\n");
    host_run json = command_on_both(names, {"stats", "--json"});
    EXPECT_NE(json.r.out.find("\"q\\\"b\\\\s\\ufffd\\ufffd(\", \"name_hex\": \"7122625c73ffc328\""),
              std::string::npos)
        << json.r.out;
}

// The arguments answer as on POSIX, and "/?" asks for the usage as --help does.
TEST(WindowsEndToEnd, ArgumentsAnswerAsOnPosixAndSlashQuestionMarkIsHelp)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    auto run = [&](bool windows, const std::string& arg) {
        sandbox_opts opts = sandbox_for(spool.root);
        opts.windows = windows;
        opts.command = windows ? std::vector<std::string>{"wine", "/sut/spindrel.exe", arg}
                               : std::vector<std::string>{"/sut/spindrel", arg};
        return run_piped(opts, "sx", 120000);
    };
    for (const std::string arg : {"--help", "--version", "-x"}) {
        SCOPED_TRACE(arg);
        run_result posix = run(false, arg), windows = run(true, arg);
        EXPECT_EQ(windows.exit_code, posix.exit_code);
        EXPECT_EQ(as_lf(windows.out), posix.out);
        EXPECT_EQ(as_lf(windows.err), posix.err);
    }
    run_result help = run(true, "/?");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(as_lf(help.out), run(false, "--help").out);
    EXPECT_EQ(help.err, "");
}

// A pointer file that is no regular file: "c" reports it and goes on, a walk ends with status 1;
// neither waits nor reads for ever. A link to a regular file is read through.
TEST(WindowsEndToEnd, PointerFileThatIsNoRegularFile)
{
    NEEDS_WINDOWS();
    struct kind {
        const char* name;
        void (*make)(const std::string& path);
        const char* reason;
    };
    const kind kinds[] = {
        {"directory", [](const std::string& path) { std::filesystem::create_directory(path); },
         "Is a directory"},
        {"FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0644); },
         "Not a regular file"},
        {"link to /dev/zero",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "Not a regular file"},
    };
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.name);
        temp_spool spool;
        k.make(spool.host("news/pointer"));
        host_run w = same_on_both(spool, "cs");
        EXPECT_EQ(w.r.exit_code, 1);
        EXPECT_EQ(as_lf(w.r.err), std::string("Can't open /spool/news/pointer (oh oh): ") +
                                      k.reason + "\nCan't open pointer file.: " + k.reason + "\n");
    }
    temp_spool spool;
    spool.add_article("news/g", "3", "Message-ID: <3@x>\n");
    spool.add_article("news", "pointer.real", "g /spool/news/g\n");
    std::filesystem::create_symlink("pointer.real", spool.host("news/pointer"));
    host_run w = same_on_both(spool, "sax");
    EXPECT_EQ(w.r.exit_code, 0);
    EXPECT_EQ(w.r.err, "");
}

// spindrel.exe on the fixture under wine, in a session on a pseudo-terminal: the program gets
// wine's console, which reads the terminal, and the screen is read as the console draws it. The
// terminal leaves Ctrl-Z alone, so that it reaches wine's console as a key rather than stopping
// the job.
sandbox_opts on_console(temp_spool& spool)
{
    add_fixture(spool);
    sandbox_opts opts;
    opts.fixture = spool.spool_dir();
    opts.windows = true;
    opts.suspend_key_off = true;
    return opts;
}

// A test's fixture, its session of spindrel.exe on the console and the screen as drawn.
struct console_session {
    temp_spool spool;
    pty_session tty{on_console(spool)};
    screen_reader screen{tty, drawn_text, 60000};
};

// Under wine, a console program on a terminal gets wine's console, which reads the terminal:
// keys come without Enter, typed lines with it, and the terminal is as it was afterwards.
TEST(WindowsEndToEnd, TerminalSessionTakesKeysWithoutEnterAndTypedLines)
{
    NEEDS_WINDOWS();
    console_session console;
    pty_session& tty = console.tty;
    ASSERT_TRUE(take_steps(console.screen, {{"", "Spindrel> "},
                                            {"s", "alt.test"},
                                            {"", "  76     3     1    12\n"},
                                            // The console shows the UTF-8 name as it is.
                                            {"", "de.gr\xc3\xbcn "},
                                            {"", "Spindrel> "},
                                            {"e", "Expire past how many days? "},
                                            {"99999\r", "Articles expired: 0"},
                                            {"", "Spindrel> "}}));
    // The wait for a key blocks in the console read: a second of it costs a small part of a
    // second (wine's own processes take a few hundredths), where polling would take all of it.
    long before = tty.cpu_ticks();
    tty.expect("\x01", 1000);
    EXPECT_LT(tty.cpu_ticks() - before, 40);
    run_result r;
    ASSERT_TRUE(quit(console.screen, r, 0, ""));
}

// Names with control bytes: through a pipe every byte as on POSIX; on the console each control
// byte shows as "?", and the name sets no title.
TEST(WindowsEndToEnd, NamesWithControlBytesShowAsQuestionMarksOnTheConsole)
{
    NEEDS_WINDOWS();
    temp_spool spool;
    spool.add_article("news/g1", "9", "Message-ID: <9@x>\n");
    spool.add_article("news/g2", "7", "Message-ID: <7@x>\n");
    const std::string title = "t\x1b]0;x\x07", clear = std::string("c\x1b[2J\x7f");
    spool.write_pointer(title + " /spool/news/g1\n" + clear + " /spool/news/g2\n");
    host_run w = same_on_both(spool, "sae0\nx");
    EXPECT_EQ(as_lf(w.tmp["active"]), title + " 00009 00009 y\n" + clear + " 00007 00007 y\n");
    sandbox_opts opts;
    opts.fixture = spool.spool_dir();
    opts.windows = true;
    pty_session tty(opts);
    screen_reader screen{tty, drawn_text, 60000};
    ASSERT_TRUE(take_steps(
        screen,
        {{"", "Spindrel> "}, {"a", "t?]0;x? 00009 00009 y\n"}, {"", "c?[2J? 00007 00007 y\n"}}));
    run_result r;
    ASSERT_TRUE(quit(screen, r));
    EXPECT_EQ(tty.screen.find("\x1b]0;x\x07"), std::string::npos);
}

// On a console, Ctrl-Z first on a typed line ends only that answer, which keeps the reply it
// held; the prompt waits for keys again.
TEST(WindowsEndToEnd, CtrlZAtAQuestionOnTheConsoleEndsOnlyThatAnswer)
{
    NEEDS_WINDOWS();
    console_session console;
    ASSERT_TRUE(take_steps(console.screen,
                           {{"", "Spindrel> "},
                            {"v", "File name? "},
                            {"\x1a\r", "Can't open file for read.: No such file or directory"},
                            {"", "Spindrel> "},
                            {"v", "File name? "},
                            {"/spool/files/mixed\r", "Spindrel> "},
                            {"v", "File name? "},
                            {"\x1a\r", "a\nb\nc"},
                            {"", "Spindrel> "},
                            {"?", "x EXIT"}}));
    run_result r;
    ASSERT_TRUE(quit(console.screen, r));
}

// Ctrl-C ends the program, and the terminal is as it was.
TEST(WindowsEndToEnd, TerminalSessionEndsOnCtrlCWithTheTerminalAsItWas)
{
    NEEDS_WINDOWS();
    console_session console;
    ASSERT_TRUE(
        take_steps(console.screen, {{"", "Spindrel> "},
                                    {"v", "File name? "},
                                    {"\r", "Can't open file for read.: No such file or directory"},
                                    {"", "Spindrel> "}}));
    console.tty.send("\x03");
    run_result r = console.tty.finish(60000);
    EXPECT_NE(r.exit_code, 0) << drawn_text(r.out);
    EXPECT_TRUE(console.tty.settings_as_before());
}

} // namespace
