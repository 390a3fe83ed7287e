#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/paths.h"
#include "testing/capture.h"
#include "testing/metrics.h"
#include "testing/temp_spool.h"

namespace {

std::string hex(const std::string& bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// Names a pointer file can hold that the format must escape or cannot hold as they are: quotes,
// backslashes, control bytes, C1 controls, the format's own punctuation, bytes that are not UTF-8.
const std::vector<std::string> hostile = {
    "alt.test",     "q\"b\\s",     "c\x01\x1b[2J\x7f", "c1\xc2\x9b",
    "x{a=\"1\",b}", "bad\xff\xfe", "cut\xe2\x82",      "de.gr\xc3\xbcn",
};

// One group per hostile name, group i holding i + 1 articles of 20 bytes, each with its own
// identifier; an empty group, a missing one, and the first listed twice.
void add_groups(temp_spool& spool, std::string& history)
{
    std::string pointer;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        std::string dir = "news/g" + std::to_string(i);
        for (std::size_t n = 1; n <= i + 1; ++n) {
            std::string id = "<";
            id.append(std::to_string(i)).append(".").append(std::to_string(n)).append("@x>");
            spool.add_article(dir, std::to_string(n), "Message-ID: " + id + "\n");
            history += id + " 1260102 030400 " + hostile[i] + "/" + std::to_string(n) + "\n";
        }
        pointer += hostile[i] + " " + spool.host(dir) + "\n";
    }
    spool.add_group("news/empty");
    pointer += "empty " + spool.host("news/empty") + "\nmissing " + spool.host("news/none") + "\n" +
               hostile[0] + " " + spool.host("news/g0") + "\n";
    spool.write_pointer(pointer);
}

template <class F> std::string printed(F run)
{
    group_rec rec;
    total_size = 0;
    total_arts = 0;
    screen_text screen = capture([&] { run(rec); });
    EXPECT_EQ(screen.err, "");
    return screen.out;
}

// Every document, with hostile group names, is what both of the format's parsers accept, and
// every name comes back whole from its labels.
TEST(Metrics, EveryDocumentIsWhatTheFormatsParsersTakeWithEveryNameWhole)
{
    if (!metrics_parsers_ready())
        GTEST_SKIP() << "promtool or python3-prometheus-client is not installed (tools/deps)";
    temp_spool spool;
    std::string history;
    add_groups(spool, history);
    spool.write_file("history.in-use", history + "<gone@x> 1260102 030400 alt.test/99\n");
    // One group of the pointer file agrees, the others have no line; a line that cannot be read,
    // and one of a group the pointer file lacks.
    spool.write_file("active.in-use", "alt.test 1 1 y\njunk\ngone.group 5 1 y\n");

    // The samples the parser is to give, family by family.
    std::string stats_want, expire_want;
    auto sample = [](std::string& want, const std::string& family, const std::string& group,
                     std::uint64_t value) {
        want.append("spindrel_group_").append(family).append(" ").append(hex(group));
        want.append(" - ").append(std::to_string(value)).append("\n");
    };
    for (const std::string family :
         {"bytes", "articles", "lowest_article", "highest_article", "linked_articles"}) {
        for (std::size_t i = 0; i < hostile.size(); ++i) {
            std::uint64_t n = i + 1;
            std::uint64_t value = family == "bytes"             ? 20 * n
                                  : family == "articles"        ? n
                                  : family == "lowest_article"  ? 1
                                  : family == "highest_article" ? n
                                                                : 0;
            sample(stats_want, family, hostile[i], value);
        }
        if (family.find("est_article") == std::string::npos) {
            sample(stats_want, family, "empty", 0);
            sample(stats_want, family, "missing", 0);
        }
    }
    stats_want.append("spindrel_groups - - 11\n"
                      "spindrel_spool_bytes - - 740\n"
                      "spindrel_spool_articles - - 37\n"
                      "spindrel_spool_disk_bytes - - 720\n"
                      "spindrel_spool_disk_articles - - 36\n"
                      "spindrel_walk_seconds - command=stats float\n");
    for (const std::string family :
         {"expired_articles", "expired_bytes", "kept_articles", "kept_bytes"}) {
        for (std::size_t i = 0; i < hostile.size() + 2; ++i) {
            std::uint64_t arts = i < hostile.size() ? i + 1 : 0;
            std::uint64_t value = family == "expired_articles" ? arts
                                  : family == "expired_bytes"  ? 20 * arts
                                                               : 0;
            sample(expire_want, family,
                   i < hostile.size()    ? hostile[i]
                   : i == hostile.size() ? "empty"
                                         : "missing",
                   value);
        }
    }

    struct document {
        const char* what;
        std::string text;
        std::string want; // what the parser gives, from its start
    } documents[] = {
        {"stats", printed([](group_rec& rec) { stats_prometheus(rec); }), stats_want},
        {"expire", printed([](group_rec& rec) { expire_prometheus(rec, 30); }), expire_want},
        {"history --check", printed([&](group_rec& rec) {
             EXPECT_EQ(check_history_prometheus(rec, spool.root + "/history.in-use"), 1);
         }),
         "spindrel_history_differences - kind=unreadable 0\n"
         "spindrel_history_differences - kind=twice 0\n"
         "spindrel_history_differences - kind=other_identifier 0\n"
         "spindrel_history_differences - kind=no_identifier 0\n"
         "spindrel_history_differences - kind=missing 0\n"
         "spindrel_history_differences - kind=two_files 0\n"
         "spindrel_history_differences - kind=gone 1\n"
         "spindrel_history_lines - - 37\n"
         "spindrel_walk_seconds - command=history --check float\n"},
        {"check", printed([&](group_rec& rec) {
             EXPECT_EQ(check_active_prometheus(rec, spool.root + "/active.in-use"), 1);
         }),
         "spindrel_active_differences - kind=unreadable 1\n"
         "spindrel_active_differences - kind=twice 0\n"
         "spindrel_active_differences - kind=not_in_active 9\n"
         "spindrel_active_differences - kind=not_in_pointer 1\n"
         "spindrel_active_differences - kind=above_high 0\n"
         "spindrel_active_differences - kind=low_above_lowest 0\n"
         "spindrel_active_lines - - 3\n"
         "spindrel_walk_seconds - command=check float\n"},
    };
    for (const document& d : documents) {
        SCOPED_TRACE(d.what);
        std::string parsed = parse_metrics(d.text);
        EXPECT_EQ(parsed.substr(0, d.want.size()), d.want) << d.text;
        EXPECT_EQ(parsed.find("error"), std::string::npos) << parsed;
        EXPECT_EQ(promtool_check(d.text), "") << d.text;
    }
}

// The alert rules of README's Scripts section are what a Prometheus server loads.
TEST(Metrics, TheReadmeAlertRulesAreWhatPromtoolTakes)
{
    if (!metrics_parsers_ready())
        GTEST_SKIP() << "promtool is not installed (tools/deps)";
    std::string readme = read_bytes(std::string(SPINDREL_SOURCE_DIR) + "/README.md");
    std::size_t start = readme.find("```yaml\n");
    ASSERT_NE(start, std::string::npos);
    start += 8;
    std::string rules = readme.substr(start, readme.find("```\n", start) - start);
    EXPECT_NE(rules.find("spindrel_spool_disk_bytes"), std::string::npos);
    EXPECT_EQ(promtool_check_rules(rules), "");
}

} // namespace
