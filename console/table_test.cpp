// The manual and README cannot come from the command table at run time; these tests hold their
// lists of keys, commands and options to it.
#include "console/table.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> read_lines(const std::string& rel)
{
    std::ifstream in(std::string(SPINDREL_SOURCE_DIR) + "/" + rel, std::ios::binary);
    EXPECT_TRUE(in) << rel;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

// The text that a line of the manual shows: a macro's arguments in its fonts (B and I join them
// with blanks, BR and the like run them together), without font changes and escapes.
std::string roff_text(const std::string& line)
{
    std::string macro, text;
    std::vector<std::string> args;
    std::size_t at = 0;
    if (!line.empty() && line[0] == '.') {
        at = line.find(' ');
        macro = line.substr(1, at == std::string::npos ? std::string::npos : at - 1);
        while (at != std::string::npos && at < line.size()) {
            while (at < line.size() && line[at] == ' ')
                ++at;
            if (at >= line.size())
                break;
            std::string arg;
            if (line[at] == '"') {
                std::size_t end = line.find('"', at + 1);
                arg = line.substr(at + 1, end - at - 1);
                at = end == std::string::npos ? end : end + 1;
            } else {
                std::size_t end = line.find(' ', at);
                arg = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
                at = end;
            }
            args.push_back(arg);
        }
        bool alternating = macro.size() == 2;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i > 0 && !alternating)
                text += ' ';
            text += args[i];
        }
    } else {
        text = line;
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
        } else if (text[i + 1] == 'f') {
            i += 2; // \fB, \fI, \fP, \fR
        } else if (text[i + 1] == '-' || text[i + 1] == ' ') {
            out += text[++i];
        } else if (text[i + 1] == '&') {
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The manual's section `name`: its lines up to the next section.
std::vector<std::string> section(const std::vector<std::string>& manual, const std::string& name)
{
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : manual) {
        if (line.rfind(".SH ", 0) == 0)
            in = line == ".SH " + name;
        else if (in)
            lines.push_back(line);
    }
    return lines;
}

// The tags of a section's list (the line after each .TP), without the lists nested in it.
std::vector<std::string> tags(const std::vector<std::string>& lines)
{
    std::vector<std::string> found;
    int depth = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".RS")
            ++depth;
        else if (lines[i] == ".RE")
            --depth;
        else if (lines[i] == ".TP" && depth == 0)
            found.push_back(roff_text(lines[i + 1]));
    }
    return found;
}

std::vector<std::string> table_keys()
{
    std::vector<std::string> keys;
    for (const command_row& row : command_table())
        if (row.key)
            keys.emplace_back(1, row.key);
    return keys;
}

std::vector<std::string> table_forms(const std::string& before)
{
    std::vector<std::string> forms;
    for (const command_row& row : command_table())
        if (row.name)
            forms.push_back(before + command_form(row));
    return forms;
}

// The program's own options, as the manual and the usage spell them: "-h, --help".
std::vector<std::string> program_options()
{
    std::vector<std::string> found;
    for (const option_row& o : program_option_table())
        found.push_back(o.letter ? std::string("-") + o.letter + ", " + o.name : o.name);
    return found;
}

TEST(CommandTable, TheManualListsWhatTheTableHolds)
{
    std::vector<std::string> manual = read_lines("spindrel.1");
    EXPECT_EQ(sorted(tags(section(manual, "KEYS"))), sorted(table_keys()));
    EXPECT_EQ(sorted(tags(section(manual, "COMMANDS"))), sorted(table_forms("")));
    EXPECT_EQ(sorted(tags(section(manual, "OPTIONS"))), sorted(program_options()));

    // The synopsis: the program alone, its own options, then each command's form.
    std::vector<std::string> synopsis(1);
    for (const std::string& line : section(manual, "SYNOPSIS")) {
        if (line == ".br") {
            synopsis.emplace_back();
        } else {
            std::string& form = synopsis.back();
            if (!form.empty())
                form += ' ';
            form += roff_text(line);
        }
    }
    std::string own = "spindrel [";
    for (const option_row& o : program_option_table()) {
        if (own.size() > 10)
            own += " | ";
        own += o.letter ? std::string("-") + o.letter + " | " + o.name : o.name;
    }
    std::vector<std::string> want = table_forms("spindrel ");
    want.push_back("spindrel");
    want.push_back(own + "]");
    EXPECT_EQ(sorted(synopsis), sorted(want));
}

TEST(CommandTable, TheReadmeListsWhatTheTableHolds)
{
    std::vector<std::string> readme = read_lines("README.md");
    // The first cell of each row of the first table under `heading`, without its backquotes.
    auto cells = [&](const std::string& heading) {
        std::vector<std::string> found;
        bool in = false, table = false;
        for (const std::string& line : readme) {
            if (line.rfind("#", 0) == 0) {
                in = line == heading;
            } else if (in && line.rfind("|", 0) == 0) {
                table = true;
                if (line.rfind("| `", 0) == 0)
                    found.push_back(line.substr(3, line.find("` |") - 3));
            } else if (table) {
                break;
            }
        }
        return found;
    };
    EXPECT_EQ(sorted(cells("## Keys")), sorted(table_keys()));
    EXPECT_EQ(sorted(cells("## Scripts")), sorted(table_forms("spindrel ")));
}

} // namespace
