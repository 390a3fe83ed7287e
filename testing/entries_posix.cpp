/*
 * Makes each entry with its own system call and checks it with EXPECT_EQ, so a call that fails is
 * reported and the later ones still run.
 */
#include "testing/entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

bool add_host_kinds(const std::string& dir, const std::string& link_name,
                    const std::string& link_to)
{
    EXPECT_EQ(::symlink(link_to.c_str(), (dir + "/" + link_name).c_str()), 0) << link_name;
    EXPECT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
    EXPECT_EQ(::symlink("/dev/zero", (dir + "/zero").c_str()), 0);
    EXPECT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    return true;
}
