// The commands run from the command line, as a script runs them: each against its key on the
// same spool, their exit statuses, the JSON documents read by real parsers, and check.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

constexpr std::int64_t day = 86400;

// The first CPU this test may run on, as taskset takes it.
std::string one_cpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                return std::to_string(cpu);
    return "";
}

// A spool with what the commands meet, for a run as an ordinary user: articles on both sides of
// 30 days, a group large enough that the workers share its directory, an article that cannot be
// read, an identifier past the first block, names that are no numbers, an empty group, a
// missing one, and group names with control bytes and bytes that are not UTF-8.
void add_fixture(temp_spool& spool)
{
    std::int64_t now = std::time(nullptr);
    std::string pointer;
    spool.add_article("news/alt/test", "1", "Message-ID: <one@x>\n\nbody\n", now - 60 * day);
    spool.add_article("news/alt/test", "12", "Subject: s\nMessage-ID: <twelve@x>\n\n", now - day);
    spool.add_article("news/alt/test", "5", "no header here\n", now - 40 * day);
    spool.add_article("news/alt/test", ".overview", "hidden");
    pointer += "alt.test /spool/news/alt/test\n";
    for (int a = 1; a <= 600; ++a)
        spool.add_article("news/big", std::to_string(a),
                          a % 7 ? "Message-ID: <" + std::to_string(a) + "@big>\n" : "no id\n",
                          now - a * 3 * 3600);
    pointer += "big /spool/news/big\n";
    spool.add_article("news/mixed", "2", "Message-ID: <unread@mixed>\n", now - 50 * day);
    ::chmod(spool.host("news/mixed/2").c_str(), 0);
    spool.add_article("news/mixed", "3",
                      "X-Pad: " + std::string(9000, 'p') + "\nMessage-ID: <3@m>\n", now - 2 * day);
    spool.add_article("news/mixed", "core", "Message-ID: <core@mixed>\n", now - 90 * day);
    pointer += "mixed /spool/news/mixed\n";
    spool.add_group("news/empty");
    pointer += "comp.empty /spool/news/empty\nmisc.missing /spool/news/missing\n";
    spool.add_article("news/odd", "7", "Message-ID: <7@odd>\n", now - 31 * day);
    pointer += "t\x1b]0;x\x07 /spool/news/odd\nq\"b\\s\xff\xfe /spool/news/odd\n";
    spool.write_pointer(pointer);
}

// A run with its own /tmp, in which `plant` is made first when it is not empty (ending in "/", a
// directory); the output files are read back after it.
struct outcome {
    run_result r;
    std::map<std::string, std::string> tmp;
};

const char* const out_files[] = {"active", "history", "pointer"};

outcome run_in(const temp_spool& spool, sandbox_opts opts, const std::string& input,
               const std::string& plant = "")
{
    std::string tmp = make_scratch_dir("cli-tmp");
    if (!plant.empty() && plant.back() == '/')
        std::filesystem::create_directories(tmp + "/" + plant);
    opts.spool = spool.spool_dir();
    opts.tmp = tmp;
    outcome o;
    o.r = run_piped(opts, input);
    for (const char* name : out_files)
        o.tmp[name] = read_file(tmp + "/" + name);
    remove_tree(tmp);
    return o;
}

// What a menu session of `keys` then "x" showed between the key's echo and its question, and the
// next prompt.
std::string after_key(const std::string& out, const std::string& keys, const std::string& question)
{
    std::string screen = after_greeting(out);
    std::string head = menu + prompt + keys.substr(0, 1) + "\n" + question;
    std::string tail = prompt + "x\n";
    if (screen.rfind(head, 0) != 0 || screen.size() < head.size() + tail.size() ||
        screen.compare(screen.size() - tail.size(), tail.size(), tail) != 0)
        return "<not a session of " + keys + ">" + screen;
    return screen.substr(head.size(), screen.size() - head.size() - tail.size());
}

