#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "commands/prom.h"
#include "io/alloc.h"
#include "io/decimal.h"
#include "io/formatted.h"
#include "io/report.h"
#include "io/shown.h"
#include "spool/fs.h"
#include "spool/tally.h"
#include "spool/walk.h"

namespace {

// What check keeps of a line of the active file that can be read, 40 bytes whatever the line
// holds: its group's name as a 128-bit keyed hash (two names are taken for one only when their
// hashes are equal, which for names that differ happens with a chance of 2^-128 a pair, and
// cannot be aimed at without the key, new each run), its marks, its line number and what the
// walk found. The names themselves are read again from the file where a line must print one.
struct active_mark {
    std::uint64_t hash[2] = {0, 0};
    std::uint64_t high = 0; // for a line whose group came before: that first line's number
    std::uint64_t low = 0;
    std::uint32_t line = 0;
    bool twice = false;      // its group had a line before it: not compared
    bool in_pointer = false; // the pointer file lists its group
};

// The lines that can be read, in one flat table: by line number while the file is read and
// printed from, by hash while the walk looks its groups up.
active_mark* marks = nullptr;
std::size_t mark_count = 0;
std::size_t mark_room = 0;
// The differences found, and whether each is printed as it is found.
active_differences found_kinds;
bool print = true;
std::uint64_t line_count = 0; // of the active file, those that cannot be read too

// The key of the hash, new each run: the clock and the place of the stack.
std::uint64_t hash_key[2];

std::uint64_t rotate(std::uint64_t x, int b)
{
    return x << b | x >> (64 - b);
}

void sip_round(std::uint64_t v[4])
{
    v[0] += v[1];
    v[1] = rotate(v[1], 13);
    v[1] ^= v[0];
    v[0] = rotate(v[0], 32);
    v[2] += v[3];
    v[3] = rotate(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = rotate(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = rotate(v[1], 17);
    v[1] ^= v[2];
    v[2] = rotate(v[2], 32);
}

// SipHash-2-4 with its 128-bit output, of `name` under hash_key.
void hash_name(std::string_view name, std::uint64_t out[2])
{
    std::uint64_t v[4] = {hash_key[0] ^ 0x736f6d6570736575u,
                          hash_key[1] ^ 0x646f72616e646f6du ^ 0xee,
                          hash_key[0] ^ 0x6c7967656e657261u, hash_key[1] ^ 0x7465646279746573u};
    auto bytes = reinterpret_cast<const unsigned char*>(name.data());
    std::size_t size = name.size(), at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t m = 0;
        for (int i = 7; i >= 0; --i)
            m = m << 8 | bytes[at + static_cast<std::size_t>(i)];
        v[3] ^= m;
        sip_round(v);
        sip_round(v);
        v[0] ^= m;
    }
    std::uint64_t m = static_cast<std::uint64_t>(size) << 56;
    for (std::size_t i = 0; at + i < size; ++i)
        m |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    v[3] ^= m;
    sip_round(v);
    sip_round(v);
    v[0] ^= m;
    v[2] ^= 0xee;
    for (int i = 0; i < 4; ++i)
        sip_round(v);
    out[0] = v[0] ^ v[1] ^ v[2] ^ v[3];
    v[1] ^= 0xdd;
    for (int i = 0; i < 4; ++i)
        sip_round(v);
    out[1] = v[0] ^ v[1] ^ v[2] ^ v[3];
}

void new_hash_key()
{
    auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    auto place = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now));
    hash_key[0] = now * 0x9e3779b97f4a7c15u ^ place;
    hash_key[1] = rotate(place, 29) * 0xbf58476d1ce4e5b9u ^ rotate(now, 17);
}

bool by_line(const active_mark& a, const active_mark& b)
{
    return a.line < b.line;
}

