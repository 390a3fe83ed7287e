#include "console/arguments.h"

#include <cstdio>
#include <cstring>

#include "io/report.h"
#include "io/term.h"
#include "spool/paths.h"

namespace {

void show_usage()
{
    std::printf("Usage: spindrel [--help | --version]\n"
                "\n"
                "A one-key console for the administrator of a small news spool. It reads the\n"
                "pointer file %s, which lists the newsgroups one a line\n"
                "(name, blank, directory), and the article files in each group's directory,\n"
                "and never changes them.\n"
                "\n"
                "Keys at the prompt \"Spindrel> \":\n"
                "  s  statistics: size, articles, lowest and highest number per group\n"
                "  a  writes a fresh %s and shows each line\n"
                "  h  writes a fresh %s, one line per article with a Message-ID\n"
                "  e  asks for a number of days and marks each article EXP (older) or OK\n"
                "  c  asks for a new group's name and path, and writes %s and\n"
                "     %s with it added\n"
                "  v  asks for a file name and shows that file\n"
                "  ?  shows the menu again\n"
                "  x  leaves\n"
                "\n"
                "It writes only %s, %s and %s.\n"
                "\n"
                "  --help     show this help and exit\n"
                "  --version  show the version and the build date and exit\n",
                paths.pointer.c_str(), paths.active.c_str(), paths.history.c_str(),
                paths.new_pointer.c_str(), paths.active.c_str(), paths.active.c_str(),
                paths.history.c_str(), paths.new_pointer.c_str());
}

void show_version()
{
    std::printf("spindrel %s\nbuilt %s\n", SPINDREL_VERSION, __DATE__);
}

} // namespace

int run_arguments(int, char** argv)
{
    // The first argument decides, as a usual option parser that acts on --help at once does.
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || term_help_switch(first)) {
        show_usage();
    } else if (std::strcmp(first, "--version") == 0) {
        show_version();
    } else {
        std::fprintf(stderr, "spindrel: unrecognised argument '%s'\nTry 'spindrel --help'.\n",
                     first);
        return 2;
    }
    return flush_screen() ? 0 : 1;
}
