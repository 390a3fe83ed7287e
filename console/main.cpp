#include <string>

#include "console/arguments.h"
#include "console/loop.h"

int main(int argc, char** argv)
{
    // The one record that every spool command fills and hands to the walk, and the buffer of
    // typed answers, for the whole run.
    static group_rec rec;
    static std::string reply;
    if (argc > 1)
        return run_arguments(argc, argv, rec, reply);
    return run_console(rec, reply);
}