bool by_hash(const active_mark& a, const active_mark& b)
{
    if (a.hash[0] != b.hash[0])
        return a.hash[0] < b.hash[0];
    if (a.hash[1] != b.hash[1])
        return a.hash[1] < b.hash[1];
    return a.line < b.line;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A line as read: its first line_limit bytes, without the line end, in a block of the run's
// own.
struct active_text {
    char bytes[line_limit + 1]; // room for a terminator after a name (name_text)
    std::size_t size = 0;
    bool too_long = false;
    bool has_nul = false;
};
active_text* text = nullptr;

// The active file being read, a block at a time.
struct active_reader {
    std::FILE* in = nullptr;
    std::size_t at = 0;  // the next byte of `block` to read
    std::size_t end = 0; // the bytes in `block`
    char block[16 * 1024];
};
active_reader* reader = nullptr;

void start_reading(std::FILE* in)
{
    std::rewind(in);
    reader->in = in;
    reader->at = 0;
    reader->end = 0;
}

// Reads the next line into `text`, keeping memory bounded whatever the file holds. Returns false
// at the end of the file with nothing read, or on a read error (then std::ferror is set).
bool read_active_line()
{
    text->size = 0;
    text->too_long = false;
    text->has_nul = false;
    bool any = false;
    for (;;) {
        if (reader->at == reader->end) {
            reader->at = 0;
            reader->end = std::fread(reader->block, 1, sizeof reader->block, reader->in);
            if (reader->end == 0)
                return any && !std::ferror(reader->in);
        }
        any = true;
        const char* from = reader->block + reader->at;
        std::size_t left = reader->end - reader->at;
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', left));
        std::size_t run = lf ? static_cast<std::size_t>(lf - from) : left;
        if (std::memchr(from, '\0', run))
            text->has_nul = true;
        std::size_t room = line_limit - text->size;
        std::memcpy(text->bytes + text->size, from, run < room ? run : room);
        if (run > room)
            text->too_long = true;
        text->size += run < room ? run : room;
        reader->at += run;
        if (lf) {
            ++reader->at;
            return true;
        }
    }
}

// A high or low mark: decimal digits, as many as the field has, leading zeros and all. Returns
// the reason when it is none, or beyond what 64 bits hold (no server writes such a mark).
const char* read_mark(std::string_view field, std::uint64_t& mark, const char* not_number,
                      const char* out_of_range)
{
    decimal_value read = read_decimal(field, {});
    mark = read.magnitude;
    if (read.status == decimal_status::out_of_range)
        return out_of_range;
    return read.status == decimal_status::number ? nullptr : not_number;
}

// Takes the line in `text`: the group's name, its high and low marks and its flags, separated by
// blanks or tabs. Returns why it cannot be read, or null with the name in `name` and the marks
// in `mark`.
const char* take_line(std::string_view& name, active_mark& mark)
{
    if (text->has_nul)
        return "holds a NUL byte";
    if (text->too_long) {
        static char too_long[64];
        std::snprintf(too_long, sizeof too_long, "longer than %zu bytes", line_limit);
        return too_long;
    }
    std::string_view fields[4];
    std::size_t count = 0;
    std::size_t at = 0, size = text->size;
    for (;;) {
        while (at < size && is_blank(text->bytes[at]))
            ++at;
        if (at == size)
            break;
        std::size_t start = at;
        while (at < size && !is_blank(text->bytes[at]))
            ++at;
        if (count == 4)
            return "more than four fields";
        fields[count++] = std::string_view(text->bytes + start, at - start);
    }
    static const char* const missing[] = {"empty", "no high mark", "no low mark", "no flags"};
    if (count < 4)
        return missing[count];
    if (const char* why =
            read_mark(fields[1], mark.high, "high mark is not a number", "high mark out of range"))
        return why;
    if (const char* why =
            read_mark(fields[2], mark.low, "low mark is not a number", "low mark out of range"))
        return why;
    name = fields[0];
    return nullptr;
}

// Keeps `mark` at the end of the table. Returns false, with errno set, when there is no room.
bool keep_mark(const active_mark& mark)
{
    if (mark_count == mark_room) {
        std::size_t room = mark_room < 1024 ? 1024 : mark_room + mark_room / 4;
        void* more = room > SIZE_MAX / sizeof(active_mark)
                         ? nullptr
                         : std::realloc(marks, room * sizeof(active_mark));
        if (!more) {
            errno = ENOMEM;
            return false;
        }
        marks = static_cast<active_mark*>(more);
        mark_room = room;
    }
    marks[mark_count++] = mark;
    return true;
}

void drop_marks()
{
    std::free(marks);
    marks = nullptr;
    mark_count = 0;
    mark_room = 0;
}

// Counts the lines of the file (the last one without a line end too), so that the table is made
// at once as large as it needs to be, not a quarter larger than it grew to.
bool count_lines(std::FILE* in, std::size_t& lines)
{
    start_reading(in);
    lines = 0;
    bool open_line = false;
    std::size_t n;
    while ((n = std::fread(reader->block, 1, sizeof reader->block, in)) > 0) {
        const char* end = reader->block + n;
        for (const char* at = reader->block; (at = static_cast<const char*>(std::memchr(
                                                  at, '\n', static_cast<std::size_t>(end - at))));
             ++at)
            ++lines;
        open_line = end[-1] != '\n';
    }
    lines += open_line;
    return !std::ferror(in);
}

// The first pass: every line that can be read, into the table, in the file's order.
int read_marks(std::FILE* in, const std::string& path)
{
    std::size_t lines = 0;
    if (!count_lines(in, lines)) {
        report_path("Can't read ", path);
        return 2;
    }
    line_count = lines;
    if (lines > UINT32_MAX) {
        errno = EFBIG;
        report_path("Can't read ", path);
        return 2;
    }
    if (lines > 0) {
        marks = static_cast<active_mark*>(std::malloc(lines * sizeof(active_mark)));
        if (!marks) {
            errno = ENOMEM;
            report_path("Can't read ", path);
            return 2;
        }
        mark_room = lines;
    }
    start_reading(in);
    std::uint32_t number = 0;
    while (read_active_line()) {
        if (number == UINT32_MAX) {
            errno = EFBIG;
            report_path("Can't read ", path);
            return 2;
        }
        ++number;
        std::string_view name;
        active_mark mark;
        if (take_line(name, mark))
            continue;
        mark.line = number;
        hash_name(name, mark.hash);
        if (!keep_mark(mark)) {
            report_path("Can't read ", path);
            return 2;
        }
    }
    if (std::ferror(in)) {
        report_path("Can't read ", path);
        return 2;
    }
    return 0;
}

// Marks each line whose group had a line before it, with that first line's number.
void find_twice()
{
    std::sort(marks, marks + mark_count, by_hash);
    for (std::size_t i = 1; i < mark_count; ++i) {
        const active_mark& first = marks[i - 1];
        active_mark& mark = marks[i];
        if (mark.hash[0] != first.hash[0] || mark.hash[1] != first.hash[1])
            continue;
        mark.twice = true;
        mark.high = first.twice ? first.high : first.line;
    }
    std::sort(marks, marks + mark_count, by_line);
}

// A pass over the file again, from its start, with the table in line order: calls `line` for
// each line, with its name and its mark when it can be read. Returns 0, or 2 when a read
// failed or the file no longer holds what the first pass read (reported).
int read_again(std::FILE* in, const std::string& path,
               void (*line)(std::uint32_t number, const char* why, std::string_view name,
                            const active_mark* mark))
{
    start_reading(in);
    std::size_t next = 0;
    std::uint32_t number = 0;
    while (read_active_line()) {
        ++number;
        std::string_view name;
        active_mark read;
        const char* why = take_line(name, read);
        const active_mark* mark = nullptr;
        if (!why) {
            std::uint64_t hash[2];
            hash_name(name, hash);
            if (next == mark_count || marks[next].line != number ||
                marks[next].hash[0] != hash[0] || marks[next].hash[1] != hash[1]) {
                errno = errno_changed;
                report_path("Can't read ", path);
                return 2;
            }
            mark = &marks[next++];
        }
        line(number, why, name, mark);
    }
    if (std::ferror(in)) {
        report_path("Can't read ", path);
        return 2;
    }
    if (next != mark_count) {
        errno = errno_changed;
        report_path("Can't read ", path);
        return 2;
    }
    return 0;
}

// The name of the line just read, as a C string: its terminator goes where its first blank was.
const char* name_text(std::string_view name)
{
    char* at = text->bytes + (name.data() - text->bytes);
    at[name.size()] = '\0';
    return at;
}

// The lines about the file itself, in its order: those that cannot be read, and the second
// lines of a group.
void print_file_line(std::uint32_t number, const char* why, std::string_view name,
                     const active_mark* mark)
{
    if (why) {
        ++found_kinds.unreadable;
        if (print)
            write_formatted(stdout, "line %" PRIu32 ": cannot be read: %s\n", number, why);
    } else if (mark->twice) {
        ++found_kinds.twice;
        if (print)
            write_formatted(stdout,
                            "%s: twice in the active file: lines %" PRIu64 " and %" PRIu32 "\n",
                            shown_name(name_text(name)), mark->high, number);
    }
}

// The lines of the file whose group the pointer file lacks.
void print_unlisted_line(std::uint32_t number, const char*, std::string_view name,
                         const active_mark* mark)
{
    if (!mark || mark->twice || mark->in_pointer)
        return;
    ++found_kinds.not_in_pointer;
    if (print)
        write_formatted(stdout, "%s: not in the pointer file: line %" PRIu32 "\n",
                        shown_name(name_text(name)), number);
}

// The line of the group named `name`, the first one, or null.
active_mark* find_mark(const std::string& name)
{
    active_mark key;
    hash_name(name, key.hash);
    active_mark* found = std::lower_bound(marks, marks + mark_count, key, by_hash);
    if (found == marks + mark_count || found->hash[0] != key.hash[0] ||
        found->hash[1] != key.hash[1])
        return nullptr;
    return found;
}

// A file named by an article number: decimal digits and nothing else, spelling 1 to 4294967295.
// Any other file in a group's directory is no article to compare, whatever "s" and "a" make of it.
void check_article(const art_entry& entry, group_rec& rec)
{
    decimal_value n = read_decimal(entry.name, {.limit = UINT32_MAX});
    if (n.status != decimal_status::number || n.magnitude == 0)
        return;
    count_article(entry, rec);
}

// The group visitor: the group's articles against its line.
void check_group(group_rec& rec)
{
    rec.size = 0;
    rec.arts = 0;
    rec.first = 0;
    rec.last = 0;
    walk_articles(rec, check_article);
    active_mark* mark = find_mark(rec.name);
    if (!mark) {
        ++found_kinds.not_in_active;
        if (print)
            write_formatted(stdout, "%s: not in the active file\n", shown_name(rec.name.c_str()));
        return;
    }
    mark->in_pointer = true;
    if (rec.arts == 0)
        return;
    if (rec.last > mark->high) {
        ++found_kinds.above_high;
        if (print)
            write_formatted(stdout,
                            "%s: articles above the high mark: high mark %" PRIu64
                            ", highest article %" PRIu32 "\n",
                            shown_name(rec.name.c_str()), mark->high, rec.last);
    }
    // A low mark below the lowest article is what expiry leaves: no difference.
    if (mark->low > rec.first) {
        ++found_kinds.low_above_lowest;
        if (print)
            write_formatted(stdout,
                            "%s: low mark above the lowest article: low mark %" PRIu64
                            ", lowest article %" PRIu32 "\n",
                            shown_name(rec.name.c_str()), mark->low, rec.first);
    }
}

// Reads the active file, then walks the spool against it. The file is read three times: once
// into the table, once for the lines about itself, and once, after the walk, for the lines
// whose group the pointer file lacks.
int compare(group_rec& rec, const std::string& path)
{
    unsigned long reports_before = reports_made();
    new_hash_key();
    file_ptr in = fs_open_read(path);
    if (!in) {
        report_path("Can't open ", path);
        return 2;
    }
    // The line and the block it is read in are check's alone: taken for its run, not kept by
    // the program from its start.
    text = alloc_new<active_text>();
    reader = alloc_new<active_reader>();
    if (!text || !reader) {
        errno = ENOMEM;
        report_path("Can't read ", path);
        return 2;
    }
    if (int status = read_marks(in.get(), path))
        return status;
    find_twice();
    if (int status = read_again(in.get(), path, print_file_line))
        return status;

    std::sort(marks, marks + mark_count, by_hash);
    rec.fetch = walk_fetch::names;
    walk_groups(rec, check_group);
    std::sort(marks, marks + mark_count, by_line);
    if (int status = read_again(in.get(), path, print_unlisted_line))
        return status;
    if (reports_made() != reports_before)
        return 2;
    const active_differences& f = found_kinds;
    bool any = f.unreadable + f.twice + f.not_in_active + f.not_in_pointer + f.above_high +
                   f.low_above_lowest !=
               0;
    return any ? 1 : 0;
}

} // namespace

