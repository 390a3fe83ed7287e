#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/commands.h"
#include "io/decimal.h"
#include "io/formatted.h"
#include "io/report.h"
#include "io/shown.h"
#include "spool/fs.h"
#include "spool/tally.h"
#include "spool/walk.h"

namespace {

// What a line of the active file says of its group, and whether the pointer file lists it.
struct active_mark {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint64_t line = 0;
    bool in_pointer = false;
};

// The groups of the active file by name, each as its first line gives it, and their names in
// the file's order (the map's nodes stay where they are, so the names can be pointed at).
using mark_map = std::unordered_map<std::string, active_mark>;
mark_map marks;
std::vector<mark_map::value_type*> order;
bool differs = false;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A line as read: its first line_limit bytes, without the line end.
struct active_text {
    std::string bytes;
    bool too_long = false;
    bool has_nul = false;
};

// Reads the next line of `in`, keeping memory bounded whatever the file holds. Returns false at
// the end of the file with nothing read, or on a read error (then std::ferror(in) is set).
bool read_active_line(std::FILE* in, active_text& text)
{
    text.bytes.clear();
    text.too_long = false;
    text.has_nul = false;
    bool any = false;
    int c;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        if (c == '\0')
            text.has_nul = true;
        if (text.bytes.size() < line_limit)
            text.bytes.push_back(static_cast<char>(c));
        else
            text.too_long = true;
    }
    return any && !std::ferror(in);
}

// A high or low mark: decimal digits, as many as the field has, leading zeros and all. Returns
// the reason when it is none, or beyond what 64 bits hold (no server writes such a mark).
const char* read_mark(const std::string& field, std::uint64_t& mark, const char* not_number,
                      const char* out_of_range)
{
    decimal_value read = read_decimal(field, {});
    mark = read.magnitude;
    if (read.status == decimal_status::out_of_range)
        return out_of_range;
    return read.status == decimal_status::number ? nullptr : not_number;
}

// Takes one line of the active file: the group's name, its high and low marks and its flags,
// separated by blanks or tabs. Returns why it cannot be read, or null.
const char* take_line(const active_text& text, std::uint64_t number)
{
    if (text.has_nul)
        return "holds a NUL byte";
    if (text.too_long) {
        static const std::string too_long = "longer than " + std::to_string(line_limit) + " bytes";
        return too_long.c_str();
    }
    std::string fields[4];
    std::size_t count = 0;
    std::size_t at = 0, size = text.bytes.size();
    for (;;) {
        while (at < size && is_blank(text.bytes[at]))
            ++at;
        if (at == size)
            break;
        std::size_t start = at;
        while (at < size && !is_blank(text.bytes[at]))
            ++at;
        if (count == 4)
            return "more than four fields";
        fields[count++].assign(text.bytes, start, at - start);
    }
    static const char* const missing[] = {"empty", "no high mark", "no low mark", "no flags"};
    if (count < 4)
        return missing[count];
    active_mark mark;
    mark.line = number;
    if (const char* why = read_mark(fields[1], mark.high, "high mark is not a number",
                                    "high mark out of range"))
        return why;
    if (const char* why =
            read_mark(fields[2], mark.low, "low mark is not a number", "low mark out of range"))
        return why;
    auto [found, added] = marks.try_emplace(fields[0], mark);
    if (added) {
        order.push_back(&*found);
    } else {
        differs = true;
        write_formatted(stdout, "%s: twice in the active file: lines %" PRIu64 " and %" PRIu64 "\n",
                        shown_name(fields[0].c_str()), found->second.line, number);
    }
    return nullptr;
}

// The group visitor: the group's tally, as "a" makes it, against its line.
void check_group(group_rec& rec)
{
    tally_group(rec);
    auto found = marks.find(rec.name);
    if (found == marks.end()) {
        differs = true;
        write_formatted(stdout, "%s: not in the active file\n", shown_name(rec.name.c_str()));
        return;
    }
    active_mark& mark = found->second;
    mark.in_pointer = true;
    if (rec.arts == 0)
        return;
    if (rec.last > mark.high) {
        differs = true;
        write_formatted(stdout,
                        "%s: articles above the high mark: high mark %" PRIu64
                        ", highest article %" PRIu32 "\n",
                        shown_name(rec.name.c_str()), mark.high, rec.last);
    }
    // A low mark below the lowest article is what expiry leaves: no difference.
    if (mark.low > rec.first) {
        differs = true;
        write_formatted(stdout,
                        "%s: low mark above the lowest article: low mark %" PRIu64
                        ", lowest article %" PRIu32 "\n",
                        shown_name(rec.name.c_str()), mark.low, rec.first);
    }
}

} // namespace

namespace {

// Reads the active file, then walks the spool against it.
int compare(group_rec& rec, const std::string& path)
{
    unsigned long reports_before = reports_made();
    marks.clear();
    order.clear();
    differs = false;
    file_ptr in = fs_open_read(path);
    if (!in) {
        report_path("Can't open ", path);
        return 2;
    }
    active_text text;
    std::uint64_t number = 0;
    while (read_active_line(in.get(), text)) {
        ++number;
        if (const char* why = take_line(text, number)) {
            differs = true;
            write_formatted(stdout, "line %" PRIu64 ": cannot be read: %s\n", number, why);
        }
    }
    if (std::ferror(in.get())) {
        report_path("Can't read ", path);
        return 2;
    }
    in.reset();

    rec.fetch = walk_fetch::names;
    walk_groups(rec, check_group);
    for (const mark_map::value_type* group : order) {
        if (group->second.in_pointer)
            continue;
        differs = true;
        write_formatted(stdout, "%s: not in the pointer file: line %" PRIu64 "\n",
                        shown_name(group->first.c_str()), group->second.line);
    }
    if (reports_made() != reports_before)
        return 2;
    return differs ? 1 : 0;
}

} // namespace

int check_active(group_rec& rec, const std::string& path)
{
    // A pointer file that fails the walk is trouble, not a difference.
    int fatal_status = set_fatal_status(2);
    int status = compare(rec, path);
    set_fatal_status(fatal_status);
    return status;
}
