/*
 * Points descriptors 1 and 2 at files in a scratch directory, reads those files back on request
 * and restores both on destruction.
 */
#include "testing/capture.h"

#include <cstdio>

#include "testing/temp_spool.h"

capture_output::capture_output() : dir(make_scratch_dir("capture"))
{
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out = capture_redirect(1, dir + "/out");
    saved_err = capture_redirect(2, dir + "/err");
}

capture_output::~capture_output()
{
    // Text still buffered must reach the files before the descriptors switch back, or it would
    // land on the real screen.
    std::fflush(stdout);
    std::fflush(stderr);
    capture_restore(1, saved_out);
    capture_restore(2, saved_err);
    remove_tree(dir);
}

std::string capture_output::out()
{
    std::fflush(stdout);
    return read_bytes(dir + "/out");
}

std::string capture_output::err()
{
    std::fflush(stderr);
    return read_bytes(dir + "/err");
}
