#include <algorithm>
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

// The CPUs this test may use, as a list for taskset: the first `count` of them.
std::string first_cpus(int count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string list;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return list;
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        if (!list.empty())
            list.push_back(',');
        list.append(std::to_string(cpu));
        --count;
    }
    return list;
}

int cpu_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// A spool with everything a walk can meet, in groups of all sizes: the program sees it as an
// ordinary user, so that the unreadable article and directories are so for it.
struct mixed_spool {
    temp_spool spool;
    mixed_spool()
    {
        std::string pointer;
        // Small groups, so that the walk reads ahead across many of them.
        for (int g = 0; g < 40; ++g) {
            std::string name = "small" + std::to_string(g);
            for (int a = 1; a <= g % 4; ++a)
                spool.add_article("news/" + name, std::to_string(a),
                                  "Message-ID: <" + std::to_string(g * 10 + a) + "@small>\n");
            pointer += name + " /spool/news/" + name + "\n";
        }
        // Several thousand files in one directory: many chunks of one listing.
        std::string big = spool.add_group("news/big");
        for (int a = 1; a <= 4000; ++a)
            spool.add_article("news/big", std::to_string(a),
                              a % 3 ? "Message-ID: <" + std::to_string(a) + "@big>\n" : "",
                              fixture_mtime - a * 3600);
        pointer += "big /spool/news/big\n";

        std::string mixed = spool.add_group("news/mixed");
        spool.add_article("news/mixed", "1", "Message-ID: <1@mixed>\n");
        spool.add_article("news/mixed", "2", "Message-ID: <unread@mixed>\n");
        ::chmod((mixed + "/2").c_str(), 0);
        // The identifier lies past the block that is read ahead.
        spool.add_article("news/mixed", "3",
                          "X-Pad: " + std::string(9000, 'p') + "\nMessage-ID: <3@mixed>\n");
        spool.add_article("news/mixed", "4", "Subject: no identifier\n");
        spool.add_article("news/mixed", "5", "Message-ID: <1905@mixed>\n", -2037628250);
        spool.add_article("news/mixed", ".hidden", "Message-ID: <hidden@mixed>\n");
        spool.add_article("news/elsewhere", "9", "Message-ID: <9@elsewhere>\n");
        ::symlink("/spool/news/elsewhere/9", (mixed + "/6").c_str());
        ::symlink("nowhere", (mixed + "/7").c_str()); // as if it vanished after the listing
        ::symlink("/dev/zero", (mixed + "/8").c_str());
        ::symlink("/spool/news/elsewhere", (mixed + "/10").c_str());
        ::mkfifo((mixed + "/11").c_str(), 0644);
        spool.add_article("news/mixed/12", "1", "Message-ID: <sub@mixed>\n");
        pointer += "mixed /spool/news/mixed\n";

        spool.add_article("news/locked", "1", "Message-ID: <locked>\n");
        ::chmod(spool.host("news/locked").c_str(), 0);
        spool.add_article("news/nosearch", "5", "Message-ID: <nosearch>\n");
        ::chmod(spool.host("news/nosearch").c_str(), 0600);
        pointer += "locked /spool/news/locked\nnosearch /spool/news/nosearch\n"
                   "missing /spool/news/missing\nfile /spool/news/elsewhere/9\n"
                   "mixed.again /spool/news/mixed\nlast /spool/news/small3\n";
        spool.write_pointer(pointer);
    }
};

struct outcome {
    run_result run;
    std::string active, history;
};

// "s", "a", "h" and "e", then "a" again, as the user, on the CPUs and under the limits given.
outcome run_all_commands(const mixed_spool& fixture, const std::string& cpus,
                         const std::vector<std::string>& limits = {})
{
    sandbox_opts opts = probed(fixture.spool);
    opts.as_user = true;
    opts.cpus = cpus;
    opts.limits = limits;
    outcome o;
    o.run = run_piped(opts, "sahe100000\nax");
    o.active = read_file(fixture.spool.tmp_dir() + "/active");
    o.history = read_file(fixture.spool.tmp_dir() + "/history");
    return o;
}

