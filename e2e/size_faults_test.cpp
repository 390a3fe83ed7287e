#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

// Peak memory may grow by this much over an idle run, whatever the size of what is read.
constexpr long flat_margin_kb = 8 * 1024;

// The peak memory of a run of every command over a spool of one article, so that what the walks
// hold whatever the spool's size (their threads, and under memcheck its own share for each) is
// counted in it.
long idle_rss_kb()
{
    static long kb = [] {
        temp_spool spool;
        spool.add_article("news/g", "1", "Message-ID: <1@x>\n");
        spool.write_pointer("g /spool/news/g\n");
        return run_piped(probed(spool), "sahe1\nx").probe.max_rss_kb;
    }();
    return kb;
}

// What no real input comes near, in memory that stays flat: a mebibyte pointer line keeps its
// first 8192 bytes, and the rest is read and passed over. A name that runs past that leaves the
// line without a path; a path cut by it is too long to open, so the group is empty.
TEST(SizeFaultsEndToEnd, MebibytePointerLinesAreCutAtTheBound)
{
    temp_spool spool;
    spool.add_article("news/g", "9", "nine");
    const std::string name(1 << 20, 'n');
    const std::string path = std::string("/").append(1 << 20, 'p');
    spool.write_pointer(name + " /spool/news/g\nlong.path " + path + "\nlast /spool/news/g");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sax");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string kept = name.substr(0, 8192);
    const std::string active =
        kept + " 00000 00001 y\nlong.path 00000 00001 y\nlast 00009 00009 y\n";
    EXPECT_TRUE(after_greeting(r.out) ==
                menu + prompt + "s\n" + stats_header + stats_line(kept, 0, 0, 1, 0) +
                    stats_line("long.path", 0, 0, 1, 0) + stats_line("last", 4, 1, 9, 9) +
                    stats_totals(4, 1) + prompt + "a\n" + active + prompt + "x\n")
        << "screen of " << r.out.size() << " bytes";
    EXPECT_TRUE(read_file(spool.tmp_dir() + "/active") == active);
    EXPECT_LT(r.probe.max_rss_kb, idle_rss_kb() + flat_margin_kb);
    EXPECT_TRUE(guard.untouched(r));
}

// Long input of every kind in memory under 16 MiB (or, in a build whose idle run alone takes
// more, within the flat margin of it): a typed answer keeps its first 4096 bytes and nothing from
// a NUL on, a pointer line its first 8192, and an identifier over 64 KiB is refused whole.
TEST(SizeFaultsEndToEnd, LongInputOfEveryKindInBoundedMemory)
{
    const std::size_t huge = 32 << 20;
    const std::string view = "v\nFile name? ";
    const std::string too_long = "Can't open file for read.: File name too long\n";
    const std::string no_file = "Can't open file for read.: No such file or directory\n";
    struct row {
        std::string what, input;
        bool nul_pointer; // the pointer file is `huge` NUL bytes
        std::string article, err, screen, history;
    };
    const row rows[] = {
        {"typed path", std::string("v").append(huge, 'a').append("\nx"), false, "", too_long, view,
         "<missing>"},
        {"typed NULs", std::string("v").append(huge, '\0').append("\nx"), false, "", no_file, view,
         "<missing>"},
        {"pointer file of NULs", "sx", true, "", "",
         "s\n" + stats_header + stats_line("", 0, 0, 1, 0) + stats_totals(0, 0), "<missing>"},
        {"identifier", "hx", false, std::string("Message-ID: <").append(huge, 'i').append(">\n"),
         "hist_out:identifier too long: Message too long\n", "h\n", ""},
        {"identifier at the bound", "hx", false,
         std::string("Message-ID: <").append(64 * 1024 - 2, 'i').append(">\n"), "", "h\n.",
         history_line(std::string("<").append(64 * 1024 - 2, 'i').append(">"), "g", "1")},
    };
    const long bound_kb = std::max<long>(16 * 1024, idle_rss_kb() + flat_margin_kb);
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        temp_spool spool;
        if (c.nul_pointer) {
            spool.write_pointer("");
            make_sparse(spool.host("news/pointer"), huge);
        } else {
            spool.add_article("news/g", "1", c.article);
            spool.write_pointer("g /spool/news/g\n");
        }
        spool_guard guard(spool);
        run_result r = run_piped(probed(spool), c.input);
        EXPECT_EQ(r.probe.exit_code, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(after_greeting(r.out) == menu + prompt + c.screen + prompt + "x\n")
            << after_greeting(r.out).substr(0, 2000);
        EXPECT_TRUE(read_file(spool.tmp_dir() + "/history") == c.history);
        EXPECT_LT(r.probe.max_rss_kb, bound_kb);
        EXPECT_TRUE(guard.untouched(r));
    }
}

