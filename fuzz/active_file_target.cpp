#include <fstream>
#include <string>

#include "commands/commands.h"
#include "fuzz/scratch.h"
#include "fuzz/targets.h"
#include "spool/paths.h"

void fuzz_active_file(const std::uint8_t* data, std::size_t size)
{
    const fuzz_scratch& dir = fuzz_scratch_dir();
    if (dir.path.empty())
        return;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string active = dir.path + "/active.in-use";
    std::ofstream(active, std::ios::binary) << bytes;

    // An empty spool pointer file: every line that names a group names one the spool lacks.
    fixed_paths saved = paths;
    paths.pointer = dir.empty;
    group_rec rec;
    int status = check_active(rec, active);
    paths = saved;

    // Whatever it holds, the file is read and is no trouble; each of its lines is a difference
    // (a Ctrl-Z ends a text file on Windows, where the rest is not read).
    if (!fuzz_check(status == 0 || status == 1, "an active file that can be read is no trouble"))
        return;
    if (bytes.find('\x1a') == std::string::npos)
        fuzz_check(status == (bytes.empty() ? 0 : 1), "every line of the file is a difference");
}
