// Shared pieces of the end-to-end tests.
#pragma once

#include <regex>
#include <string>

// The screen after the banner and the notice line; "<no banner>..." when they are not there.
inline std::string after_greeting(const std::string& out)
{
    std::smatch m;
    static const std::regex greeting("^\n\nSPINDREL  Ver\\. [A-Z][a-z]{2} [ 0-9]\\d \\d{4} "
                                     "\\d\\d:\\d\\d:\\d\\d\n\n[^\n]+\n\n");
    if (!std::regex_search(out, m, greeting))
        return "<no banner>" + out;
    return m.suffix();
}

inline const std::string menu = "\n\n"
                                "a Create new active file.\t\tc Create a new newsgroup.\n"
                                "e Expire news.\t\t\t\th Create a new history file.\n"
                                "s Print statistics.\t\t\tv view a file.\n"
                                "? Help\t\t\t\t\tx EXIT\n"
                                "\n";
inline const std::string prompt = "\nSpindrel> ";
