#include "testing/capture.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "testing/temp_spool.h"

namespace {

int redirect(int fd, const std::string& file)
{
    int saved = ::dup(fd);
    int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(to, fd);
    ::close(to);
    return saved;
}

} // namespace

capture_output::capture_output() : dir(make_scratch_dir("capture"))
{
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out = redirect(STDOUT_FILENO, dir + "/out");
    saved_err = redirect(STDERR_FILENO, dir + "/err");
}

capture_output::~capture_output()
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    remove_tree(dir);
}

std::string capture_output::out()
{
    std::fflush(stdout);
    return read_file(dir + "/out");
}

std::string capture_output::err()
{
    std::fflush(stderr);
    return read_file(dir + "/err");
}
