// Shared pieces of the fault tests: the check that a run left the spool and /tmp alone, fixtures
// that are cheap to build at any size, and the statistics lines the tests expect.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/steps.h"
#include "testing/temp_spool.h"

// What every fault test checks after the program has run: no file of the spool has changed
// (bytes, mode, owner, mtime), and /tmp holds nothing new or changed but the program's three
// outputs, /tmp/active, /tmp/history and /tmp/pointer.
struct spool_guard {
    // Takes stock of the spool and of its tmp directory; make it once the fixture is built.
    explicit spool_guard(const temp_spool& spool);

    // Compares with the stock taken. When the run was probed, the probe's listing of /tmp must
    // also show nothing but the outputs and what was there before (the only check there is
    // when /tmp was a tmpfs of the sandbox's own).
    testing::AssertionResult untouched(const run_result& r) const;

    const temp_spool& spool;
    std::map<std::string, std::string> spool_before;
    std::map<std::string, std::string> tmp_before;
};

// Whether the tests run in a build with a sanitizer, whose shadow memory needs more address space
// than the limits some tests set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool built_with_sanitizer = true;
#else
constexpr bool built_with_sanitizer = false;
#endif

// True for the names the program may write in /tmp.
bool is_output_name(const std::string& name);

// Opts for a probed run of the fixture: spool and tmp bound as sandbox_for does.
sandbox_opts probed(const temp_spool& spool);

// Opts for a probed run of the fixture as the bash `script` starts it: the script's setup
// (redirections, ignored signals, limits), then `exec ` + probed_program.
sandbox_opts probed_shell(const temp_spool& spool, const std::string& script);
extern const std::string probed_program;

// A pointer file of `count` groups named <prefix>0, <prefix>1, ..., all stored in `dir`.
std::string same_dir_groups(const std::string& prefix, int count, const std::string& dir);

// Creates `count` empty regular files named 1 to count in `dir`, one system call each.
void add_empty_files(const std::string& dir, int count);

// Makes `path` a sparse file of `size` bytes (reads as NUL bytes), without writing them.
void make_sparse(const std::string& path, std::int64_t size);

// The statistics report's lines below its header (stats_header): one group's line and the
// totals line, with precision 0: a zero prints as blanks in its field.
std::string stats_line(const std::string& name, std::uint64_t size, std::uint64_t arts,
                       std::uint32_t first, std::uint32_t last);
std::string stats_totals(std::uint64_t size, std::uint64_t arts);

// The expiry report's question and totals line.
extern const std::string expire_question;
std::string expire_totals(std::uint64_t bytes, std::uint64_t articles);

// The history line of an article written at fixture_mtime (2026-01-02 03:04 UTC).
std::string history_line(const std::string& id, const std::string& group, const std::string& file);