// Each command prints on standard output exactly what its key prints after its echo and its
// question, reports the same on standard error and writes the same files, on any number of CPUs
// and under a limit of open files; it ends with 0 when nothing was reported and with 1 when
// anything was, where the menu's "x" ends with 0 after such reports.
TEST(CommandLineEndToEnd, EachCommandPrintsAndWritesWhatItsKeyDoes)
{
    temp_spool spool;
    add_fixture(spool);
    spool_guard guard(spool);
    const struct {
        std::vector<std::string> args;
        std::string keys;
        std::string question;
        std::string plant;
    } rows[] = {
        {{"stats"}, "s", "", ""},
        {{"active"}, "a", "", ""},
        {{"history"}, "h", "", ""},
        {{"expire", "30"}, "e30\n", expire_question, ""},
        {{"expire", "-1"}, "e-1\n", expire_question, ""},
        {{"expire", "99999999999999999999"}, "e99999999999999999999\n", expire_question, ""},
        {{"active"}, "a", "", "active/"},
        {{"history"}, "h", "", "history/"},
    };
    struct variant {
        const char* what;
        std::string cpus;
        std::vector<std::string> limits;
    };
    const variant variants[] = {
        {"all CPUs", "", {}},
        {"one CPU", one_cpu(), {}},
        {"few open files", "", {under_memcheck() ? "--nofile=32" : "--nofile=16"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys + " " + row.plant);
        sandbox_opts opts;
        opts.as_user = true;
        outcome key = run_in(spool, opts, row.keys + "x", row.plant);
        ASSERT_EQ(key.r.exit_code, 0) << key.r.err;
        std::string shown = after_key(key.r.out, row.keys, row.question);
        for (const variant& v : variants) {
            SCOPED_TRACE(v.what);
            opts.args = row.args;
            opts.cpus = v.cpus;
            opts.limits = v.limits;
            outcome command = run_in(spool, opts, "", row.plant);
            EXPECT_TRUE(command.r.out == shown)
                << "output of " << command.r.out.size() << " bytes for " << shown.size() << ": "
                << command.r.out.substr(0, 300);
            EXPECT_EQ(command.r.err, key.r.err);
            EXPECT_EQ(command.r.exit_code, key.r.err.empty() ? 0 : 1);
            for (const char* name : out_files)
                EXPECT_TRUE(command.tmp[name] == key.tmp[name]) << name;
        }
    }
    EXPECT_TRUE(guard.untouched(run_result{}));
}

// 0 when nothing was reported, 1 when a failure was, 2 for a usage error; check has its own,
// below. A failure of each kind the program reports.
TEST(CommandLineEndToEnd, ExitStatusesSayWhetherAnythingWasReported)
{
    temp_spool spool, no_pointer, many_groups;
    add_fixture(spool);
    no_pointer.add_group("news/g");
    std::string pointer;
    for (int g = 0; g < 3000; ++g)
        pointer += "group.number." + std::to_string(g) + " /spool/news/g\n";
    many_groups.add_article("news/g", "1", "x");
    many_groups.write_pointer(pointer);
    // Whatever the sandbox passes on above the standard streams is closed before the limit.
    const std::string few_files = "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval "
                                  "\"exec $fd>&-\"; done; ulimit -n 4; ";
    const struct {
        const char* what;
        const temp_spool& spool;
        std::vector<std::string> args;
        std::string shell; // run before the program, in the same shell
        std::string plant, tmp_size;
        int status;
        std::string err; // what standard error begins with
    } rows[] = {
        // clang-format off
        {"nothing reported", spool, {"active"}, "", "", "", 0, ""},
        {"an old output file replaced", spool, {"active"}, "", "active", "", 0, ""},
        {"an output file that cannot be created", spool, {"active"}, "", "active/", "", 1,
         "Can't open /tmp/active: Is a directory\n"},
        {"an output file that cannot be written", many_groups, {"active"}, "", "", "65536", 1,
         "Can't write /tmp/active: No space left on device\n"},
        {"a pointer file that cannot be opened", no_pointer, {"history"}, "", "", "", 1,
         "Can't open pointer file.: No such file or directory\n"},
        {"too few open files", spool, {"stats"}, few_files, "", "", 1,
         "Can't list /spool/news/alt/test: Too many open files\n"},
        {"standard output that fails", spool, {"stats", "--json"}, "exec >/dev/full; ", "", "", 1,
         "Can't write standard output: No space left on device\n"},
        {"an unknown command", spool, {"frobnicate"}, "", "", "", 2,
         "spindrel: unrecognised argument 'frobnicate'\nTry 'spindrel --help'.\n"},
        {"DAYS that is not an integer", spool, {"expire", "30d"}, "", "", "", 2,
         "spindrel: expire: DAYS is not an integer: '30d'\nTry 'spindrel --help'.\n"},
        // clang-format on
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sandbox_opts opts;
        opts.command = {"/bin/bash", "-c", row.shell + "exec /sut/spindrel \"$@\"", "bash"};
        opts.command.insert(opts.command.end(), row.args.begin(), row.args.end());
        outcome o;
        if (row.tmp_size.empty()) {
            o = run_in(row.spool, opts, "", row.plant);
        } else {
            opts.spool = row.spool.spool_dir();
            opts.tmp_size = row.tmp_size;
            o.r = run_piped(opts, "");
        }
        EXPECT_EQ(o.r.exit_code, row.status);
        if (row.err.empty()) {
            EXPECT_EQ(o.r.err, "");
        } else {
            EXPECT_EQ(o.r.err.substr(0, row.err.size()), row.err);
        }
    }
}

// A walk that cannot begin prints no JSON document at all, never a head without its end, beside
// its report and status 1; history, the same walk with a file, leaves none either.
TEST(CommandLineEndToEnd, NoDocumentWhenTheWalkCannotBegin)
{
    temp_spool no_pointer;
    no_pointer.add_group("news/g");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stats", "--json"}, {"expire", "5", "--json"}, {"history"}}) {
        SCOPED_TRACE(args[0]);
        sandbox_opts opts;
        opts.args = args;
        outcome o = run_in(no_pointer, opts, "");
        EXPECT_EQ(o.r.exit_code, 1);
        EXPECT_EQ(o.r.out, "");
        EXPECT_EQ(o.r.err, "Can't open pointer file.: No such file or directory\n");
        for (const char* name : out_files)
            EXPECT_EQ(o.tmp[name], "<missing>") << name;
    }
}

