// The part of the console that both hosts share: a line read byte by byte.
#include "io/term.h"

#include "io/line_cut.h"

line_read term_line_of_bytes(int (*next_byte)(), std::string& line, std::size_t limit, bool crlf)
{
    int c = next_byte();
    if (c < 0)
        return c == -1 ? line_read::ended : line_read::failed;
    std::string kept;
    line_cut cut{.limit = limit};
    for (; c >= 0 && c != '\n'; c = next_byte())
        line_cut_take(cut, kept, static_cast<char>(c));
    if (c == -2)
        return line_read::failed;
    if (crlf)
        line_cut_end_crlf(cut, kept);
    line.swap(kept);
    return line_read::got;
}
