#include "testing/capture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "testing/temp_spool.h"

namespace {

// The capture files are opened in binary mode, so that they hold the bytes the program wrote,
// as a POSIX capture does.
int redirect(int fd, const std::string& file)
{
    int saved = ::_dup(fd);
    int to =
        ::_open(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    ::_dup2(to, fd);
    ::_close(to);
    return saved;
}

std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace

capture_output::capture_output() : dir(make_scratch_dir("capture"))
{
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out = redirect(1, dir + "/out");
    saved_err = redirect(2, dir + "/err");
}

capture_output::~capture_output()
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_dup2(saved_out, 1);
    ::_dup2(saved_err, 2);
    ::_close(saved_out);
    ::_close(saved_err);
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