// A pipe whose reader goes away after the first line: the command still finishes its file, whole,
// then ends as a writer into a closed pipe does, by SIGPIPE (141 in the shell); with SIGPIPE
// ignored from the start, it reports the failed screen and ends with 1.
TEST(CommandLineEndToEnd, AClosedPipeLeavesTheFileWhole)
{
    temp_spool spool;
    std::string pointer, active;
    for (int g = 0; g < 3000; ++g) {
        std::string name = "group.number." + std::to_string(g);
        pointer += name + " /spool/news/g\n";
        active += name + " 00001 00001 y\n";
    }
    spool.add_article("news/g", "1", "x");
    spool.write_pointer(pointer);
    const struct {
        const char* shell;
        std::string err;
    } rows[] = {
        {"", "status 141\n"},
        {"trap '' PIPE; ", "Can't write standard output: Broken pipe\nstatus 1\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shell);
        sandbox_opts opts;
        opts.command = {"/bin/bash", "-c",
                        std::string(row.shell) + "/sut/spindrel active | head -1; "
                                                 "echo status ${PIPESTATUS[0]} >&2"};
        outcome o = run_in(spool, opts, "");
        EXPECT_EQ(o.r.out, "group.number.0 00001 00001 y\n");
        EXPECT_EQ(o.r.err, row.err);
        EXPECT_TRUE(o.tmp["active"] == active) << o.tmp["active"].size() << " bytes";
    }
}

// The JSON documents through parsers that refuse anything not JSON: every name and directory
// comes back byte for byte, and the figures are the report's.
TEST(CommandLineEndToEnd, JsonDocumentsAreReadByParsersForEveryName)
{
    temp_spool spool;
    add_fixture(spool);
    const std::string hostile[] = {
        std::string("ctl\x01\x1b[2J\x7f\xc2\x9b"),
        "q\"b\\s/",
        "gr\xc3\xbcn\xe2\x82\xac",
        "bad\xff\xfe\xc3(\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82",
    };
    std::string pointer;
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        std::string dir = "news/h" + hostile[i];
        spool.add_article(dir, std::to_string(i + 1), std::string(i + 1, 'x'), fixture_mtime);
        pointer += hostile[i] + " /spool/" + dir + "\n";
    }
    spool.write_pointer(pointer + "empty /spool/news/empty\n");
    // The document read with Python's strict parser; each name and directory as the hex of its
    // bytes, recovered as the manual says, then the figures; a string that is no valid Unicode
    // fails the encoding.
    const std::string reader =
        "import json, sys\n"
        "doc = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "def raw(g, k):\n"
        "    return bytes.fromhex(g[k + '_hex']) if k + '_hex' in g else g[k].encode('utf-8')\n"
        "for g in doc['groups']:\n"
        "    figures = [g[k] for k in ('bytes', 'articles', 'lowest', 'highest', 'linked')\n"
        "               if k in g]\n"
        "    if 'expired' in g:\n"
        "        figures = [g['expired']['articles'], g['kept']['articles']]\n"
        "    print(raw(g, 'name').hex(), raw(g, 'directory').hex(), *figures)\n"
        "print(json.dumps(doc['total'], sort_keys=True))\n";
    auto hex = [](const std::string& bytes) {
        std::string out;
        char two[3];
        for (unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    };
    std::string stats_want, expire_want;
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        std::string n = std::to_string(i + 1);
        std::string group = hex(hostile[i]) + " " + hex("/spool/news/h" + hostile[i]);
        stats_want += group + " " + n + " 1 " + n + " " + n + " 0\n";
        expire_want += group + " 1 0\n";
    }
    stats_want += hex("empty") + " " + hex("/spool/news/empty") + " 0 0 0\n" +
                  "{\"articles\": 4, \"bytes\": 10, \"disk\": {\"articles\": 4, \"bytes\": 10}}\n";
    expire_want += hex("empty") + " " + hex("/spool/news/empty") + " 0 0\n" +
                   "{\"expired\": {\"articles\": 4, \"bytes\": 10}, \"kept\": {\"articles\": 0, "
                   "\"bytes\": 0}}\n";
    const struct {
        std::vector<std::string> args;
        std::string want;
    } rows[] = {{{"stats", "--json"}, stats_want}, {{"expire", "--json", "30"}, expire_want}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0]);
        sandbox_opts opts;
        opts.args = row.args;
        outcome o = run_in(spool, opts, "");
        EXPECT_EQ(o.r.exit_code, 0);
        EXPECT_EQ(o.r.err, "");
        std::string doc = make_scratch_dir("json") + "/doc.json";
        std::ofstream(doc, std::ios::binary) << o.r.out;
        std::string script = doc + ".py";
        std::ofstream(script, std::ios::binary) << reader;
        std::string parsed;
        if (FILE* p = ::popen(("/usr/bin/python3 " + script + " " + doc).c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
                parsed.append(buffer, n);
            EXPECT_EQ(::pclose(p), 0) << o.r.out;
        }
        EXPECT_EQ(parsed, row.want) << o.r.out;
        EXPECT_EQ(std::system(("/usr/bin/jq -e . " + doc + " >/dev/null").c_str()), 0) << o.r.out;
        remove_tree(doc.substr(0, doc.rfind('/')));
    }
}