// Every spool command over one directory of 200,000 files: the listing is read in batches and
// nothing is kept per file, so memory stays as it is in an idle run.
TEST(SizeFaultsEndToEnd, DirectoryOfTwoHundredThousandFilesInFlatMemory)
{
    temp_spool spool;
    spool.add_group("news/huge");
    add_empty_files(spool.host("news/huge"), 200000);
    const std::string article = "Message-ID: <big@x>\n";
    spool.add_article("news/huge", "200001", article);
    spool.write_pointer("huge /spool/news/huge\n");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sahe100000\nx");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string before_expiry = menu + prompt + "s\n" + stats_header +
                                      stats_line("huge", article.size(), 200001, 1, 200001) +
                                      stats_totals(article.size(), 200001) + prompt + "a\n" +
                                      "huge 200001 00001 y\n" + prompt + "h\n." + prompt + "e\n" +
                                      expire_question + "\n\nNewsgroup: huge\n";
    const std::string after_expiry = expire_totals(0, 0) + prompt + "x\n";
    std::string screen = after_greeting(r.out);
    ASSERT_TRUE(screen.starts_with(before_expiry)) << screen.substr(0, 2000);
    ASSERT_TRUE(screen.ends_with(after_expiry)) << screen.substr(screen.size() - 200);
    // One mark per file, in the directory's own order.
    std::string marks = screen.substr(before_expiry.size(),
                                      screen.size() - before_expiry.size() - after_expiry.size());
    std::size_t current = 0;
    for (std::size_t at = marks.find(" OK  "); at != std::string::npos;
         at = marks.find(" OK  ", at + 1))
        ++current;
    EXPECT_EQ(current, 200001u);
    EXPECT_EQ(read_file(spool.tmp_dir() + "/history"), history_line("<big@x>", "huge", "200001"));
    EXPECT_LT(r.probe.max_rss_kb, idle_rss_kb() + flat_margin_kb);
    EXPECT_TRUE(guard.untouched(r));
}

// Articles whose bytes are unusual: a 100 MiB one of NUL bytes with no line end at all, NUL bytes
// among header lines, and CRLF line ends. Their sizes count as they are, the search for the
// identifier reads through the big one in flat memory and finds the others, and the viewer
// shows each byte for byte, also in flat memory.
TEST(SizeFaultsEndToEnd, ArticlesOfAnyBytesAreReadInFlatMemory)
{
    temp_spool spool;
    std::string dir = spool.add_group("news/g");
    const std::int64_t big = 100 << 20;
    make_sparse(dir + "/1", big);
    const std::string nul("Subject: a\0b\n\0\0\nMessage-ID: <nul@x>\n", 37);
    const std::string crlf = "Subject: crlf\r\nMessage-ID: <crlf@x>\r\n\r\nbody\r\n";
    spool.add_article("news/g", "2", nul);
    spool.add_article("news/g", "3", crlf);
    spool.write_pointer("g /spool/news/g\n");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sahv/spool/news/g/2\nv/spool/news/g/1\nx");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::uint64_t size = big + nul.size() + crlf.size();
    const std::string view = prompt + "v\nFile name? ";
    EXPECT_TRUE(after_greeting(r.out) ==
                menu + prompt + "s\n" + stats_header + stats_line("g", size, 3, 1, 3) +
                    stats_totals(size, 3) + prompt + "a\ng 00003 00001 y\n" + prompt + "h\n.." +
                    view + nul + view + std::string(big, '\0') + prompt + "x\n")
        << "screen of " << r.out.size() << " bytes";
    // The history lines come in the directory's order.
    std::string history = read_file(spool.tmp_dir() + "/history");
    std::string nul_line = history_line("<nul@x>", "g", "2");
    std::string crlf_line = history_line("<crlf@x>", "g", "3");
    EXPECT_TRUE(history == nul_line + crlf_line || history == crlf_line + nul_line) << history;
    EXPECT_LT(r.probe.max_rss_kb, idle_rss_kb() + flat_margin_kb);
    EXPECT_TRUE(guard.untouched(r));
}

