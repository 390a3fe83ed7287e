#include "io/line_cut.h"

bool line_cut_take(line_cut& cut, std::string& kept, char c)
{
    if (c == '\0' || kept.size() >= cut.limit)
        cut.keeping = false;
    if (cut.keeping)
        kept.push_back(c);
    return cut.keeping;
}

void line_cut_end_crlf(const line_cut& cut, std::string& kept)
{
    if (cut.keeping && !kept.empty() && kept.back() == '\r')
        kept.pop_back();
}
