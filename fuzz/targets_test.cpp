#include "fuzz/targets.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/capture.h"
#include "testing/temp_spool.h"

// In the unit tests a broken property is a test failure, and the target goes on to the next input.
void fuzz_fail(const char* property)
{
    ADD_FAILURE() << "property broken: " << property;
}

namespace {

struct target_row {
    const char* name;
    void (*run)(const std::uint8_t* data, std::size_t size);
};

constexpr target_row fuzz_targets[] = {
    {"pointer_line", fuzz_pointer_line},
    {"article_number", fuzz_article_number},
    {"reply", fuzz_reply},
    {"msgid", fuzz_msgid},
    {"expire_days", fuzz_expire_days},
    {"create_answer", fuzz_create_answer},
    {"json_text", fuzz_json_text},
    {"active_file", fuzz_active_file},
};

// The files of fuzz/<kind>/<target>/, sorted; none when the directory does not exist.
std::vector<std::string> kept_inputs(const std::string& kind, const std::string& target)
{
    std::vector<std::string> files;
    std::error_code ec;
    std::string dir = std::string(SPINDREL_SOURCE_DIR) + "/fuzz/" + kind + "/" + target;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    return files;
}

void run_inputs(const target_row& target, const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::string bytes = read_bytes(file);
        capture(
            [&] { target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); });
    }
}

TEST(FuzzTargets, SeedsHoldEveryProperty)
{
    for (const target_row& target : fuzz_targets) {
        std::vector<std::string> seeds = kept_inputs("seeds", target.name);
        EXPECT_FALSE(seeds.empty()) << target.name << " has no seeds";
        run_inputs(target, seeds);
    }
    // fuzz/run-all runs one target per seed directory: each must be one of the table's.
    for (const std::string& dir : kept_inputs("", "seeds")) {
        std::string name = std::filesystem::path(dir).filename().string();
        EXPECT_TRUE(std::any_of(std::begin(fuzz_targets), std::end(fuzz_targets),
                                [&](const target_row& t) { return name == t.name; }))
            << name << " has seeds but is not in the table";
    }
}

// Inputs on which fuzzing once found a fault, kept after the fix.
TEST(FuzzTargets, RegressionInputsHoldEveryProperty)
{
    for (const target_row& target : fuzz_targets)
        run_inputs(target, kept_inputs("regressions", target.name));
}

} // namespace
