#include "console/arguments.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/table.h"
#include "engine/pool.h"
#include "io/background.h"
#include "io/decimal.h"
#include "io/report.h"
#include "io/shown.h"
#include "io/term.h"
#include "spool/walk.h"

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

// True for DAYS as the command line takes it: an optional sign and decimal digits, nothing else
// (as a number it counts as the typed answer would, a huge one included).
bool is_integer(const char* arg)
{
    return read_decimal(arg, {.plus = true, .minus = true, .clamp = true}).status ==
           decimal_status::number;
}

// True when `arg` spells option `o`: its name, or "-" and its letter.
bool spells(const option_row& o, const char* arg)
{
    return std::strcmp(arg, o.name) == 0 ||
           (o.letter && arg[0] == '-' && arg[1] == o.letter && arg[2] == '\0');
}

// For an option that takes a value: the value joined to its spelling in `arg`, "--jobs=N" or
// "-jN", or null.
const char* joined_value(const option_row& o, const char* arg)
{
    std::size_t length = std::strlen(o.name);
    if (std::strncmp(arg, o.name, length) == 0 && arg[length] == '=')
        return arg + length + 1;
    if (o.letter && arg[0] == '-' && arg[1] == o.letter && arg[2] != '\0')
        return arg + 2;
    return nullptr;
}

// The option of `row` that `arg` spells, or option_count; `value` is set to a value joined to it.
std::size_t option_of(const command_row& row, const char* arg, const char*& value)
{
    value = nullptr;
    for (std::size_t i = 0; i < option_count; ++i) {
        if (!(row.options & (std::uint32_t{1} << i)))
            continue;
        const option_row& o = option_table()[i];
        if (spells(o, arg) || (o.value && (value = joined_value(o, arg))))
            return i;
    }
    return option_count;
}

// The number of threads of --jobs: decimal digits, 1 to 1024, far more than any machine's CPUs;
// 0 when it is none.
int read_jobs(const char* arg)
{
    decimal_value jobs = read_decimal(arg, {.limit = 1024});
    return jobs.status == decimal_status::number ? static_cast<int>(jobs.magnitude) : 0;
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
        const char* value = nullptr;
        std::size_t o = options ? option_of(row, arg, value) : option_count;
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (o < option_count) {
            const option_row& spelled = option_table()[o];
            if (line.given[o])
                return usage_error(row, "extra argument", arg);
            line.given[o] = true;
            if (spelled.value && !value) {
                if (i + 1 == argc)
                    return usage_error(
                        row, (std::string("missing ") + spelled.value + " of").c_str(), arg);
                value = argv[++i];
            }
            line.value[o] = value;
            if (o == static_cast<std::size_t>(option::jobs) && read_jobs(value) == 0)
                return usage_error(row, "--jobs takes 1 to 1024 threads, not", value);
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
    if (const char* refused = row.judge ? row.judge(line) : nullptr)
        return usage_error(row, refused, nullptr);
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
    // Before the walk starts its workers, which take their priorities from this thread.
    if (option_given(line, option::idle)) {
        int io_error;
        if (!background_idle(io_error))
            report("Can't lower the priority");
    }
    if (const char* jobs = option_value(line, option::jobs))
        if (read_jobs(jobs) - 1 < pool_workers())
            pool_set_workers(read_jobs(jobs) - 1);
    // On a terminal the output itself shows how far the command has come, and a line drawn
    // among it would break it.
    if (background_error_screen() && !term_is_screen())
        walk_show_progress();
    int status = row.on_line(rec, reply, line);
    int failed = row.failed;
    for (std::size_t i = 0; i < option_count; ++i)
        if (line.given[i] && option_table()[i].failed != 0)
            failed = option_table()[i].failed;
    return flush_screen() && reports_made() == reports_before ? status : failed;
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
