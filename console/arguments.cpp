#include "console/arguments.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/table.h"
#include "io/report.h"
#include "io/shown.h"
#include "io/term.h"

namespace {

// `arg` in quotes, as a usage error shows it: on a terminal as names are shown there, and with a
// line end shown as "?" everywhere, so that the error stays one line.
std::string quoted(const char* arg)
{
    std::string text = std::string("'").append(shown_error_name(arg)).append("'");
    for (char& c : text)
        if (c == '\n')
            c = '?';
    return text;
}

int usage_error(const std::string& text)
{
    std::fprintf(stderr, "spindrel: %s\nTry 'spindrel --help'.\n", text.c_str());
    return 2;
}

int usage_error(const command_row& row, const char* what, const char* arg)
{
    std::string text = std::string(row.name).append(": ").append(what);
    if (arg)
        text.append(" ").append(quoted(arg));
    return usage_error(text);
}

// True for DAYS as the command line takes it: an optional sign and decimal digits, nothing else.
bool is_integer(const char* arg)
{
    if (*arg == '+' || *arg == '-')
        ++arg;
    if (*arg == '\0')
        return false;
    for (; *arg; ++arg)
        if (*arg < '0' || *arg > '9')
            return false;
    return true;
}

// True when `arg` spells option `o`: its name, or "-" and its letter.
bool spells(const option_row& o, const char* arg)
{
    return std::strcmp(arg, o.name) == 0 ||
           (o.letter && arg[0] == '-' && arg[1] == o.letter && arg[2] == '\0');
}

// The option of `row` that `arg` spells, or option_count.
std::size_t option_of(const command_row& row, const char* arg)
{
    for (std::size_t i = 0; i < option_count; ++i)
        if ((row.options & (std::uint32_t{1} << i)) && spells(option_table()[i], arg))
            return i;
    return option_count;
}

// Reads the arguments after the command's name into `line`. Options may stand before or after
// the operand; after "--" every argument is an operand, and the first operand beyond the one the
// command takes is the extra one, as getopt-style tools count them. The first wrong argument, in
// order, is the one reported. Returns 0, or 2 when the
// arguments are not the command's (reported).
int read_command_line(const command_row& row, int argc, char** argv, command_line& line)
{
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        std::size_t o = options ? option_of(row, arg) : option_count;
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (o < option_count) {
            if (line.given[o])
                return usage_error(row, "extra argument", arg);
            line.given[o] = true;
        } else if (options && arg[0] == '-' && arg[1] != '\0' &&
                   !(row.takes == operand::days && is_integer(arg))) {
            return usage_error(row, "unrecognised option", arg);
        } else if (row.takes == operand::none || line.operand) {
            return usage_error(row, "extra argument", arg);
        } else if (row.takes == operand::days && !is_integer(arg)) {
            // DAYS is judged as it is taken, so that the error names the first argument that is
            // wrong: in "expire -- --json 5" that is "--json", not the "5" meant as DAYS.
            return usage_error(row, "DAYS is not an integer:", arg);
        } else {
            line.operand = arg;
        }
    }
    if (row.takes == operand::days && !line.operand)
        return usage_error(row, "missing DAYS", nullptr);
    if (row.takes == operand::active && !line.operand)
        return usage_error(row, "missing ACTIVE", nullptr);
    return 0;
}

// Runs the command and returns its status: its own, or once anything was reported (a failure,
// standard output that failed), the row's status for that. A pointer file that cannot be opened
// ends the program from inside the walk, with that status too.
int run_command(const command_row& row, const command_line& line, group_rec& rec,
                std::string& reply)
{
    term_init();
    unsigned long reports_before = reports_made();
    int status = row.on_line(rec, reply, line);
    return flush_screen() && reports_made() == reports_before ? status : row.failed;
}

} // namespace

int run_arguments(int argc, char** argv, group_rec& rec, std::string& reply)
{
    // The first argument decides, as a usual option parser that acts on --help at once does.
    const char* first = term_help_switch(argv[1]) ? "--help" : argv[1];
    for (const option_row& o : program_option_table()) {
        if (spells(o, first)) {
            o.answer();
            return flush_screen() ? 0 : 1;
        }
    }
    if (const command_row* row = find_name(first)) {
        command_line line;
        if (int status = read_command_line(*row, argc, argv, line))
            return status;
        return run_command(*row, line, rec, reply);
    }
    return usage_error(std::string("unrecognised argument ").append(quoted(first)));
}