// The jq line of the README for the largest groups, on the JSON of stats.
TEST(CommandLineEndToEnd, TheReadmeJqLinePicksTheLargestGroups)
{
    temp_spool spool;
    spool.add_article("news/a", "1", std::string(10, 'a'));
    spool.add_article("news/b", "1", std::string(300, 'b'));
    spool.add_article("news/b", "2", std::string(300, 'b'));
    spool.add_article("news/c", "1", std::string(200, 'c'));
    spool.write_pointer("g.a /spool/news/a\ng.b /spool/news/b\ng.c /spool/news/c\n"
                        "g.none /spool/news/none\n");
    sandbox_opts opts;
    opts.command = {"/bin/bash", "-c",
                    "set -o pipefail; /sut/spindrel stats --json | "
                    "jq -r '.groups | sort_by(-.bytes) | .[:10][] | \"\\(.bytes)\\t\\(.name)\"'"};
    outcome o = run_in(spool, opts, "");
    EXPECT_EQ(o.r.exit_code, 0) << o.r.err;
    EXPECT_EQ(o.r.out, "600\tg.b\n200\tg.c\n10\tg.a\n0\tg.none\n");
}

// check against an active file in use: the one that active wrote agrees; a planted difference
// gives its line and 1; trouble gives 2, a FIFO or a device is never read; the file is never
// changed.
TEST(CommandLineEndToEnd, CheckSaysWhetherTheActiveFileAgreesAsDiffDoes)
{
    temp_spool spool;
    add_fixture(spool);
    spool.write_file("spool/active.crash", "alt.test 0000000005 0000000001 y\n"
                                           "big 0000000600 0000000001 y\n"
                                           "mixed 0000000003 0000000000 y\n"
                                           "comp.empty 0000000000 0000000001 y\n"
                                           "misc.missing 0000000000 0000000001 y\n"
                                           "t\x1b]0;x\x07 0000000007 0000000007 y\n"
                                           "q\"b\\s\xff\xfe 0000000007 0000000007 y\n");
    temp_spool bare;
    bare.write_file("spool/active.crash", read_bytes(spool.host("active.crash")));
    ::mkfifo(spool.host("active.fifo").c_str(), 0644);
    ::symlink("/dev/zero", spool.host("active.device").c_str());
    spool_guard guard(spool);
    const std::string crash = "alt.test: articles above the high mark: high mark 5, "
                              "highest article 12\n";
    const struct {
        const char* what;
        const temp_spool& spool;
        std::string shell;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } rows[] = {
        // clang-format off
        {"the file that active writes", spool, "/sut/spindrel active >/dev/null && ",
         {"/tmp/active"}, 0, "", ""},
        {"a high mark planted low", spool, "", {"/spool/active.crash"}, 1, crash, ""},
        {"a high mark planted low, to a full device", spool, "exec >/dev/full; ",
         {"/spool/active.crash"}, 2, "", "Can't write standard output: No space left on device\n"},
        {"a missing file", spool, "", {"/spool/none"}, 2, "",
         "Can't open /spool/none: No such file or directory\n"},
        {"a directory", spool, "", {"/spool/news"}, 2, "",
         "Can't open /spool/news: Is a directory\n"},
        {"a FIFO", spool, "", {"/spool/active.fifo"}, 2, "",
         "Can't open /spool/active.fifo: Not a regular file\n"},
        {"a link to a device", spool, "", {"/spool/active.device"}, 2, "",
         "Can't open /spool/active.device: Not a regular file\n"},
        {"a pointer file that cannot be opened", bare, "", {"/spool/active.crash"}, 2, "",
         "Can't open pointer file.: No such file or directory\n"},
        {"no ACTIVE", spool, "", {}, 2, "",
         "spindrel: check: missing ACTIVE\nTry 'spindrel --help'.\n"},
        // clang-format on
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sandbox_opts opts;
        opts.as_user = true;
        opts.command = {"/bin/bash", "-c", row.shell + "exec /sut/spindrel check \"$@\"", "bash"};
        opts.command.insert(opts.command.end(), row.args.begin(), row.args.end());
        outcome o = run_in(row.spool, opts, "");
        EXPECT_FALSE(o.r.timed_out);
        EXPECT_EQ(o.r.exit_code, row.status);
        EXPECT_EQ(o.r.out, row.out);
        EXPECT_EQ(o.r.err, row.err);
    }
    EXPECT_TRUE(guard.untouched(run_result{}));
}

