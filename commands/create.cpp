#include <cstdio>

#include "commands/commands.h"
#include "commands/viewer.h"
#include "io/reply.h"
#include "io/report.h"
#include "spool/fs.h"
#include "spool/paths.h"
#include "spool/walk.h"

namespace {

void report_write(const std::string& path)
{
    report_path("Can't write ", path);
}

void put(const std::string& bytes, std::FILE* out)
{
    std::fwrite(bytes.data(), 1, bytes.size(), out);
}

// One block for the whole run, not on the stack: every command works within a small stack.
char copy_block[65536];

// Copies `in` to `out` byte for byte. Returns false, with errno set, when a read or a write fails.
bool copy_file(std::FILE* in, std::FILE* out)
{
    std::size_t n;
    while ((n = std::fread(copy_block, 1, sizeof copy_block, in)) > 0)
        if (std::fwrite(copy_block, 1, n, out) != n)
            return false;
    return !std::ferror(in);
}

// The new pointer file: the spool's one, then the typed name and path as the last line. The
// typed name comes back in `name`.
bool write_new_pointer(std::string& reply, std::string& name)
{
    remove_if_present(paths.new_pointer);
    file_ptr in = fs_open_read(paths.pointer);
    if (!in) {
        report_path("Can't open ", paths.pointer, {}, " (oh oh)");
        return false;
    }
    file_ptr out = fs_create_new(paths.new_pointer);
    if (!out) {
        report_path("Can't open ", paths.new_pointer);
        return false;
    }
    if (!copy_file(in.get(), out.get())) {
        if (std::ferror(in.get()))
            report_path("Can't read ", paths.pointer);
        else
            report_write(paths.new_pointer);
        return false;
    }
    in.reset();

    // A spool pointer file without a final line end gets the name on its last line.
    std::fputs("Newsgroup name ? ", stdout);
    read_reply(reply);
    name = reply;
    put(name, out.get());
    std::fputs("Path for news storage ? ", stdout);
    read_reply(reply);
    put(std::string(" ").append(reply).append("\n"), out.get());
    if (!fs_finish(out)) {
        report_write(paths.new_pointer);
        return false;
    }
    return true;
}

// The new active file: a fresh line for each group of the spool's pointer file, which does not
// list the new group yet, then the new group's line, empty.
bool write_new_active(group_rec& rec, const std::string& name)
{
    remove_if_present(paths.active);
    file_ptr out = fs_create_new(paths.active);
    if (!out) {
        report_path("Can't open ", paths.active);
        return false;
    }
    rec.echo = false;
    rec.fetch = walk_fetch::names;
    rec.out = out.get();
    walk_groups(rec, active_group);
    rec.out = nullptr;
    put(name, out.get());
    std::fputs(" 00000 00001 y\n", out.get());
    if (!fs_finish(out)) {
        report_write(paths.active);
        return false;
    }
    return true;
}

} // namespace

void cmd_create(group_rec& rec, std::string& reply)
{
    std::string name;
    if (!write_new_pointer(reply, name) || !write_new_active(rec, name))
        return;

    std::fputs("View files generated ? ", stdout);
    read_reply(reply);
    if (reply.empty() || reply[0] != 'y')
        return;
    std::printf("\n%s:\n", paths.active.c_str());
    view_file(paths.active);
    press_key();
    std::printf("\n%s:\n", paths.new_pointer.c_str());
    view_file(paths.new_pointer);
}
