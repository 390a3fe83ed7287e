// The fixed places the program reads and writes. The program itself never changes them; in-process
// tests point them into a fixture directory.
#pragma once

#include <string>

struct fixed_paths {
    std::string pointer = "/spool/news/pointer"; // the spool's list of newsgroups
    std::string active = "/tmp/active";          // written by "a" and "c"
    std::string history = "/tmp/history";        // written by "h"
    std::string new_pointer = "/tmp/pointer";    // written by "c"
};

extern fixed_paths paths;
