/*
 * Keeps standard input on a scratch file for the object's lifetime, switching the descriptor
 * beneath the stdin stream.
 */
#include "testing/stdin_file.h"

#include <cstdio>

#include "io/term.h"
#include "testing/temp_spool.h"

stdin_file::stdin_file(const std::string& bytes) : dir(make_scratch_dir("stdin"))
{
    std::FILE* f = std::fopen((dir + "/input").c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    saved = stdin_redirect(dir + "/input");
    // An end-of-file mark left by earlier reading belongs to the stream and would outlast the
    // switch.
    std::clearerr(stdin);
    term_init();
}

stdin_file::~stdin_file()
{
    while (std::getc(stdin) != EOF) {
    }
    stdin_restore(saved);
    std::clearerr(stdin);
    remove_tree(dir);
}
