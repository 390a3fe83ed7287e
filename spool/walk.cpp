#include "spool/walk.h"

#include <cstring>

#include "io/report.h"
#include "spool/listing.h"
#include "spool/fs.h"
#include "spool/paths.h"

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

void split_pointer_line(const char* line, std::size_t length, std::string& name,
                        std::string& path)
{
    if (const void* nul = std::memchr(line, '\0', length))
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
    std::size_t at = 0;
    while (at < length && !is_space(line[at]))
        ++at;
    name.assign(line, at);
    if (at < length)
        ++at; // the one separator
    std::size_t start = at;
    while (at < length && !is_space(line[at]))
        ++at;
    path.assign(line + start, at - start);
}

std::uint32_t article_number(const char* name)
{
    const char* p = name;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::uint32_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        n = n * 10u + static_cast<std::uint32_t>(*p - '0');
    return negative ? 0u - n : n;
}

void walk_groups(group_rec& rec, group_visitor visit)
{
    file_ptr in = fs_open_read(paths.pointer);
    if (!in)
        fatal("Can't open pointer file.");
    std::string line;
    while (fs_read_line(in.get(), line)) {
        split_pointer_line(line.data(), line.size(), rec.name, rec.path);
        visit(rec);
    }
    // A read that fails part-way must not pass for the end of the list: what the command
    // built from it would look complete and miss groups.
    if (std::ferror(in.get()))
        fatal("Can't read pointer file.");
}

void walk_articles(group_rec& rec, article_visitor visit)
{
    list_serial(rec.path, visit, rec);
}
