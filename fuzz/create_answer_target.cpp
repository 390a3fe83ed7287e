#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/commands.h"
#include "fuzz/targets.h"
#include "fuzz/typed_input.h"
#include "spool/paths.h"
#include "testing/fake_term.h"

namespace {

// A directory of this process's own in the build tree's scratch area, for the two files the
// command writes; made on first use and removed at exit. Processes fuzzing at once each take the
// first number that no other holds.
struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        std::error_code ec;
        std::filesystem::create_directories(SPINDREL_SCRATCH, ec);
        for (int n = 0; n < 100000; ++n) {
            std::string dir = std::string(SPINDREL_SCRATCH) + "/fuzz-create-" + std::to_string(n);
            if (std::filesystem::create_directory(dir, ec)) {
                path = dir;
                std::ofstream(path + "/empty");
                return;
            }
            if (ec)
                return;
        }
    }
    ~scratch_dir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

// A file the command wrote, in the host's text mode (on Windows a CR LF line end reads as LF).
std::string contents(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return in ? all.str() : "<missing>";
}

} // namespace

void fuzz_create_answer(const std::uint8_t* data, std::size_t size)
{
    static scratch_dir dir;
    if (dir.path.empty())
        return;
    // Up to the first line end: what the reply held before; the rest: the name, the path, the
    // answer to "View files generated ? " and a key for the pause.
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t line_end = input.find('\n');
    std::string reply = input.substr(0, line_end);
    std::string script = line_end == std::string::npos ? "" : input.substr(line_end + 1);
    typed_input model{script};
    std::string name = reply, path, answer;
    next_reply(model, name);
    path = name;
    next_reply(model, path);
    answer = path;
    next_reply(model, answer);
    bool view = !answer.empty() && answer[0] == 'y';
    if (view)
        next_key(model);

    // An empty spool pointer file, so each output holds only what the answers put there.
    fixed_paths saved = paths;
    paths.pointer = dir.path + "/empty";
    paths.active = dir.path + "/active";
    paths.new_pointer = dir.path + "/pointer";
    fake_term_script(script);
    group_rec rec;
    cmd_create(rec, reply);
    std::string active = contents(paths.active), pointer = contents(paths.new_pointer);
    paths = saved;

    if (!fuzz_check(pointer == std::string(name).append(" ").append(path).append("\n"),
                    "the new pointer line is the name and the path as typed") ||
        !fuzz_check(active == std::string(name).append(" 00000 00001 y\n"),
                    "the new active line is the name as typed"))
        return;
    fuzz_check(fake_term.keys_waited == (view ? 1 : 0),
               "the files are shown, with the pause, exactly when the answer begins with y");
    fuzz_check(fake_term.input == rest_of(model), "the command reads three lines and no more");
}
