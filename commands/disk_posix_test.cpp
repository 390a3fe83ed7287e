#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "testing/capture.h"
#include "testing/temp_spool.h"
#include "testing/workers.h"

namespace {

namespace fs = std::filesystem;

// A crossposted spool: files hard-linked into several groups, symlinks to a file of one name
// whose group comes before, after, not at all (a file outside the spool, and a hidden one), and
// to a hard-linked one; one directory listed under two names; and two groups large enough for
// the workers to share their entries, one linking every other file of the other.
struct linked_spool {
    temp_spool spool;
    std::vector<std::string> dirs = {"news/a", "news/b", "news/c", "news/d", "news/e",
                                     "news/f", "news/a", "news/g", "news/h"};
    std::vector<std::string> names = {"g.a", "g.b",       "g.c", "g.d", "g.e",
                                      "g.f", "g.a.again", "g.g", "g.h"};

    linked_spool()
    {
        spool.add_article("news/a", "1", std::string(100, '1'));
        spool.add_article("news/a", "2", std::string(200, '2'));
        spool.add_article("news/a", "3", std::string(300, '3'));
        spool.add_article("news/a", ".hidden", std::string(60, 'h'));
        spool.add_article("news/b", "9", std::string(50, '9'));
        spool.add_group("news/c");
        spool.add_group("news/d");
        spool.add_article("news/e", "1", std::string(400, 'e'));
        spool.add_group("news/f");
        spool.write_file("outside/x", std::string(70, 'x'));
        link("news/a/1", "news/b/7");
        link("news/a/2", "news/b/8");
        link("news/a/1", "news/c/4");
        symlink("../a/3", "news/d/5");
        symlink("../e/1", "news/d/6");
        symlink(spool.root + "/outside/x", "news/d/10");
        symlink("../a/2", "news/d/11");
        symlink("../a/.hidden", "news/f/12");
        spool.add_group("news/h");
        for (int i = 1; i <= 300; ++i) {
            spool.add_article("news/g", std::to_string(i), std::string(10, 'g'));
            if (i % 2)
                link("news/g/" + std::to_string(i), "news/h/" + std::to_string(i));
        }
        std::string pointer;
        for (std::size_t i = 0; i < dirs.size(); ++i)
            pointer += names[i] + " " + spool.host(dirs[i]) + "\n";
        spool.write_pointer(pointer);
    }
    void link(const std::string& from, const std::string& to)
    {
        fs::create_hard_link(spool.host(from), spool.host(to));
    }
    void symlink(const std::string& target, const std::string& at)
    {
        fs::create_symlink(target, spool.host(at));
    }
};

// The bytes and the count of the files that the group directories reach, symlinks followed and
// each device and inode once: counted here without the program.
std::pair<std::uint64_t, std::uint64_t> distinct_files(const linked_spool& s)
{
    std::set<std::pair<dev_t, ino_t>> seen;
    std::uint64_t bytes = 0;
    for (const std::string& dir : s.dirs) {
        for (const fs::directory_entry& e : fs::directory_iterator(s.spool.host(dir))) {
            struct stat st;
            if (e.path().filename().string()[0] == '.' || ::stat(e.path().c_str(), &st) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            if (seen.insert({st.st_dev, st.st_ino}).second)
                bytes += static_cast<std::uint64_t>(st.st_size);
        }
    }
    return {bytes, seen.size()};
}

std::string field(const std::string& json, const std::string& key, std::size_t from = 0)
{
    std::size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos)
        return "<none>";
    at += key.size() + 4;
    return json.substr(at, json.find_first_of(",}", at) - at);
}

TEST(StatsJson, CountsEachFileOnceAndEachGroupsLinks)
{
    linked_spool s;
    auto [bytes, files] = distinct_files(s);
    workers_guard guard;
    for (int workers : worker_counts) {
        SCOPED_TRACE(workers);
        pool_set_workers(workers);
        group_rec rec;
        total_size = 0;
        total_arts = 0;
        screen_text screen = capture([&] { stats_json(rec); });
        EXPECT_EQ(screen.err, "");
        EXPECT_EQ(bytes, 4180u);
        std::size_t disk = screen.out.find("\"disk\": ");
        ASSERT_NE(disk, std::string::npos) << screen.out;
        EXPECT_EQ(field(screen.out, "bytes", disk), std::to_string(bytes));
        EXPECT_EQ(field(screen.out, "articles", disk), std::to_string(files));
        // Today's totals count every link in every group.
        std::size_t total = screen.out.find("\"total\": ");
        EXPECT_EQ(field(screen.out, "bytes", total), "7580");
        EXPECT_EQ(field(screen.out, "articles", total), "466");
        const char* linked[] = {"2", "2", "1", "4", "0", "1", "2", "150", "150"};
        std::size_t at = 0;
        for (std::size_t i = 0; i < s.names.size(); ++i) {
            at = screen.out.find("\"name\": \"" + s.names[i] + "\"", at);
            ASSERT_NE(at, std::string::npos) << s.names[i];
            EXPECT_EQ(field(screen.out, "linked", at), linked[i]) << s.names[i];
        }
    }
}

} // namespace
