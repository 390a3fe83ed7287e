/*
 * Keeps every command and option as a row in a constant table, and builds the menu, the usage
 * forms and the help text by walking those rows. A caller finds a row by key or by name, then runs
 * its on_key with the shared record and reply, or its on_line, which also gets the command line as
 * read. The line functions choose the form of output from the options given and return a status.
 * Position ties the option data together: entry i of `options` is bit i of a row's mask and index
 * i in command_line's arrays.
 */
#include "console/table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "commands/commands.h"
#include "commands/viewer.h"
#include "io/term.h"
#include "spool/paths.h"

namespace {

// Declared ahead because program_options stores their addresses, while show_help itself reads the
// tables and so has to be defined after them.
void show_help();
void show_version();

void key_menu(group_rec&, std::string&)
{
    show_menu();
}

// What the command line runs: each command as its key does, the key's question answered by the
// operand.
int line_stats(group_rec& rec, std::string& reply, const command_line& line)
{
    // JSON would win if both options were set; the row's judge, one_document, is what refuses that
    // pair.
    if (option_given(line, option::json))
        stats_json(rec);
    else if (option_given(line, option::prometheus))
        stats_prometheus(rec);
    else
        cmd_stats(rec, reply);
    // 0 means that the command has no status of its own; the row's `failed` is the status for a
    // run that reported something.
    return 0;
}

int line_active(group_rec& rec, std::string& reply, const command_line&)
{
    cmd_active(rec, reply);
    return 0;
}

int line_history(group_rec& rec, std::string& reply, const command_line& line)
{
    // The value serves as the test too: it is null unless --check was given. With it, cmd_history
    // does not run and the comparison's status is returned.
    if (const char* history = option_value(line, option::check))
        return option_given(line, option::prometheus) ? check_history_prometheus(rec, history)
                                                      : check_history(rec, history);
    cmd_history(rec, reply);
    // The dots end without a line end, which the menu's prompt brings; on a terminal the shell's
    // prompt would follow them on their line.
    if (hist_dots_shown() && term_is_screen())
        std::putchar('\n');
    return 0;
}

int line_expire(group_rec& rec, std::string&, const command_line& line)
{
    // The operand takes the place of the answer that the key asks for, so `reply` stays unused in
    // all three forms.
    if (option_given(line, option::json))
        expire_json(rec, read_days(line.operand));
    else if (option_given(line, option::prometheus))
        expire_prometheus(rec, read_days(line.operand));
    else
        expire_report(rec, read_days(line.operand));
    return 0;
}

int line_check(group_rec& rec, std::string&, const command_line& line)
{
    // Returns the comparison's own status, where 1 means a difference; that is why the row sets
    // `failed` to 2, which keeps trouble apart from it.
    return option_given(line, option::prometheus) ? check_active_prometheus(rec, line.operand)
                                                  : check_active(rec, line.operand);
}

// What stats and expire refuse: two documents at once.
const char* one_document(const command_line& line)
{
    return option_given(line, option::json) && option_given(line, option::prometheus)
               ? "--json and --prometheus both given"
               : nullptr;
}

// What history refuses: the metrics of a comparison it does not make.
const char* metrics_of_check(const command_line& line)
{
    return option_given(line, option::prometheus) && !option_given(line, option::check)
               ? "--prometheus without --check"
               : nullptr;
}

// Goes into the mask of each row that has a name, to agree with the `every` flag in `options`:
// help and the forms trust the flag, not the bits. The bits follow the enum, so json is 1, check
// 2, prometheus 4 and this one 8 + 16 = 24; history's mask is 2 + 4 + 24 = 30.
constexpr std::uint32_t every = option_bit(option::jobs) | option_bit(option::idle);
constexpr std::uint32_t json = option_bit(option::json);
constexpr std::uint32_t prometheus = option_bit(option::prometheus);

// In the menu's order, which lays the keys out two a line.
constexpr command_row commands[] = {
    {.key = 'a',
     .name = "active",
     .options = every,
     .menu = "Create new active file.",
     .key_help = "writes a fresh {active} and shows each line",
     .line_help = "as a",
     .on_key = cmd_active,
     .on_line = line_active},
    {.key = 'c',
     .menu = "Create a new newsgroup.",
     .key_help = "asks for a new group's name and path, and writes {new_pointer} and {active} "
                 "with it added",
     .on_key = cmd_create},
    {.name = "check",
     .takes = operand::active,
     .options = prometheus | every,
     .failed = 2,
     .line_help = "compares the active file ACTIVE with the spool and prints each difference; "
                  "exits with 0 when there is none, 1 when there is any, 2 for trouble",
     .on_line = line_check},
    {.key = 'e',
     .name = "expire",
     .takes = operand::days,
     .options = json | prometheus | every,
     .menu = "Expire news.",
     .key_help = "asks for a number of days and marks each article EXP (older) or OK",
     .line_help = "as e, for DAYS days (an integer)",
     .on_key = cmd_expire,
     .on_line = line_expire,
     .judge = one_document},
    {.key = 'h',
     .name = "history",
     .options = option_bit(option::check) | prometheus | every,
     .menu = "Create a new history file.",
     .key_help = "writes a fresh {history}, one line per article with a Message-ID",
     .line_help = "as h; with --check, compares the history file HISTORY with what h would "
                  "write now and prints each difference, with the statuses of check",
     .on_key = cmd_history,
     .on_line = line_history,
     .judge = metrics_of_check},
    {.key = 's',
     .name = "stats",
     .options = json | prometheus | every,
     .menu = "Print statistics.",
     .key_help = "statistics: size, articles, lowest and highest number per group",
     .line_help = "as s",
     .on_key = cmd_stats,
     .on_line = line_stats,
     .judge = one_document},
    {.key = 'v',
     .menu = "view a file.",
     .key_help = "asks for a file name and shows that file",
     .on_key = cmd_view},
    {.key = '?', .menu = "Help", .key_help = "shows the menu again", .on_key = key_menu},
    {.key = 'x', .menu = "EXIT", .key_help = "leaves"},
};

// In the order of `option`.
constexpr option_row options[] = {
    {.name = "--json", .help = "print the report as one JSON document"},
    {.name = "--check",
     .help = "compare the history file HISTORY with the spool",
     .value = "HISTORY",
     .failed = 2},
    {.name = "--prometheus", .help = "print the figures as metrics for Prometheus"},
    {.name = "--jobs",
     .letter = 'j',
     .help = "at most N threads walk the spool (1: one thread)",
     .value = "N",
     .every = true},
    {.name = "--idle",
     .help = "run at the lowest CPU priority and in the idle I/O class",
     .every = true},
};
// Checks the number of rows only. Their order must be kept by hand, since a row is found by the
// value of its enum entry.
static_assert(std::size(options) == option_count, "one row for each entry of option");

// These have no entry in `option` and no bit in a mask; what marks them is `answer`, the function
// that prints their reply.
constexpr option_row program_options[] = {
    {.name = "--help", .letter = 'h', .help = "show this help and exit", .answer = show_help},
    {.name = "--version",
     .help = "show the version and the build date and exit",
     .answer = show_version},
};

// Indexed by the value of `operand`, so a new kind needs its name at the same place. The null
// stands for `none`, which callers rule out before they append the name.
const char* const operand_names[] = {nullptr, "DAYS", "ACTIVE"};

// `text` with each word in braces that names a fixed path replaced by that path.
std::string with_paths(const char* text)
{
    // Built at each call with references to the paths, so the text shows them as they stand at
    // that moment.
    const struct {
        const char* word;
        const std::string& path;
    } words[] = {{"{pointer}", paths.pointer},
                 {"{active}", paths.active},
                 {"{history}", paths.history},
                 {"{new_pointer}", paths.new_pointer}};
    std::string out;
    for (const char* at = text; *at;) {
        bool replaced = false;
        // Each word includes its closing brace, so none is the beginning of another and their
        // order here does not matter.
        for (const auto& w : words) {
            std::size_t length = std::strlen(w.word);
            if (std::strncmp(at, w.word, length) == 0) {
                out.append(w.path);
                at += length;
                replaced = true;
                break;
            }
        }
        // After a replacement `at` may stand on the final null, so the loop condition has to be
        // tested again before a character is copied. The inserted path is not searched for words.
        if (!replaced)
            out.push_back(*at++);
    }
    return out;
}

// The width of --help's text: its lines stay within a terminal of 80 columns with room to spare.
constexpr std::size_t help_width = 76;

// Prints `lead` in a column of `indent` characters (on a line of its own when it is wider), then
// `text` wrapped at blanks to help_width, each further line indented as far.
void print_wrapped(const std::string& lead, std::size_t indent, const std::string& text)
{
    std::string line = lead;
    // Without the test for a positive indent, an empty lead with indent 0 would count as too wide
    // and print a blank line first.
    if (line.size() >= indent && indent > 0) {
        std::printf("%s\n", line.c_str());
        line.clear();
    }
    // Pads the lead up to the text's column. With indent 0 it would cut a lead away, so the calls
    // that pass 0 give an empty one.
    line.resize(indent, ' ');
    std::size_t start = 0, words = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        std::size_t length = end - start;
        // The 1 is the blank before the word: at 70 characters a word of 5 still fits (76), one of
        // 6 starts a new line. The first word of a line is placed whatever its length, so a very
        // long one overruns the width instead of leaving an empty line.
        if (words > 0 && line.size() + 1 + length > help_width) {
            std::printf("%s\n", line.c_str());
            line.assign(indent, ' ');
            words = 0;
        }
        if (words > 0)
            line.push_back(' ');
        line.append(text, start, length);
        ++words;
        // Steps over one blank. After the last word this is size + 1, which also ends the loop.
        start = end + 1;
    }
    // The last line is still pending here; with an empty text it is the padded lead alone.
    std::printf("%s\n", line.c_str());
}

