// What the program shows at start-up and at the prompt, for tests that compare whole screens.
#pragma once

#include <string>
#include <vector>

inline const std::string menu = "\n\n"
                                "a Create new active file.\t\tc Create a new newsgroup.\n"
                                "e Expire news.\t\t\t\th Create a new history file.\n"
                                "s Print statistics.\t\t\tv view a file.\n"
                                "? Help\t\t\t\t\tx EXIT\n"
                                "\n";
inline const std::string prompt = "\nSpindrel> ";
// The column header and rule that "s" prints before its lines.
inline const std::string stats_header =
    "\nNewsgroup                                              Size   Arts  First Last \n"
    "=====================================================.=======.=====.=====.=====\n";

// The screen after the banner ("SPINDREL  Ver. Mmm dd yyyy hh:mm:ss") and the notice line, or
// "<no banner>" and the whole screen when they are not there as they should be.
std::string after_greeting(const std::string& out);

// The lines of a text without their line ends, sorted: for output whose order within a group the
// directory decides.
std::vector<std::string> sorted_lines(const std::string& text);
