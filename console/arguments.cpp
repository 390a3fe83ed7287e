#include "console/arguments.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "io/report.h"
#include "io/term.h"
#include "spool/paths.h"

namespace {

// What a command takes besides its name.
enum class operand : unsigned char {
    none,
    days,   // DAYS, an integer
    active, // ACTIVE, the path of an active file
};

// A command line as read: its operand and whether --json was given.
struct command_line {
    const char* operand = nullptr;
    bool json = false;
};

// The record and the reply buffer that the commands share, as in the menu.
group_rec rec;
std::string reply;

// Each command runs as its key does; the run returns the command's own status when it has one.
int run_stats(const command_line& line)
{
    if (line.json)
        stats_json(rec);
    else
        cmd_stats(rec, reply);
    return 0;
}

int run_active(const command_line&)
{
    cmd_active(rec, reply);
    return 0;
}

int run_history(const command_line&)
{
    cmd_history(rec, reply);
    return 0;
}

int run_expire(const command_line& line)
{
    if (line.json)
        expire_json(rec, read_days(line.operand));
    else
        expire_report(rec, read_days(line.operand));
    return 0;
}

int run_check(const command_line& line)
{
    return check_active(rec, line.operand);
}

struct command_row {
    const char* name;
    operand takes;
    bool json;          // takes --json
    int failed;         // the status once anything was reported
    int (*run)(const command_line& line);
};

constexpr command_row command_table[] = {
    {.name = "stats", .takes = operand::none, .json = true, .failed = 1, .run = run_stats},
    {.name = "active", .takes = operand::none, .json = false, .failed = 1, .run = run_active},
    {.name = "history", .takes = operand::none, .json = false, .failed = 1, .run = run_history},
    {.name = "expire", .takes = operand::days, .json = true, .failed = 1, .run = run_expire},
    {.name = "check", .takes = operand::active, .json = false, .failed = 2, .run = run_check},
};

void show_usage()
{
    std::printf("Usage: spindrel [--help | --version]\n"
                "       spindrel stats [--json]\n"
                "       spindrel active\n"
                "       spindrel history\n"
                "       spindrel expire DAYS [--json]\n"
                "       spindrel check ACTIVE\n"
                "\n"
                "A one-key console for the administrator of a small news spool. It reads the\n"
                "pointer file %s, which lists the newsgroups one a line\n"
                "(name, blank, directory), and the article files in each group's directory,\n"
                "and never changes them.\n"
                "\n"
                "Keys at the prompt \"Spindrel> \":\n"
                "  s  statistics: size, articles, lowest and highest number per group\n"
                "  a  writes a fresh %s and shows each line\n"
                "  h  writes a fresh %s, one line per article with a Message-ID\n"
                "  e  asks for a number of days and marks each article EXP (older) or OK\n"
                "  c  asks for a new group's name and path, and writes %s and\n"
                "     %s with it added\n"
                "  v  asks for a file name and shows that file\n"
                "  ?  shows the menu again\n"
                "  x  leaves\n"
                "\n"
                "It writes only %s, %s and %s.\n"
                "\n"
                "Commands, for scripts: each does what its key does, without the menu or a\n"
                "question, and exits with 0, or 1 when it reported a failure.\n"
                "  stats         as s; --json prints it as one JSON document\n"
                "  active        as a\n"
                "  history       as h\n"
                "  expire DAYS   as e, for DAYS days (an integer); --json as for stats\n"
                "  check ACTIVE  compares the active file ACTIVE with the spool and prints\n"
                "                each difference; exits with 0 when there is none, 1 when\n"
                "                there is any, 2 for trouble\n"
                "A usage error exits with 2.\n"
                "\n"
                "  --help     show this help and exit\n"
                "  --version  show the version and the build date and exit\n",
                paths.pointer.c_str(), paths.active.c_str(), paths.history.c_str(),
                paths.new_pointer.c_str(), paths.active.c_str(), paths.active.c_str(),
                paths.history.c_str(), paths.new_pointer.c_str());
}

void show_version()
{
    std::printf("spindrel %s\nbuilt %s\n", SPINDREL_VERSION, __DATE__);
}

int usage_error(const char* text)
{
    std::fprintf(stderr, "spindrel: %s\nTry 'spindrel --help'.\n", text);
    return 2;
}

int usage_error(const command_row& row, const char* what, const char* arg)
{
    std::string text = std::string(row.name).append(": ").append(what);
    if (arg)
        text.append(" '").append(arg).append("'");
    return usage_error(text.c_str());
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

// Reads the arguments after the command's name into `line`. Options may stand before or after
// the operand; after "--" every argument is an operand. Returns 0, or 2 when the arguments are
// not the command's (reported).
int read_command_line(const command_row& row, int argc, char** argv, command_line& line)
{
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && row.json && std::strcmp(arg, "--json") == 0) {
            if (line.json)
                return usage_error(row, "extra argument", arg);
            line.json = true;
        } else if (options && arg[0] == '-' && arg[1] != '\0' &&
                   !(row.takes == operand::days && is_integer(arg))) {
            return usage_error(row, "unrecognised option", arg);
        } else if (row.takes == operand::none || line.operand) {
            return usage_error(row, "extra argument", arg);
        } else {
            line.operand = arg;
        }
    }
    if (row.takes == operand::days && !line.operand)
        return usage_error(row, "missing DAYS", nullptr);
    if (row.takes == operand::active && !line.operand)
        return usage_error(row, "missing ACTIVE", nullptr);
    if (row.takes == operand::days && !is_integer(line.operand))
        return usage_error(row, "DAYS is not an integer:", line.operand);
    return 0;
}

// Runs the command on totals of 0 and returns its status: its own, or once anything was reported
// (a failure, standard output that failed), the row's status for that. A pointer file that
// cannot be opened ends the program from inside the walk, with that status too.
int run_command(const command_row& row, const command_line& line)
{
    term_init();
    total_size = 0;
    total_arts = 0;
    unsigned long reports_before = reports_made();
    int status = row.run(line);
    return flush_screen() && reports_made() == reports_before ? status : row.failed;
}

} // namespace

int run_arguments(int argc, char** argv)
{
    // The first argument decides, as a usual option parser that acts on --help at once does.
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || term_help_switch(first)) {
        show_usage();
        return flush_screen() ? 0 : 1;
    }
    if (std::strcmp(first, "--version") == 0) {
        show_version();
        return flush_screen() ? 0 : 1;
    }
    for (const command_row& row : command_table) {
        if (std::strcmp(first, row.name) != 0)
            continue;
        command_line line;
        if (int status = read_command_line(row, argc, argv, line))
            return status;
        return run_command(row, line);
    }
    std::string text = std::string("unrecognised argument '").append(first).append("'");
    return usage_error(text.c_str());
}