// An option's line in --help: its spellings, then `help` from the column after `column`.
void print_option(const option_row& o, std::size_t column, const std::string& help)
{
    // Six characters hold "  -j, ", so names line up whether or not an option has a letter.
    std::string lead(6, ' ');
    if (o.letter) {
        lead[2] = '-';
        lead[3] = o.letter;
        lead[4] = ',';
    }
    lead.append(o.name);
    if (o.value)
        lead.append(" ").append(o.value);
    // 8 is the six characters before the name plus a gap of two. The widest entry, "--check
    // HISTORY", has 15, so the help starts after 23 characters.
    print_wrapped(lead, column + 8, help);
}

// Prints the usage, the keys, the commands and the options, in that order. A row with both a key
// and a name appears in both lists, with key_help in one and line_help in the other.
void show_help()
{
    std::string program = "[";
    for (const option_row& o : program_options) {
        // Longer than 1 means that something follows the bracket, so the separator comes between
        // entries only: "[-h | --help | --version".
        if (program.size() > 1)
            program.append(" | ");
        if (o.letter) {
            program.append("-");
            program.push_back(o.letter);
            program.append(" | ");
        }
        program.append(o.name);
    }
    std::printf("Usage: spindrel %s]\n", program.c_str());
    for (const command_row& row : commands)
        if (row.name)
            std::printf("       spindrel %s\n", command_form(row).c_str());
    std::printf("\n");
    print_wrapped("", 0,
                  with_paths("A one-key console for the administrator of a small news spool. It "
                             "reads the pointer file {pointer}, which lists the newsgroups one "
                             "a line (name, blank, directory), and the article files in each "
                             "group's directory, and never changes them."));
    std::printf("\nKeys at the prompt \"Spindrel> \":\n");
    for (const command_row& row : commands) {
        if (row.key) {
            // The lead becomes a std::string, so it needs its closing null. Its three characters
            // under an indent of 5 leave two blanks before the text.
            const char lead[] = {' ', ' ', row.key, '\0'};
            print_wrapped(lead, 5, with_paths(row.key_help));
        }
    }
    std::printf("\n");
    print_wrapped("", 0, with_paths("It writes only {active}, {history} and {new_pointer}."));
    std::printf("\n");
    print_wrapped("", 0,
                  "Commands, for scripts: each does what its key does, without the menu or a "
                  "question, and exits with 0, or 1 when it reported a failure.");
    // Finds the widest name with its operand before any line is printed. "check ACTIVE" gives 5 +
    // 1 + 6 = 12, and the texts then start after 12 + 4 = 16 characters: two blanks in front and
    // two as a gap.
    std::size_t column = 0;
    for (const command_row& row : commands) {
        std::size_t length = std::strlen(row.name ? row.name : "");
        if (row.takes != operand::none)
            length += 1 + std::strlen(operand_names[static_cast<int>(row.takes)]);
        column = length > column ? length : column;
    }
    for (const command_row& row : commands) {
        if (!row.name)
            continue;
        std::string lead = std::string("  ").append(row.name);
        if (row.takes != operand::none)
            lead.append(" ").append(operand_names[static_cast<int>(row.takes)]);
        print_wrapped(lead, column + 4, with_paths(row.line_help));
    }
    std::printf("A usage error exits with 2.\n\nOptions:\n");
    column = 0;
    // Measures both option tables before either is printed, so that they share one column.
    for (const option_row& o : options)
        column = std::max(column, std::strlen(o.name) + (o.value ? 1 + std::strlen(o.value) : 0));
    for (const option_row& o : program_options)
        column = std::max(column, std::strlen(o.name));
    for (std::size_t i = 0; i < std::size(options); ++i) {
        // With the commands that take it.
        std::string help = std::string(options[i].help).append(" (");
        const char* comma = "";
        for (const command_row& row : commands) {
            // The flag alone decides, so the phrase is added at the first row and the loop ends
            // there.
            if (options[i].every) {
                help.append("every command");
                break;
            }
            // A row with any option bit must have a name, because it is appended unchecked; the
            // rows for keys alone keep a mask of 0. For --json this gives "(expire, stats)".
            if (row.options & (std::uint32_t{1} << i)) {
                help.append(comma).append(row.name);
                comma = ", ";
            }
        }
        print_option(options[i], column, help.append(")"));
    }
    for (const option_row& o : program_options)
        print_option(o, column, o.help);
    std::printf("\nThe manual page tells the rest: man spindrel\n");
}

