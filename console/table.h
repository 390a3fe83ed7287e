// What spindrel can do, in one table: for each command its key in the menu, its name on the
// command line, its operand and its options, the status it ends with once anything was reported,
// its lines of help, and what it runs from the menu and from the command line. The menu, the
// command line and --help all come from it (a test holds the manual and README to it), so that a
// new command is one row and its run functions, and a new option one entry of `option`, its row
// of option_table and its bit in the rows of the commands that take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "spool/records.h"

// What a command takes on the command line besides its name and its options.
enum class operand : unsigned char {
    none,
    days,   // DAYS, an integer
    active, // ACTIVE, the path of an active file
};

// The options of the commands on the command line; each is the index of its row in option_table.
enum class option : unsigned char {
    json,
    check, // history's --check HISTORY
    prometheus,
    jobs,
    idle,
};
constexpr std::size_t option_count = 5;

// The bit of `o` in command_row::options.
constexpr std::uint32_t option_bit(option o)
{
    return std::uint32_t{1} << static_cast<unsigned>(o);
}

// A command line as read: its operand, which options were given, and the value of each that
// takes one.
struct command_line {
    const char* operand = nullptr;
    bool given[option_count] = {};
    const char* value[option_count] = {};
};

// True when `line` gave option `o`.
bool option_given(const command_line& line, option o);

// The value `line` gave option `o`, or null.
const char* option_value(const command_line& line, option o);

struct command_row {
    char key = 0;               // the menu's key; 0 for a command of the command line alone
    const char* name = nullptr; // the command line's name; null for a key of the menu alone
    operand takes = operand::none;
    std::uint32_t options = 0;  // the options it takes, option_bit of each
    int failed = 1;             // the command line's status once anything was reported
    const char* menu = nullptr; // its words in the menu, after the key
    // Its line in --help's list of keys, and in the list of commands (a word in braces names a
    // fixed path: {pointer}, {active}, {history}, {new_pointer}).
    const char* key_help = nullptr;
    const char* line_help = nullptr;
    // What the key runs; null for the key that leaves the menu.
    void (*on_key)(group_rec& rec, std::string& reply) = nullptr;
    // What the command line runs, the operand read and checked; returns the command's own
    // status, 0 when it has none.
    int (*on_line)(group_rec& rec, std::string& reply, const command_line& line) = nullptr;
    // What the command refuses of the options given together, in the words of a usage error;
    // null when it takes them.
    const char* (*judge)(const command_line& line) = nullptr;
};

// An option: of the commands that take it, or of the program itself as the first argument.
struct option_row {
    const char* name; // "--json"
    char letter = 0;  // another spelling, "-h" for 'h'; 0 for none
    const char* help; // its line in --help
    // For an option of the program (--help, --version): prints its answer on standard output;
    // null for an option of the commands.
    void (*answer)() = nullptr;
    // The name of its value ("N"), for an option that takes one: "--jobs N", "--jobs=N", and
    // with a letter "-j N" and "-jN".
    const char* value = nullptr;
    bool every = false; // taken by every command, and so named once, not in each command's form
    int failed = 0; // given, the command line's status once anything was reported, not the row's
};

// The commands, in the menu's order.
std::span<const command_row> command_table();
// The options of the commands, in the order of `option`.
std::span<const option_row> option_table();
// The program's own options, which answer by themselves as the first argument.
std::span<const option_row> program_option_table();

// The row whose key is `key`, or null.
const command_row* find_key(int key);
// The row whose name on the command line is `name`, or null.
const command_row* find_name(const char* name);

// A command's form on the command line, as --help and the manual show it: "expire DAYS [--json]"
// (the options of every command left out).
std::string command_form(const command_row& row);

// Prints the menu: the keys of the table two a line, each with its words.
void show_menu();
