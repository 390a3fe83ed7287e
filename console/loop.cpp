#include "console/loop.h"

#include <cstdio>

#include "console/table.h"
#include "io/reply.h"
#include "io/report.h"
#include "io/term.h"

namespace {

const char* const notice =
    "Spool maintenance: reads the spool, writes only /tmp/active, /tmp/history and /tmp/pointer.";

} // namespace

int run_console(group_rec& rec, std::string& reply)
{
    term_init();
    std::printf("\n\nSPINDREL  Ver. %s %s\n\n", __DATE__, __TIME__);
    std::printf("%s\n\n", notice);
    show_menu();

    for (;;) {
        std::fputs("\nSpindrel> ", stdout);
        int key = read_key(true);
        std::fputs("\n", stdout);
        // A key that is not in the table does nothing. The end of input leaves the program as
        // the key that leaves does. A screen that could not be written, or a walk that lacked
        // files or memory, makes the run a failure, though every command ran and wrote its files.
        const command_row* row = key < 0 ? nullptr : find_key(key);
        if (key < 0 || (row && !row->on_key))
            return flush_screen() && !run_failed() ? 0 : 1;
        if (row)
            row->on_key(rec, reply);
    }
}