// "s", "a", "h" and "e", then "a" again (its listing takes names only, after walks that took
// more), on one CPU (the serial walk), on two and on all of them: each gives the same screen,
// reports and files, byte for byte.
TEST(ParallelWalkEndToEnd, EveryCommandGivesTheSameResultsOnAnyNumberOfCPUs)
{
    mixed_spool fixture;
    spool_guard guard(fixture.spool);
    std::vector<std::string> cpu_lists = {first_cpus(1)};
    if (cpu_count() >= 2)
        cpu_lists.push_back(first_cpus(2));
    if (cpu_count() > 2)
        cpu_lists.push_back("");
    std::vector<outcome> outcomes;
    for (const std::string& cpus : cpu_lists) {
        outcome o = run_all_commands(fixture, cpus);
        EXPECT_EQ(o.run.probe.exit_code, 0) << cpus;
        EXPECT_TRUE(guard.untouched(o.run)) << cpus;
        outcomes.push_back(o);
    }
    const outcome& serial = outcomes[0];
    // The walk met what it should: the unreadable article is reported, once per "h" visit of
    // its group, and the article past the block, the link and the old one are in the history.
    EXPECT_EQ(serial.run.err, "hist_out:cant open file: Permission denied\n"
                              "hist_out:cant open file: Permission denied\n");
    for (const char* line :
         {"<3@mixed> 1260102 030400 mixed/3\n", "<9@elsewhere> 1260102 030400 mixed/6\n",
          "<1905@mixed> 050607 080900 mixed/5\n", "<3998@big> "})
        EXPECT_NE(serial.history.find(line), std::string::npos) << line;
    EXPECT_NE(serial.active.find("big 04000 00001 y\n"), std::string::npos);
    EXPECT_NE(serial.active.find("locked 00000 00001 y\nnosearch 00000 00001 y\n"),
              std::string::npos);
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        SCOPED_TRACE("CPUs " + (cpu_lists[i].empty() ? std::string("all") : cpu_lists[i]));
        const outcome& o = outcomes[i];
        EXPECT_TRUE(o.run.out == serial.run.out)
            << "screens of " << o.run.out.size() << " and " << serial.run.out.size() << " bytes";
        EXPECT_EQ(o.run.err, serial.run.err);
        EXPECT_TRUE(o.active == serial.active);
        EXPECT_TRUE(o.history == serial.history);
    }
}

// The walk holds open no more directories and articles than the open-file limit leaves, and a
// worker's stack is small enough for an address-space limit to hold every worker: under a limit
// of 16 or 64 open files, on all CPUs or two, and under 130 MB of address space, every command
// gives what it gives with no limit, byte for byte, and the run ends with status 0.
TEST(ParallelWalkEndToEnd, ResourceLimitsChangeNoResult)
{
    mixed_spool fixture;
    outcome free = run_all_commands(fixture, "");
    ASSERT_EQ(free.run.probe.exit_code, 0);
    struct limited {
        std::string cpus;
        std::vector<std::string> limits;
    };
    // valgrind keeps files of its own open in the process, and cannot start within 16.
    std::string fewest = under_memcheck() ? "--nofile=32" : "--nofile=16";
    std::vector<limited> cases = {{"", {fewest}}, {"", {"--nofile=64"}}};
    // A sanitizer's shadow memory, or valgrind, needs more address space than that.
    if (!built_with_sanitizer && !under_memcheck())
        cases.push_back({"", {"--as=130000000"}});
    if (cpu_count() >= 2)
        cases.push_back({first_cpus(2), {fewest}});
    for (const limited& c : cases) {
        SCOPED_TRACE(c.limits[0] + " on CPUs " + (c.cpus.empty() ? std::string("all") : c.cpus));
        outcome o = run_all_commands(fixture, c.cpus, c.limits);
        EXPECT_EQ(o.run.probe.exit_code, 0);
        EXPECT_TRUE(o.run.out == free.run.out)
            << "screens of " << o.run.out.size() << " and " << free.run.out.size() << " bytes";
        EXPECT_EQ(o.run.err, free.run.err);
        EXPECT_TRUE(o.active == free.active);
        EXPECT_TRUE(o.history == free.history);
    }
}

