#include "io/line_cut.h"

#include <cstring>

void line_cut_take_run(line_cut& cut, std::string& kept, const char* bytes, std::size_t size)
{
    if (!cut.keeping || size == 0)
        return;
    const void* nul = std::memchr(bytes, '\0', size);
    std::size_t text = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : size;
    std::size_t room = kept.size() < cut.limit ? cut.limit - kept.size() : 0;
    kept.append(bytes, text < room ? text : room);
    // The cut stops keeping at a NUL or at a byte past the bound; a run that ends right at the
    // bound leaves it keeping, as the line may end there (what then ends the line decides).
    if (nul || text > room)
        cut.keeping = false;
}

bool line_cut_take(line_cut& cut, std::string& kept, char c)
{
    line_cut_take_run(cut, kept, &c, 1);
    return cut.keeping;
}

void line_cut_end_crlf(const line_cut& cut, std::string& kept)
{
    if (cut.keeping && !kept.empty() && kept.back() == '\r')
        kept.pop_back();
}
