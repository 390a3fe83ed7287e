/*
 * Builds a small spool of two groups, states the history lines that agree with it, and runs
 * check_history while its output is captured.
 */
#include "testing/history_lines.h"

#include "testing/capture.h"

void add_history_groups(temp_spool& spool)
{
    spool.add_article("news/a", "1", "Path: x\nMessage-ID: <1@x>\n\nbody\n");
    spool.add_article("news/a", "2", "Message-ID: <2@x>\n");
    spool.add_article("news/a", "3", "Subject: no identifier\n");
    spool.add_article("news/b", "4", "message-id: <4@x>\n");
    spool.add_article("news/b", "core", "Message-ID: <core@x>\n");
    spool.write_pointer("g.a " + spool.host("news/a") + "\ng.b " + spool.host("news/b") + "\n");
}

// Four lines for five files: news/a/3 has no Message-ID and so no line, while the lower-case
// header of news/b/4 counts like the others.
const std::string agreeing_history = "<4@x> 1260102 030400 g.b/4\n"
                                     "<1@x> 1260102 030400 g.a/1\n"
                                     "<2@x> 991231 235900 g.a/2\n"
                                     "<core@x> -010101 000000 g.b/core\n";

checked_history run_history_check(const std::string& path)
{
    group_rec rec;
    int status = -1;
    history_differences found;
    screen_text screen = capture([&] { status = check_history(rec, path, true, &found); });
    return {status, screen.out, screen.err, found};
}
