#include "commands/viewer.h"

#include <cstdio>

#include "io/reply.h"
#include "io/report.h"
#include "io/term.h"
#include "spool/fs.h"

namespace {

// One block for the whole run, not on the stack: every command works within a small stack. It is
// part of what the program takes of its address space before it starts, so it stays small.
char view_block[16 * 1024];

} // namespace

void view_file(const std::string& path)
{
    file_ptr in = fs_open_bytes(path);
    if (!in) {
        report("Can't open file for read.");
        return;
    }
    // Whole blocks, not lines: NUL bytes and lines of any length reach the screen unchanged.
    // A read error ends the showing as the end of the file does, and so does a screen that
    // cannot be written (reported at the next prompt).
    std::size_t n;
    while ((n = std::fread(view_block, 1, sizeof view_block, in.get())) > 0)
        if (!term_write_bytes(view_block, n))
            break;
}

void press_key()
{
    std::fputs("\nPress a key to continue...", stdout);
    // The end of input ends the pause as a key does.
    read_key(false);
    // The prompt is 26 characters; 27 triples wipe it and leave the cursor at the line's start.
    for (int i = 0; i < 27; ++i)
        std::printf("%c%c%c", 8, 32, 8);
}

void cmd_view(group_rec&, std::string& reply)
{
    std::fputs("File name? ", stdout);
    read_reply(reply);
    view_file(reply);
}
