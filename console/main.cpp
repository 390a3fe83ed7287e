/*
 * Hands over to run_arguments only when argv[1] exists, otherwise starts the menu.
 */
#include "console/arguments.h"
#include "console/loop.h"

int main(int argc, char** argv)
{
    if (argc > 1)
        return run_arguments(argc, argv);
    return run_console();
}
