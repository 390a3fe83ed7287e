/*
 * Hands a path to fs_remove and tells the caller nothing of the outcome.
 */
#include "commands/commands.h"

#include "spool/fs.h"

void remove_if_present(const std::string& path)
{
    fs_remove(path);
}