bool same_results(const outcome& a, const outcome& b)
{
    return a.run.out == b.run.out && a.run.err == b.run.err && a.active == b.active &&
           a.history == b.history;
}

// Memory limits: under every address-space and data-size limit where the walk on one CPU gives
// the whole result, the walks on two CPUs and on all of them give it too, byte for byte, and the
// run ends with status 0; under one too low for that, each ends with status 1 and reports what
// it lacked, never by a signal. (Address spaces from what the program needs to start at all up
// to where every worker fits.)
TEST(ParallelWalkEndToEnd, MemoryLimitsThatOneCpuMeetsEveryCpuCountMeets)
{
    if (built_with_sanitizer || under_memcheck())
        GTEST_SKIP() << "a sanitizer's shadow memory, or valgrind, needs more than these limits";
    mixed_spool fixture;
    outcome free = run_all_commands(fixture, first_cpus(1));
    ASSERT_EQ(free.run.probe.exit_code, 0);
    std::vector<std::string> cpu_lists;
    if (cpu_count() >= 2)
        cpu_lists.push_back(first_cpus(2));
    if (cpu_count() > 2)
        cpu_lists.push_back("");
    const char* const limits[] = {"--as=6500000",  "--as=7000000",   "--as=7500000",
                                  "--as=8000000",  "--as=9000000",   "--as=10000000",
                                  "--as=12000000", "--as=14000000",  "--as=16000000",
                                  "--as=20000000", "--data=1000000", "--data=3000000"};
    int whole = 0;
    for (const char* limit : limits) {
        outcome one = run_all_commands(fixture, first_cpus(1), {limit});
        bool met = one.run.probe.exit_code == 0 && same_results(one, free);
        whole += met;
        for (const std::string& cpus : cpu_lists) {
            SCOPED_TRACE(std::string(limit) + " on CPUs " + (cpus.empty() ? "all" : cpus));
            outcome o = run_all_commands(fixture, cpus, {limit});
            EXPECT_TRUE(o.run.probe.seen);
            EXPECT_EQ(o.run.probe.signal, 0) << o.run.err;
            if (met) {
                EXPECT_EQ(o.run.probe.exit_code, 0) << o.run.err;
                EXPECT_TRUE(same_results(o, free)) << o.run.err;
            } else if (o.run.probe.exit_code != 127) { // the loader found no room: not started
                EXPECT_EQ(o.run.probe.exit_code, 1) << o.run.err;
                EXPECT_NE(o.run.err, free.run.err);
            }
        }
    }
    EXPECT_GT(whole, 2) << "no limit left the walk on one CPU its whole result";
}

// Identifiers as long as the history takes (60,000 bytes): what the walk keeps ahead of the
// visits stays bounded by an article, not by the entries in flight, so that the peak memory on
// any number of CPUs stays within a few MiB of the walk on one; and the history is the same.
TEST(ParallelWalkEndToEnd, LongIdentifiersKeepMemoryFlatOnAnyNumberOfCpus)
{
    if (built_with_sanitizer || under_memcheck())
        GTEST_SKIP() << "a sanitizer's or valgrind's own memory hides the program's";
    temp_spool spool;
    for (int a = 1; a <= 600; ++a)
        spool.add_article("news/long", std::to_string(a),
                          "Subject: s\nMessage-ID: <" + std::string(59990, 'i') +
                              std::to_string(a) + ">\n\nbody\n");
    spool.write_pointer("long /spool/news/long\n");
    std::vector<std::string> cpu_lists = {first_cpus(1)};
    if (cpu_count() >= 2)
        cpu_lists.push_back(first_cpus(2));
    if (cpu_count() > 2)
        cpu_lists.push_back("");
    long serial_kb = 0;
    std::string serial_history;
    for (const std::string& cpus : cpu_lists) {
        SCOPED_TRACE("CPUs " + (cpus.empty() ? std::string("all") : cpus));
        sandbox_opts opts = probed(spool);
        opts.cpus = cpus;
        run_result r = run_piped(opts, "hx");
        ASSERT_EQ(r.probe.exit_code, 0) << r.err;
        std::string history = read_file(spool.tmp_dir() + "/history");
        if (serial_kb == 0) {
            serial_kb = r.probe.max_rss_kb;
            serial_history = history;
            EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 600);
            continue;
        }
        EXPECT_LT(r.probe.max_rss_kb, serial_kb + 4 * 1024);
        EXPECT_TRUE(history == serial_history);
    }
}