// On a terminal a command's output ends with a line end, so that the shell's prompt starts a line
// of its own, and a usage error shows its argument as names are shown there; through a pipe the
// dots stay as the menu prints them and the argument keeps its bytes, but for a line end, which
// would split the error's one line.
TEST(CommandLineEndToEnd, OnATerminalOutputEndsItsLineAndArgumentsShowAsNames)
{
    temp_spool spool;
    spool.add_article("news/g", "1", "Message-ID: <1@g>\n");
    spool.add_article("news/g", "2", "Message-ID: <2@g>\n");
    spool.write_pointer("g /spool/news/g\n");
    const std::string days = "3\x1b]0;t\x07\n4";
    const std::string error_end = "'\nTry 'spindrel --help'.\n";
    const struct {
        std::vector<std::string> args;
        std::string tty, out, err;
        int status;
    } rows[] = {
        {{"history"}, "..\r\n", "..", "", 0},
        {{"expire", days},
         "spindrel: expire: DAYS is not an integer: '3?]0;t??4'\r\nTry 'spindrel --help'.\r\n",
         "",
         "spindrel: expire: DAYS is not an integer: '3\x1b]0;t\x07?4" + error_end,
         2},
        {{"\xff\x1b[2J"},
         "spindrel: unrecognised argument '??[2J'\r\nTry 'spindrel --help'.\r\n",
         "",
         "spindrel: unrecognised argument '\xff\x1b[2J" + error_end,
         2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0]);
        sandbox_opts opts = sandbox_for(spool.root);
        opts.args = row.args;
        pty_session tty(opts);
        run_result on_tty = tty.finish();
        EXPECT_EQ(on_tty.exit_code, row.status);
        EXPECT_EQ(on_tty.out, row.tty);
        run_result piped = run_piped(opts, "");
        EXPECT_EQ(piped.exit_code, row.status);
        EXPECT_EQ(piped.out, row.out);
        EXPECT_EQ(piped.err, row.err);
    }
}

// A stray file whose name is not an article number (an editor's backup, a core file) is no
// article to check: against a correct active file it finds nothing, where it made the nightly
// recipe report a low mark above "article 0".
TEST(CommandLineEndToEnd, CheckComparesArticlesOnly)
{
    temp_spool spool;
    for (const char* name : {"1", "2", "3", "notanumber", "3.orig", "0"})
        spool.add_article("news/g", name, "x");
    spool.write_pointer("g /spool/news/g\n");
    spool.write_file("spool/active", "g 0000000003 0000000001 y\n");
    sandbox_opts opts;
    opts.args = {"check", "/spool/active"};
    outcome o = run_in(spool, opts, "");
    EXPECT_EQ(o.r.exit_code, 0);
    EXPECT_EQ(o.r.out, "");
    EXPECT_EQ(o.r.err, "");
}

} // namespace
