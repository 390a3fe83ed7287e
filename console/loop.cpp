#include "console/loop.h"

#include <cstdio>
#include <string>

#include "commands/commands.h"
#include "commands/viewer.h"
#include "io/reply.h"
#include "io/report.h"
#include "io/term.h"

namespace {

const char* const notice =
    "Spool maintenance: reads the spool, writes only /tmp/active, /tmp/history and /tmp/pointer.";

void cmd_menu(group_rec&, std::string&)
{
    show_menu();
}

struct command_row {
    char key;
    bool resets_totals; // the spool commands start from totals of 0
    void (*run)(group_rec& rec, std::string& reply);
};

constexpr command_row command_table[] = {
    {.key = '?', .resets_totals = false, .run = cmd_menu},
    {.key = 'a', .resets_totals = true, .run = cmd_active},
    {.key = 'c', .resets_totals = true, .run = cmd_create},
    {.key = 'e', .resets_totals = true, .run = cmd_expire},
    {.key = 'h', .resets_totals = true, .run = cmd_history},
    {.key = 's', .resets_totals = true, .run = cmd_stats},
    {.key = 'v', .resets_totals = false, .run = cmd_view},
};

constexpr int quit_key = 'x';

} // namespace

void show_menu()
{
    std::fputs("\n\n", stdout);
    std::fputs("a Create new active file.\t\tc Create a new newsgroup.\n", stdout);
    std::fputs("e Expire news.\t\t\t\th Create a new history file.\n", stdout);
    std::fputs("s Print statistics.\t\t\tv view a file.\n", stdout);
    std::fputs("? Help\t\t\t\t\tx EXIT\n", stdout);
    std::fputs("\n", stdout);
}

int run_console()
{
    static group_rec rec;
    static std::string reply;

    term_init();
    std::printf("\n\nSPINDREL  Ver. %s %s\n\n", __DATE__, __TIME__);
    std::printf("%s\n\n", notice);
    show_menu();

    for (;;) {
        std::fputs("\nSpindrel> ", stdout);
        int key = read_key(true);
        std::fputs("\n", stdout);
        // The end of input leaves the program as "x" does. A screen that could not be written,
        // or a walk that lacked files or memory, makes the run a failure, though every command
        // ran and wrote its files.
        if (key < 0 || key == quit_key)
            return flush_screen() && !run_failed() ? 0 : 1;
        for (const command_row& row : command_table) {
            if (row.key != key)
                continue;
            if (row.resets_totals) {
                total_size = 0;
                total_arts = 0;
            }
            row.run(rec, reply);
            break;
        }
    }
}