// Every command, the viewer and the pause included, runs within a 64 KiB stack, the walks'
// threads too (their default stack follows the limit), and shows and writes what it does with
// no limit.
TEST(SizeFaultsEndToEnd, EveryKeyWorksWithinASmallStack)
{
    if (under_memcheck())
        GTEST_SKIP() << "valgrind runs the program on a stack of its own";
    temp_spool spool;
    std::string pointer;
    for (const std::string group : {"g0", "g1", "g2"}) {
        for (int a = 1; a <= 40; ++a) {
            std::string number = std::to_string(a), article = "Path: x\nMessage-ID: <";
            article.append(number).append("@").append(group).append(">\n\n");
            article.append(100000, 'b').append("\n");
            spool.add_article("news/" + group, number, article);
        }
        pointer += group + " /spool/news/" + group + "\n";
    }
    spool.write_pointer(pointer);
    spool.add_article("files", "big", std::string(300000, 'v') + "\n");
    const std::string keys = "?sahe30\nv/spool/files/big\ncnew.group\n/spool/news/new\ny\nkx";
    struct outcome {
        run_result r;
        std::string active, history, pointer;
    };
    auto run = [&](const std::string& limit) {
        outcome o;
        o.r = run_piped(probed_shell(spool, limit + "exec " + probed_program), keys);
        for (auto [name, text] : {std::pair{"active", &o.active}, std::pair{"history", &o.history},
                                  std::pair{"pointer", &o.pointer}})
            *text = read_file(spool.tmp_dir() + "/" + name);
        return o;
    };
    outcome free = run(""), small = run("ulimit -s 64; ");
    EXPECT_EQ(free.r.probe.exit_code, 0);
    EXPECT_EQ(small.r.probe.signal, 0);
    EXPECT_EQ(small.r.probe.exit_code, 0);
    EXPECT_EQ(small.r.err, "");
    EXPECT_EQ(after_greeting(small.r.out), after_greeting(free.r.out));
    EXPECT_EQ(small.active, free.active);
    EXPECT_EQ(small.history, free.history);
    EXPECT_EQ(small.pointer, free.pointer);
    EXPECT_EQ(std::count(small.history.begin(), small.history.end(), '\n'), 120);
}

// check keeps a small fixed record for each line of the active file, not its names: a million
// lines of ordinary names within 64 MiB of address space give the whole result, and under a
// limit too low for the lines there is a report and status 2, never an abort.
TEST(SizeFaultsEndToEnd, CheckOfAMillionLinesInBoundedMemory)
{
    if (built_with_sanitizer || under_memcheck())
        GTEST_SKIP() << "a sanitizer's shadow memory, or valgrind, needs more than these limits";
    for (int lines : {100000, 1000000}) {
        SCOPED_TRACE(lines);
        temp_spool spool;
        std::string pointer, active;
        for (int g = 0; g < lines; ++g) {
            std::string name = "comp.group.number" + std::to_string(g);
            pointer.append(name).append(" /spool/none\n");
            active.append(name).append(" 0000000000 0000000001 y\n");
        }
        spool.write_pointer(pointer);
        spool.write_file("spool/active", active);
        for (const char* limit : {"--as=16777216", "--as=20971520", "--as=67108864", ""}) {
            SCOPED_TRACE(limit);
            sandbox_opts opts = probed(spool);
            opts.args = {"check", "/spool/active"};
            if (*limit)
                opts.limits = {limit};
            run_result r = run_piped(opts, "");
            EXPECT_EQ(r.probe.signal, 0);
            EXPECT_EQ(r.out, "");
            if (r.probe.exit_code == 2) {
                EXPECT_EQ(r.err, "Can't read /spool/active: Cannot allocate memory\n");
            } else {
                EXPECT_EQ(r.probe.exit_code, 0);
                EXPECT_EQ(r.err, "");
            }
            if (std::string(limit) == "--as=67108864" || !*limit) {
                EXPECT_EQ(r.probe.exit_code, 0);
                EXPECT_LT(r.probe.max_rss_kb, 64 * 1024);
            }
        }
    }
}