int check_active(group_rec& rec, const std::string& path, bool print_each,
                 active_differences* differences, std::uint64_t* lines)
{
    // A pointer file that fails the walk is trouble, not a difference.
    int fatal_status = set_fatal_status(2);
    found_kinds = active_differences{};
    print = print_each;
    line_count = 0;
    int status = compare(rec, path);
    if (differences)
        *differences = found_kinds;
    if (lines)
        *lines = line_count;
    drop_marks();
    alloc_delete(text);
    alloc_delete(reader);
    text = nullptr;
    reader = nullptr;
    set_fatal_status(fatal_status);
    return status;
}

int check_active_prometheus(group_rec& rec, const std::string& path)
{
    auto start = std::chrono::steady_clock::now();
    active_differences f;
    std::uint64_t lines = 0;
    int status = check_active(rec, path, false, &f, &lines);
    std::chrono::duration<double> walk = std::chrono::steady_clock::now() - start;
    // Figures that are not to be trusted whole are no metrics: nothing is printed.
    if (status == 2)
        return status;
    const prom_count kinds[] = {
        {"unreadable", f.unreadable},       {"twice", f.twice},
        {"not_in_active", f.not_in_active}, {"not_in_pointer", f.not_in_pointer},
        {"above_high", f.above_high},       {"low_above_lowest", f.low_above_lowest},
    };
    prom_text text;
    prom_counts(text, "spindrel_active_differences",
                "Differences between the active file and the spool, by kind.", kinds,
                std::size(kinds));
    prom_family(text, "spindrel_active_lines", "Lines of the active file.");
    prom_sample(text, "spindrel_active_lines", "", 0, lines);
    prom_walk_seconds(text, "check", walk.count());
    return prom_print(text) ? status : 2;
}
