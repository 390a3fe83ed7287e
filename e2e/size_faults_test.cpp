#include <string>

#include <gtest/gtest.h>

#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

// Peak memory may grow by this much over an idle run, whatever the size of what is read.
constexpr long flat_margin_kb = 8 * 1024;

// The peak memory of a run that starts and quits at once.
long idle_rss_kb()
{
    static long kb = [] {
        temp_spool spool;
        spool.write_pointer("");
        return run_piped(probed(spool), "x").probe.max_rss_kb;
    }();
    return kb;
}

TEST(SizeFaultsEndToEnd, MebibytePointerLinesAreTakenWhole)
{
    temp_spool spool;
    spool.add_article("news/g", "9", "nine");
    const std::string name(1 << 20, 'n');
    const std::string path = std::string("/").append(1 << 20, 'p'); // longer than a path can be
    spool.write_pointer(name + " /spool/news/g\nlong.path " + path + "\nlast /spool/news/g");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sax");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string active =
        name + " 00009 00009 y\nlong.path 00000 00001 y\nlast 00009 00009 y\n";
    EXPECT_TRUE(after_greeting(r.out) ==
                menu + prompt + "s\n" + stats_header + stats_line(name, 4, 1, 9, 9) +
                    stats_line("long.path", 0, 0, 1, 0) + stats_line("last", 4, 1, 9, 9) +
                    stats_totals(8, 2) + prompt + "a\n" + active + prompt + "x\n")
        << "screen of " << r.out.size() << " bytes";
    EXPECT_TRUE(read_file(spool.tmp_dir() + "/active") == active);
    EXPECT_TRUE(guard.untouched(r));
}

TEST(SizeFaultsEndToEnd, DirectoryOfTwoHundredThousandFilesInFlatMemory)
{
    temp_spool spool;
    spool.add_group("news/huge");
    add_empty_files(spool.host("news/huge"), 200000);
    spool.add_article("news/huge", "200001", "12345");
    spool.write_pointer("huge /spool/news/huge\n");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sax");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "s\n" + stats_header +
                                         stats_line("huge", 5, 200001, 1, 200001) +
                                         stats_totals(5, 200001) + prompt + "a\n" +
                                         "huge 200001 00001 y\n" + prompt + "x\n");
    EXPECT_LT(r.probe.max_rss_kb, idle_rss_kb() + flat_margin_kb);
    EXPECT_TRUE(guard.untouched(r));
}

// Articles whose bytes are unusual: a 100 MiB one of NUL bytes with no line end at all, NUL
// bytes among header lines, and CRLF line ends. Their sizes count as they are.
TEST(SizeFaultsEndToEnd, ArticlesOfAnyBytesAreCountedAsTheyAre)
{
    temp_spool spool;
    std::string dir = spool.add_group("news/g");
    make_sparse(dir + "/1", 100 << 20);
    const std::string nul("Subject: a\0b\n\0\0\nMessage-ID: <nul@x>\n", 37);
    const std::string crlf = "Subject: crlf\r\nMessage-ID: <crlf@x>\r\n\r\nbody\r\n";
    spool.add_article("news/g", "2", nul);
    spool.add_article("news/g", "3", crlf);
    spool.write_pointer("g /spool/news/g\n");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sax");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::uint64_t size = (100 << 20) + nul.size() + crlf.size();
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "s\n" + stats_header +
                                         stats_line("g", size, 3, 1, 3) + stats_totals(size, 3) +
                                         prompt + "a\ng 00003 00001 y\n" + prompt + "x\n");
    EXPECT_TRUE(guard.untouched(r));
}

} // namespace
