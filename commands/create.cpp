#include <cstdio>

#include "commands/commands.h"
#include "commands/output.h"
#include "commands/viewer.h"
#include "io/reply.h"
#include "io/report.h"
#include "spool/fs.h"
#include "spool/paths.h"

namespace {

// One block for the whole run, not on the stack: every command works within a small stack. It is
// part of what the program takes of its address space before it starts, so it stays small.
char copy_block[16 * 1024];

// Copies `in` to `out` byte for byte. Returns false, with errno set, when a read fails; a write
// that fails is noted in `out`.
bool copy_file(std::FILE* in, out_file& out)
{
    std::size_t n;
    while ((n = std::fread(copy_block, 1, sizeof copy_block, in)) > 0)
        fs_out_write(out, copy_block, n);
    return !std::ferror(in);
}

// The new pointer file: the spool's one, then the typed name and path as the last line. The
// typed name comes back in `name`. Returns true with the file closed, whole, to be put in place.
bool write_new_pointer(output& out, std::string& reply, std::string& name)
{
    file_ptr in = fs_open_read(paths.pointer);
    if (!in) {
        report_path("Can't open ", paths.pointer, {}, " (oh oh)");
        return false;
    }
    if (!output_open(out, paths.new_pointer))
        return false;
    if (!copy_file(in.get(), out.file)) {
        report_path("Can't read ", paths.pointer);
        output_discard(out);
        return false;
    }
    in.reset();
    // A copy that could not be written ends the command before it asks anything.
    if (out.file.error != 0)
        return output_close(out);

    // A spool pointer file without a final line end gets the name on its last line.
    std::fputs("Newsgroup name ? ", stdout);
    read_reply(reply);
    name = reply;
    fs_out_write(out.file, name.data(), name.size());
    std::fputs("Path for news storage ? ", stdout);
    read_reply(reply);
    fs_out_write(out.file, " ", 1);
    fs_out_write(out.file, reply.data(), reply.size());
    fs_out_write(out.file, "\n", 1);
    return output_close(out);
}

// The new active file: a fresh line for each group of the spool's pointer file, which does not
// list the new group yet, then the new group's line, empty. Returns true with the file closed,
// whole, to be put in place.
bool write_new_active(output& out, group_rec& rec, const std::string& name)
{
    if (!output_open(out, paths.active))
        return false;
    rec.echo = false;
    rec.fetch = walk_fetch::names;
    output_walk(rec, out, active_group);
    fs_out_write(out.file, name.data(), name.size());
    fs_out_text(out.file, " 00000 00001 y\n");
    return output_close(out);
}

} // namespace

void cmd_create(group_rec& rec, std::string& reply)
{
    // Both files or neither: the new group's line in one is of no use without the other.
    output pointer, active;
    std::string name;
    if (!write_new_pointer(pointer, reply, name))
        return;
    if (!write_new_active(active, rec, name)) {
        output_discard(pointer);
        return;
    }
    if (!output_place(pointer)) {
        output_discard(active);
        return;
    }
    if (!output_place(active))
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