// Below what even a walk on one thread needs, an open that fails for want of files is never an
// empty group or a passed-over article: each is reported with its reason, in the walk's order,
// the walk goes on, and the run ends with status 1.
TEST(ParallelWalkEndToEnd, OpenThatFailsForWantOfFilesIsReportedAndFailsTheRun)
{
    temp_spool spool;
    for (const char* group : {"one", "two"})
        for (const char* article : {"1", "2"})
            spool.add_article(std::string("news/") + group, article,
                              std::string("Message-ID: <") + article + "@" + group + ">\n");
    spool.write_pointer("one /spool/news/one\ntwo /spool/news/two\n");
    // Whatever the sandbox passes on above the standard streams is closed first; then the probe,
    // the program's standard streams and the pointer file take the first of the files left.
    struct limited {
        const char* nofile;
        const char* keys;
        std::string err;
    };
    const limited cases[] = {
        {"4", "sx",
         "Can't list /spool/news/one: Too many open files\n"
         "Can't list /spool/news/two: Too many open files\n"},
        {"6", "hx",
         "hist_out:cant open file: Too many open files\nhist_out:cant open file: Too many open "
         "files\nhist_out:cant open file: Too many open files\nhist_out:cant open file: Too "
         "many open files\n"
         "Left /tmp/history as it was: groups not read whole: one, two: Too many open files\n"},
    };
    for (const limited& c : cases) {
        SCOPED_TRACE(std::string("open files ") + c.nofile);
        sandbox_opts opts =
            probed_shell(spool, std::string("for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && "
                                            "eval \"exec $fd>&-\"; done; ulimit -n ") +
                                    c.nofile + "; exec " + probed_program);
        run_result r = run_piped(opts, c.keys);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.probe.exit_code, 1);
    }
}

// Large directories one after another, together more than the chunks in flight can hold: the
// directories after the one walked never take the chunks it needs to go on, their listings
// pause and go on (in another thread, with the directory opened again where it stopped), and
// the walk ends, on all CPUs as on one, with every article counted.
TEST(ParallelWalkEndToEnd, LargeDirectoriesOneAfterAnotherEndTheWalk)
{
    temp_spool spool;
    std::string pointer;
    for (const char* name : {"a", "b", "c"}) {
        spool.add_group(std::string("news/") + name);
        add_empty_files(spool.host(std::string("news/") + name), 40000);
        pointer += std::string(name) + " /spool/news/" + name + "\n";
    }
    spool.write_pointer(pointer);
    std::vector<std::string> cpu_lists = {first_cpus(1), ""};
    std::vector<std::string> screens;
    for (const std::string& cpus : cpu_lists) {
        sandbox_opts opts = probed(spool);
        opts.cpus = cpus;
        run_result r = run_piped(opts, "sx", 30000);
        ASSERT_FALSE(r.timed_out) << "CPUs " << cpus;
        EXPECT_EQ(r.probe.exit_code, 0);
        EXPECT_NE(r.out.find("120000"), std::string::npos) << r.out;
        screens.push_back(r.out);
    }
    EXPECT_TRUE(screens[1] == screens[0]);
}

} // namespace