void show_version()
{
    // __DATE__ is fixed when this source file is compiled, so the date shown moves only when it is
    // compiled again.
    std::printf("spindrel %s\nbuilt %s\n", SPINDREL_VERSION, __DATE__);
}

} // namespace

bool option_given(const command_line& line, option o)
{
    return line.given[static_cast<std::size_t>(o)];
}

const char* option_value(const command_line& line, option o)
{
    // Null also for an option that takes no value, so option_given is the test for those.
    return line.value[static_cast<std::size_t>(o)];
}

std::span<const command_row> command_table()
{
    return commands;
}

std::span<const option_row> option_table()
{
    return options;
}

std::span<const option_row> program_option_table()
{
    return program_options;
}

const command_row* find_key(int key)
{
    // Rows without a key hold 0, and the first test keeps a null byte read as a key from matching
    // them. The comparison is exact: 'A' does not find 'a'.
    for (const command_row& row : commands)
        if (row.key != 0 && row.key == key)
            return &row;
    return nullptr;
}

const command_row* find_name(const char* name)
{
    // Needs the whole name, with no abbreviations. Rows for keys alone have a null name, which
    // strcmp must not get.
    for (const command_row& row : commands)
        if (row.name && std::strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

std::string command_form(const command_row& row)
{
    // The row must have a name, as a null one cannot become a string; show_help skips the others
    // before it calls this.
    std::string form = row.name;
    if (row.takes != operand::none)
        form.append(" ").append(operand_names[static_cast<int>(row.takes)]);
    for (std::size_t i = 0; i < option_count; ++i) {
        // Walks the options in the order of `option`, whatever order the row's mask was written
        // in: history gives "history [--check HISTORY] [--prometheus]".
        if (!(row.options & (std::uint32_t{1} << i)) || options[i].every)
            continue;
        form.append(" [").append(options[i].name);
        if (options[i].value)
            form.append(" ").append(options[i].value);
        form.append("]");
    }
    return form;
}

void show_menu()
{
    // Two keys a line, the second at the tab stop of column 40.
    std::fputs("\n\n", stdout);
    std::size_t column = 0; // where the line's first entry ends; 0 before it
    for (const command_row& row : commands) {
        if (!row.key)
            continue;
        // Follows what each tab does on a terminal with stops every 8 columns. "a Create new
        // active file." ends at 25, so one tab leads to 32 and a second to 40. At the start of a
        // line column is 0 and no tab is printed.
        for (; column > 0 && column < 40; column = (column / 8 + 1) * 8)
            std::putchar('\t');
        std::printf("%c %s", row.key, row.menu);
        if (column == 0) {
            // The 2 counts the key and the blank after it. A row with a key therefore needs its
            // menu words.
            column = 2 + std::strlen(row.menu);
        } else {
            std::putchar('\n');
            column = 0;
        }
    }
    // With an odd number of keys the last line is still open and takes one more line end, so the
    // menu closes with a blank line either way.
    std::fputs(column > 0 ? "\n\n" : "\n", stdout);
}
