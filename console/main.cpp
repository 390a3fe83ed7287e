#include <string>

#include "console/arguments.h"
#include "console/loop.h"
#include "io/term.h"

int main(int argc, char** argv)
{
    // The one record that every spool command fills and hands to the walk, and the buffer of
    // typed answers, for the whole run.
    static group_rec rec;
    static std::string reply;
    if (argc > 1) {
        // A command's files are finished even when its screen's pipe has closed; the program
        // then ends as a writer into a closed pipe does.
        term_pipe_hold();
        int status = run_arguments(argc, argv, rec, reply);
        term_pipe_end();
        return status;
    }
    return run_console(rec, reply);
}
