/*
 * Decides whether a run of the program left its fixture alone, and builds the large inputs and the
 * expected report texts that the fault tests compare with. The guard records the spool and its tmp
 * directory as maps from path to description when it is made; after the run it takes both again
 * and reports the first difference it meets. Entries under the three output names are dropped from
 * both tmp maps beforehand, so those may appear, change or vanish. A probed run adds a second
 * check, made on names alone.
 */
#include "e2e/faults.h"

#include <cinttypes>
#include <cstdio>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first entry that differs, for the failure message.
std::string first_difference(const std::map<std::string, std::string>& before,
                             const std::map<std::string, std::string>& after)
{
    // This loop finds entries that are gone or changed; one that exists only in `after` turns up
    // in the second loop. An empty result means that the maps are equal.
    for (const auto& [path, what] : before) {
        auto it = after.find(path);
        if (it == after.end())
            return path + " is gone";
        if (it->second != what)
            return path + " changed (" + what.substr(0, 60) + " -> " + it->second.substr(0, 60) +
                   ")";
    }
    for (const auto& [path, what] : after)
        if (!before.count(path))
            return path + " is new";
    return "";
}

// The name in /tmp that a host path below `tmp` lies under.
std::string top_name(const std::string& tmp, const std::string& path)
{
    // `path` must lie below `tmp`, as the + 1 skips the slash between them: with tmp "/t",
    // "/t/history/x" gives "history". With no further slash, find returns npos and the whole rest
    // is the name.
    std::string rel = path.substr(tmp.size() + 1);
    return rel.substr(0, rel.find('/'));
}

std::map<std::string, std::string> without_outputs(const std::string& tmp,
                                                   const std::map<std::string, std::string>& all)
{
    std::map<std::string, std::string> rest;
    for (const auto& [path, what] : all)
        if (!is_output_name(top_name(tmp, path)))
            rest.emplace(path, what);
    return rest;
}

} // namespace

bool is_output_name(const std::string& name)
{
    return name == "active" || name == "history" || name == "pointer";
}

// The spool is held by reference and read again in untouched, so it must outlive the guard.
spool_guard::spool_guard(const temp_spool& s)
    : spool(s), spool_before(s.snapshot()), tmp_before(snapshot_tree(s.tmp_dir()))
{
}

testing::AssertionResult spool_guard::untouched(const run_result& r) const
{
    std::string diff = first_difference(spool_before, spool.snapshot());
    if (!diff.empty())
        return testing::AssertionFailure() << "the spool was changed: " << diff;
    const std::string tmp = spool.tmp_dir();
    diff = first_difference(without_outputs(tmp, tmp_before),
                            without_outputs(tmp, snapshot_tree(tmp)));
    if (!diff.empty())
        return testing::AssertionFailure() << "written in /tmp: " << diff;
    if (r.probe.seen) {
        std::set<std::string> there_before;
        for (const auto& entry : tmp_before)
            there_before.insert(top_name(tmp, entry.first));
        std::istringstream listing(r.probe.tmp);
        std::string item;
        while (std::getline(listing, item, ',')) {
            // Cutting at the last colon keeps a colon that belongs to the name itself.
            std::string name = item.substr(0, item.rfind(':'));
            if (!is_output_name(name) && !there_before.count(name))
                return testing::AssertionFailure() << "written in /tmp: " << name;
        }
    }
    return testing::AssertionSuccess();
}

sandbox_opts probed(const temp_spool& spool)
{
    sandbox_opts opts = sandbox_for(spool.root);
    opts.probe = true;
    return opts;
}

const std::string probed_program = "/sut/probe /sut/spindrel";

sandbox_opts probed_shell(const temp_spool& spool, const std::string& script)
{
    sandbox_opts opts = probed(spool);
    opts.command = {"/bin/bash", "-c", script};
    return opts;
}

std::string same_dir_groups(const std::string& prefix, int count, const std::string& dir)
{
    std::string pointer;
    for (int i = 0; i < count; ++i)
        pointer.append(prefix).append(std::to_string(i)).append(" ").append(dir).append("\n");
    return pointer;
}

void add_empty_files(const std::string& dir, int count)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << dir;
    // mknodat makes each file without opening it, so there is no descriptor to close per file. A
    // name that already exists fails the assertion.
    for (int i = 1; i <= count; ++i)
        ASSERT_EQ(::mknodat(fd, std::to_string(i).c_str(), S_IFREG | 0644, 0), 0) << i;
    ::close(fd);
}

void make_sparse(const std::string& path, std::int64_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    // EXPECT, unlike ASSERT, does not return here, so the descriptor is still closed after a
    // failure.
    EXPECT_EQ(::ftruncate(fd, size), 0) << path;
    ::close(fd);
}

std::string stats_line(const std::string& name, std::uint64_t size, std::uint64_t arts,
                       std::uint32_t first, std::uint32_t last)
{
    char numbers[128];
    std::snprintf(numbers, sizeof numbers,
                  " %7.0" PRIu64 " %5.0" PRIu64 " %5.0" PRIu32 " %5.0" PRIu32 "\n", size, arts,
                  first, last);
    std::string line = name;
    // A name of 53 characters or more is kept whole and pushes the numbers to the right.
    if (line.size() < 53)
        line.append(53 - line.size(), ' ');
    return line + numbers;
}

std::string stats_totals(std::uint64_t size, std::uint64_t arts)
{
    char line[128];
    // The size field is 5 wide here but 7 in stats_line; a larger number widens its field and is
    // not cut.
    std::snprintf(line, sizeof line, "\n\t\t\t\t\t\t       %5.0" PRIu64 " %5.0" PRIu64 "\n", size,
                  arts);
    return line;
}

const std::string expire_question = "\nExpire past how many days? ";

std::string expire_totals(std::uint64_t bytes, std::uint64_t articles)
{
    return "\n\nBytes in expired files " + std::to_string(bytes) +
           "  Articles expired: " + std::to_string(articles) + "\n";
}

std::string history_line(const std::string& id, const std::string& group, const std::string& file)
{
    // The date is the year less 1900, then month and day: 126, 01, 02. The seconds stand as 00.
    return id + " 1260102 030400 " + group + "/" + file + "\n";
}