// `text` without the line of a JSON document's cut-off, which holds the moment of the run.
std::string without_cutoff(std::string text)
{
    std::size_t at = text.find("\n  \"cutoff\": ");
    if (at != std::string::npos)
        text.erase(at, text.find('\n', at + 1) - at);
    return text;
}

// Every command, from the command line and from the menu, at and around 6 MiB of address space
// (what the program needs to start at all): the whole result as without a limit, or a report of
// the memory it lacked and status 1 (2 for check once it has begun), never an abort. A group name
// of 8,000 bytes and a pointer line cut at its bound take what memory names can take.
TEST(SizeFaultsEndToEnd, EveryCommandNearSixMebibytesReportsWhatItLacks)
{
    if (built_with_sanitizer || under_memcheck())
        GTEST_SKIP() << "a sanitizer's shadow memory, or valgrind, needs more than these limits";
    temp_spool spool;
    spool.add_article("news/g", "1", "Message-ID: <1@x>\n");
    spool.add_article("news/g", "2", "Message-ID: <2@x>\n");
    const std::string long_name(8000, 'n');
    spool.write_pointer("g /spool/news/g\n" + long_name + " /spool/news/g\n" +
                        std::string(9000, 'x') + " /spool/news/g\n");
    spool.write_file("spool/news/active", "g 2 1 y\n" + long_name + " 2 1 y\n");
    const struct {
        std::vector<std::string> args;
        std::string keys;
        int lacking; // the status of a run that lacked memory once the command began (before, 1)
    } rows[] = {
        {{"stats"}, "", 1},
        {{"stats", "--json"}, "", 1},
        {{"active"}, "", 1},
        {{"history"}, "", 1},
        {{"expire", "5"}, "", 1},
        {{"expire", "5", "--json"}, "", 1},
        {{"check", "/spool/news/active"}, "", 2},
        {{}, "sahe5\nx", 1},
        {{}, "cnew\n/p\ny\nkv/spool/news/pointer\nx", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.empty() ? row.keys : row.args[0]);
        sandbox_opts opts = probed(spool);
        opts.args = row.args;
        run_result free = run_piped(opts, row.keys);
        ASSERT_TRUE(free.probe.seen);
        ASSERT_EQ(free.probe.signal, 0);
        for (const char* limit : {"--as=6144000", "--as=6291456", "--as=6553600"}) {
            SCOPED_TRACE(limit);
            opts.limits = {limit};
            run_result r = run_piped(opts, row.keys);
            EXPECT_TRUE(r.probe.seen);
            EXPECT_EQ(r.probe.signal, 0) << r.err;
            if (r.probe.exit_code == free.probe.exit_code && r.err == free.err) {
                EXPECT_TRUE(without_cutoff(r.out) == without_cutoff(free.out))
                    << r.out.substr(0, 300);
            } else {
                EXPECT_TRUE(r.probe.exit_code == 1 || r.probe.exit_code == row.lacking)
                    << r.probe.exit_code << " " << r.err;
                EXPECT_NE(r.err.find(": Cannot allocate memory\n"), std::string::npos) << r.err;
            }
        }
    }
}

} // namespace
