/*
 * Joins the captured output of four commands, then the active and history files, into one string
 * with bars between the parts.
 */
#include "testing/workers.h"

#include "commands/commands.h"
#include "spool/paths.h"
#include "testing/capture.h"
#include "testing/fake_term.h"
#include "testing/temp_spool.h"

std::string run_spool_commands()
{
    // Shared by the four, so what one leaves reaches the next.
    group_rec rec;
    std::string reply;
    std::string all;
    for (void (*cmd)(group_rec&, std::string&) : {cmd_stats, cmd_active, cmd_history, cmd_expire}) {
        fake_term_script("1\n");
        screen_text s = capture([&] { cmd(rec, reply); });
        all += s.out + "|" + s.err + "|";
    }
    return all + read_file(paths.active) + "|" + read_file(paths.history);
}
