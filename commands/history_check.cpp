// history --check: a history file in the layout "h" writes, against what "h" would write now. The
// file is read whole first, each line kept as its article and its identifier; the walk then
// meets each article, as "h" does, and settles its line. Memory: the lines' own bytes and a fixed
// cost for each (an art record and its slots in two indexes), nothing per article of the walk
// that has its line, and the same as a line for each article that HISTORY lacks.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "commands/commands.h"
#include "commands/history.h"
#include "commands/prom.h"
#include "commands/text_store.h"
#include "io/formatted.h"
#include "io/report.h"
#include "io/shown.h"
#include "spool/fs.h"
#include "spool/walk.h"

namespace {

// Where one article of the comparison stands.
enum class art_state : unsigned char {
    waiting, // a line of HISTORY whose article the walk has not met: gone, if it never does
    met,     // the walk met its article: `file` is the article's, `id` what it carries now
    unread,  // the walk met its article but could not read it (reported): nothing more is said
    extra,   // an article of the walk that HISTORY lacks (reported when met)
    twice,   // a line of an article that an earlier line has (reported when read)
};

// One line of HISTORY, or one article that HISTORY lacks. Its texts lie in the arena, each with
// a NUL after it, so that they print as they are.
struct hist_art {
    const char* key = nullptr;   // "group/name"
    const char* id = nullptr;    // the identifier: the line's, and once met the article's now
    std::uint64_t line = 0;      // its line of HISTORY, 0 for an extra
    file_id file;                // the file met, once met
    std::uint32_t next_same = 0; // the next article met with the same identifier now, + 1
    std::uint32_t key_size = 0;
    std::uint32_t id_size = 0;
    art_state state = art_state::waiting;
};
// The fixed cost of a line that README states.
static_assert(sizeof(hist_art) == 56);

// The records, in blocks that never move (no copy of them all as they grow).
constexpr std::size_t arts_per_block = 4096;

// A slot of an index: a record's number + 1 (0 for a free slot), and the low 32 bits of the hash
// of its text, which place it and tell most other texts apart without a look at the record: an
// index grows, and a text is looked up, without a visit to the records scattered in memory.
struct art_slot {
    std::uint32_t number;
    std::uint32_t hash;
};

// An open-addressed index of records by a text of theirs.
struct art_index {
    art_slot* slots = nullptr;
    std::size_t mask = 0;
    std::size_t used = 0;
};

// The whole comparison: the visitor reaches it through here, as the walk hands it the record of
// the group only.
struct hist_check {
    hist_art** blocks = nullptr;
    std::size_t block_room = 0;
    std::size_t count = 0;        // records
    std::size_t lines = 0;        // of them the lines of HISTORY, the first ones
    std::uint64_t lines_read = 0; // lines of HISTORY, those that cannot be read too
    text_arena texts;
    art_index by_key;
    art_index by_id;              // the articles met, by the identifier they carry now
    std::uint64_t group_hash = 0; // of the name of the group walked now
    bool print = true;
    bool lacked_memory = false; // reported once
    history_differences found;
};

hist_check state;

hist_art& art_at(std::size_t n)
{
    return state.blocks[n / arts_per_block][n % arts_per_block];
}

// The hash of the key group/name from the hashes of its two parts, so that the walk hashes a
// group's name once for all its articles.
std::uint64_t key_hash(std::uint64_t group, std::uint64_t name)
{
    std::uint64_t h = (group ^ (name * 0x9e3779b97f4a7c15u)) * 0xff51afd7ed558ccdu;
    return h ^ (h >> 32);
}

// Notes that memory lacked: reported once, and the comparison is then not whole.
void lacked_memory()
{
    if (state.lacked_memory)
        return;
    state.lacked_memory = true;
    errno = ENOMEM;
    report("Can't keep the history's lines and articles");
}

// A copy of `size` bytes with a NUL after it, in the arena; null when there is no room.
const char* arena_copy(const char* bytes, std::size_t size)
{
    char* at = arena_take(state.texts, size + 1);
    if (!at)
        return nullptr;
    std::memcpy(at, bytes, size);
    at[size] = '\0';
    return at;
}

// A new record at the end, its number in `n`; false when there is no memory for it.
bool art_add(std::size_t& n)
{
    if (state.count >= UINT32_MAX - 1)
        return false;
    if (state.count % arts_per_block == 0) {
        std::size_t block = state.count / arts_per_block;
        if (block == state.block_room) {
            std::size_t room = state.block_room == 0 ? 16 : state.block_room * 2;
            void* grown = std::realloc(state.blocks, room * sizeof(hist_art*));
            if (!grown)
                return false;
            state.blocks = static_cast<hist_art**>(grown);
            state.block_room = room;
        }
        auto* arts = static_cast<hist_art*>(std::malloc(arts_per_block * sizeof(hist_art)));
        if (!arts)
            return false;
        state.blocks[block] = arts;
    }
    n = state.count++;
    art_at(n) = hist_art{};
    return true;
}

// The index's slots grown to keep it at most about two thirds full, once one more is to go in.
bool index_room(art_index& index)
{
    if (index.slots && (index.used + 1) * 3 <= (index.mask + 1) * 2)
        return true;
    std::size_t size = index.slots ? (index.mask + 1) * 2 : 1024;
    auto* slots = static_cast<art_slot*>(std::calloc(size, sizeof(art_slot)));
    if (!slots)
        return false;
    for (std::size_t i = 0; index.slots && i <= index.mask; ++i) {
        if (index.slots[i].number == 0)
            continue;
        std::size_t at = index.slots[i].hash & (size - 1);
        while (slots[at].number != 0)
            at = (at + 1) & (size - 1);
        slots[at] = index.slots[i];
    }
    std::free(index.slots);
    index.slots = slots;
    index.mask = size - 1;
    return true;
}

// The number of the record of the article `group`/`name`, plus one, or 0 when there is none.
// The walk's names come in two pieces; a line's key is the same bytes with the "/" between them.
std::size_t find_key(std::uint64_t hash, const char* group, std::size_t group_size,
                     const char* name, std::size_t name_size)
{
    if (!state.by_key.slots)
        return 0;
    std::size_t size = group_size + 1 + name_size;
    auto low = static_cast<std::uint32_t>(hash);
    for (std::size_t at = low & state.by_key.mask;; at = (at + 1) & state.by_key.mask) {
        art_slot slot = state.by_key.slots[at];
        if (slot.number == 0)
            return 0;
        if (slot.hash != low)
            continue;
        const hist_art& art = art_at(slot.number - 1);
        if (art.key_size == size && std::memcmp(art.key, group, group_size) == 0 &&
            art.key[group_size] == '/' &&
            std::memcmp(art.key + group_size + 1, name, name_size) == 0)
            return slot.number;
    }
}

// Puts record `n` into `index` at `hash` (room made beforehand).
void index_put(art_index& index, std::uint64_t hash, std::size_t n)
{
    auto low = static_cast<std::uint32_t>(hash);
    std::size_t at = low & index.mask;
    while (index.slots[at].number != 0)
        at = (at + 1) & index.mask;
    index.slots[at] = {static_cast<std::uint32_t>(n + 1), low};
    ++index.used;
}

// The first record met whose identifier now is `id`, or null; the others follow it by next_same.
hist_art* find_id(std::uint64_t hash, const char* id, std::size_t size)
{
    if (!state.by_id.slots)
        return nullptr;
    auto low = static_cast<std::uint32_t>(hash);
    for (std::size_t at = low & state.by_id.mask;; at = (at + 1) & state.by_id.mask) {
        art_slot slot = state.by_id.slots[at];
        if (slot.number == 0)
            return nullptr;
        if (slot.hash != low)
            continue;
        hist_art& art = art_at(slot.number - 1);
        if (art.id_size == size && std::memcmp(art.id, id, size) == 0)
            return &art;
    }
}

void print_shown(const char* text)
{
    std::fputs(shown_name(text), stdout);
}

// --- reading HISTORY ----------------------------------------------------------------------------

// HISTORY read a block at a time; each line into `text`, at most line_limit bytes of it.
struct history_reader {
    std::FILE* in = nullptr;
    char* block = nullptr;
    std::size_t at = 0, end = 0;
    char* text = nullptr;
    std::size_t size = 0;
    bool too_long = false;
};
constexpr std::size_t history_block = 64 * 1024;

// Reads the next line, without its line end. False at the end of the file with nothing read, or
// on a read error (std::ferror then tells).
bool read_history_line(history_reader& r)
{
    r.size = 0;
    r.too_long = false;
    bool any = false;
    for (;;) {
        if (r.at == r.end) {
            r.at = 0;
            r.end = std::fread(r.block, 1, history_block, r.in);
            if (r.end == 0)
                return any && !std::ferror(r.in);
        }
        any = true;
        const char* from = r.block + r.at;
        std::size_t left = r.end - r.at;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', left));
        std::size_t run = lf ? static_cast<std::size_t>(lf - from) : left;
        std::size_t keep = run < line_limit - r.size ? run : line_limit - r.size;
        std::memcpy(r.text + r.size, from, keep);
        r.size += keep;
        if (keep < run)
            r.too_long = true;
        r.at += run;
        if (lf) {
            ++r.at;
            return true;
        }
    }
}

bool all_digits(const char* from, const char* to)
{
    for (; from < to; ++from)
        if (*from < '0' || *from > '9')
            return false;
    return true;
}

// A field of the line: from `at` to the next blank, or to `end`.
const char* field_end(const char* at, const char* end)
{
    const void* blank = std::memchr(at, ' ', static_cast<std::size_t>(end - at));
    return blank ? static_cast<const char*>(blank) : end;
}

// Takes one line of HISTORY as "h" writes it: the identifier, the date, the time and
// group/name, separated by single blanks. Returns why it cannot be read, or null with the
// article's key and the identifier set.
const char* parse_line(const history_reader& r, const char*& key, std::size_t& key_size,
                       const char*& id, std::size_t& id_size)
{
    if (r.too_long) {
        static const std::string too_long = "longer than " + std::to_string(line_limit) + " bytes";
        return too_long.c_str();
    }
    std::size_t size = r.size;
    // A file written on Windows ends its lines in CR LF; no line of "h" holds a CR otherwise.
    if (size > 0 && r.text[size - 1] == '\r')
        --size;
    if (size == 0)
        return "empty";
    // Identifiers and group names may hold control bytes, but no line of "h" holds these.
    if (std::memchr(r.text, '\0', size))
        return "holds a NUL byte";
    for (std::size_t i = 0; i < size; ++i)
        if (r.text[i] == '\t' || r.text[i] == '\v' || r.text[i] == '\f' || r.text[i] == '\r')
            return "holds whitespace other than a blank";
    const char* at = r.text;
    const char* end = r.text + size;
    const char* id_end = field_end(at, end);
    if (*at != '<')
        return "no identifier";
    id = at;
    id_size = static_cast<std::size_t>(id_end - at);
    if (id_end == end)
        return "no date";
    at = id_end + 1;
    const char* date_end = field_end(at, end);
    if (date_end == at)
        return "no date";
    // Years since 1900, at least two digits and a sign when negative, then month and day.
    const char* digits = *at == '-' ? at + 1 : at;
    if (date_end - digits < 6 || !all_digits(digits, date_end))
        return "date is not a number";
    if (date_end == end)
        return "no time";
    at = date_end + 1;
    const char* time_end = field_end(at, end);
    if (time_end == at)
        return "no time";
    if (time_end - at != 6 || !all_digits(at, time_end))
        return "time is not a number";
    if (time_end == end || time_end + 1 == end)
        return "no article";
    // The article runs to the line's end (a file name may hold blanks); its name has no "/".
    at = time_end + 1;
    const char* slash = nullptr;
    for (const char* p = at; p < end; ++p)
        if (*p == '/')
            slash = p;
    if (!slash || slash + 1 == end)
        return "article is not group/name";
    key = at;
    key_size = static_cast<std::size_t>(end - at);
    return nullptr;
}

// A line of HISTORY read and not yet settled against the lines before it. Lines are settled a
// few at a time, so that the index's slot of each is on its way to the cache while the next
// ones are read.
struct read_line {
    std::uint64_t number;
    const char* why; // why it cannot be read, or null: then its record is `n`
    std::size_t n;
    std::uint64_t hash;     // of its key
    std::size_t group_size; // of its key, before the "/"
};
constexpr std::size_t read_batch = 32;

// Keeps the line's article and identifier in a new record, for settle_lines. False when there is
// no memory for it.
bool keep_line(const char* key, std::size_t key_size, const char* id, std::size_t id_size,
               read_line& line)
{
    const char* slash = key + key_size - 1;
    while (*slash != '/')
        --slash;
    line.group_size = static_cast<std::size_t>(slash - key);
    line.hash = key_hash(text_hash(key, line.group_size),
                         text_hash(slash + 1, key_size - line.group_size - 1));
    if (state.by_key.slots)
        __builtin_prefetch(&state.by_key.slots[line.hash & state.by_key.mask]);
    char* text = arena_take(state.texts, key_size + 1 + id_size + 1);
    if (!text || !art_add(line.n))
        return false;
    std::memcpy(text, key, key_size);
    text[key_size] = '\0';
    std::memcpy(text + key_size + 1, id, id_size);
    text[key_size + 1 + id_size] = '\0';
    hist_art& art = art_at(line.n);
    art.key = text;
    art.key_size = static_cast<std::uint32_t>(key_size);
    art.id = text + key_size + 1;
    art.id_size = static_cast<std::uint32_t>(id_size);
    art.line = line.number;
    return true;
}

// Settles the lines in order: one that cannot be read, or whose article has a line already, is
// reported; the others go into the index by key. False when there is no memory for that.
bool settle_lines(const read_line* lines, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const read_line& line = lines[i];
        if (line.why) {
            ++state.found.unreadable;
            if (state.print)
                write_formatted(stdout, "line %" PRIu64 ": cannot be read: %s\n", line.number,
                                line.why);
            continue;
        }
        hist_art& art = art_at(line.n);
        if (std::size_t found =
                find_key(line.hash, art.key, line.group_size, art.key + line.group_size + 1,
                         art.key_size - line.group_size - 1)) {
            const hist_art& first = art_at(found - 1);
            art.state = art_state::twice;
            ++state.found.twice;
            if (state.print)
                write_formatted(stdout,
                                "%s: twice in the history: lines %" PRIu64 " and %" PRIu64 "\n",
                                shown_name(first.key), first.line, line.number);
            continue;
        }
        if (!index_room(state.by_key))
            return false;
        index_put(state.by_key, line.hash, line.n);
    }
    return true;
}

// Reads HISTORY into the records. Returns false when it could not be read whole (reported).
bool read_history(const std::string& path)
{
    file_ptr in = fs_open_read(path);
    if (!in) {
        report_path("Can't open ", path);
        return false;
    }
    history_reader r;
    r.in = in.get();
    r.block = static_cast<char*>(std::malloc(history_block));
    r.text = static_cast<char*>(std::malloc(line_limit));
    bool whole = r.block && r.text;
    if (!whole)
        lacked_memory();
    std::uint64_t number = 0;
    read_line batch[read_batch];
    std::size_t read = 0;
    while (whole && read_history_line(r)) {
        read_line& line = batch[read];
        line = read_line{++number, nullptr, 0, 0, 0};
        const char* key = nullptr;
        const char* id = nullptr;
        std::size_t key_size = 0, id_size = 0;
        line.why = parse_line(r, key, key_size, id, id_size);
        bool kept = line.why || keep_line(key, key_size, id, id_size, line);
        // A line that found no memory is not settled: the lines before it are.
        if (kept)
            ++read;
        if ((!kept || read == read_batch) && !settle_lines(batch, read))
            kept = false;
        if (!kept) {
            lacked_memory();
            whole = false;
        }
        if (read == read_batch)
            read = 0;
    }
    if (whole && !settle_lines(batch, read)) {
        lacked_memory();
        whole = false;
    }
    if (whole && std::ferror(in.get())) {
        report_path("Can't read ", path);
        whole = false;
    }
    std::free(r.block);
    std::free(r.text);
    state.lines = state.count;
    state.lines_read = number;
    return whole;
}

// --- the walk -----------------------------------------------------------------------------------

// The identity of the article's file rides after its identifier in the made text, as the walk
// keeps for its visitor only what the prepare function made.
constexpr std::size_t id_tail = sizeof(file_id);

bool check_prepare(const art_entry& entry, art_made& made)
{
    if (!hist_identify(entry, made))
        return false;
    if (made.code != line)
        return true;
    if (!made_append(made.text, reinterpret_cast<const char*>(&entry.id), id_tail)) {
        made_clear(made.text);
        made.code = no_memory;
        made.error = ENOMEM;
        return false;
    }
    return true;
}

// Prints "group/name" of the walk's article.
void print_article(const group_rec& rec, const art_entry& entry)
{
    print_shown(rec.name.c_str());
    std::putchar('/');
    print_shown(entry.name);
}

// The article `art` (record `n`) was met with its identifier now and its file: against the
// articles met before with the same identifier, a file that none of them is, named beside the
// first of them; then it joins them.
void match_identifier(hist_art& art, std::size_t n, std::uint64_t hash)
{
    hist_art* first = find_id(hash, art.id, art.id_size);
    if (!first) {
        if (!index_room(state.by_id)) {
            lacked_memory();
            return;
        }
        index_put(state.by_id, hash, n);
        return;
    }
    bool same_file = false;
    hist_art* last = first;
    for (hist_art* other = first;; other = &art_at(other->next_same - 1)) {
        // Two links of one file are one article; a file of no known identity is not told apart.
        same_file = same_file || other->file == art.file || art.file == file_id{} ||
                    other->file == file_id{};
        last = other;
        if (other->next_same == 0)
            break;
    }
    last->next_same = static_cast<std::uint32_t>(n + 1);
    if (same_file)
        return;
    ++state.found.two_files;
    if (!state.print)
        return;
    print_shown(art.id);
    std::fputs(": carried by two files: ", stdout);
    print_shown(first->key);
    std::fputs(" and ", stdout);
    print_shown(art.key);
    std::putchar('\n');
}

// A record for an article of the walk that HISTORY lacks, so that a second file with its
// identifier, or the same article met again, is known. Null when there is no memory for it.
hist_art* add_extra(const group_rec& rec, const art_entry& entry, std::uint64_t hash,
                    const char* id, std::size_t id_size, std::size_t& n)
{
    std::size_t group_size = rec.name.size();
    std::size_t key_size = group_size + 1 + std::strlen(entry.name);
    char* text = arena_take(state.texts, key_size + 1 + id_size + 1);
    if (!text || !index_room(state.by_key) || !art_add(n))
        return nullptr;
    std::memcpy(text, rec.name.data(), group_size);
    text[group_size] = '/';
    std::memcpy(text + group_size + 1, entry.name, key_size - group_size - 1);
    text[key_size] = '\0';
    std::memcpy(text + key_size + 1, id, id_size);
    text[key_size + 1 + id_size] = '\0';
    hist_art& art = art_at(n);
    art.key = text;
    art.key_size = static_cast<std::uint32_t>(key_size);
    art.id = text + key_size + 1;
    art.id_size = static_cast<std::uint32_t>(id_size);
    art.state = art_state::extra;
    index_put(state.by_key, hash, n);
    return &art;
}

// The walk met the article of record `found` (its number plus one, or 0 when HISTORY has no line
// for it; `hash` its key's hash), which carries identifier `id` now, in file `file`.
void meet_identifier(const art_entry& entry, const group_rec& rec, std::size_t found,
                     std::uint64_t hash, const char* id, std::size_t id_size, const file_id& file)
{
    std::size_t n = found - 1;
    hist_art* art = found ? &art_at(n) : nullptr;
    if (!art) {
        ++state.found.missing;
        art = add_extra(rec, entry, hash, id, id_size, n);
        if (state.print) {
            print_article(rec, entry);
            std::fputs(": not in the history: ", stdout);
            print_shown(art ? art->id : "?");
            std::putchar('\n');
        }
        if (!art) {
            lacked_memory();
            return;
        }
    } else {
        art->state = art_state::met;
        if (art->id_size != id_size || std::memcmp(art->id, id, id_size) != 0) {
            const char* now = arena_copy(id, id_size);
            ++state.found.other_identifier;
            if (state.print) {
                print_shown(art->key);
                std::fputs(": carries another identifier: ", stdout);
                print_shown(now ? now : "?");
                write_formatted(stdout, ", line %" PRIu64 " has ", art->line);
                print_shown(art->id);
                std::putchar('\n');
            }
            if (!now) {
                lacked_memory();
                art->state = art_state::unread;
                return;
            }
            art->id = now;
            art->id_size = static_cast<std::uint32_t>(id_size);
        }
    }
    art->file = file;
    match_identifier(*art, n, text_hash(id, id_size));
}

void check_article(const art_entry& entry, group_rec& rec)
{
    // Without the walk's prepare step it is done here, as hist_out does it.
    static art_made here;
    const art_made* made = entry.made;
    if (!made) {
        check_prepare(entry, here);
        made = &here;
    }
    std::size_t name_size = std::strlen(entry.name);
    std::uint64_t hash = key_hash(state.group_hash, text_hash(entry.name, name_size));
    std::size_t found = find_key(hash, rec.name.data(), rec.name.size(), entry.name, name_size);
    hist_art* art = found ? &art_at(found - 1) : nullptr;
    // An article met a second time (its group twice in the pointer file) was settled the first.
    if (art && art->state != art_state::waiting) {
    } else if (const char* failure = hist_failure(made->code)) {
        errno = made->error;
        report(failure);
        if (art)
            art->state = art_state::unread;
    } else if (made->code != line) {
        if (art) {
            art->state = art_state::met;
            ++state.found.no_identifier;
            if (state.print) {
                print_shown(art->key);
                write_formatted(stdout, ": no identifier now: line %" PRIu64 " has ", art->line);
                print_shown(art->id);
                std::putchar('\n');
            }
        }
    } else {
        file_id file;
        std::size_t id_size = made->text.size - id_tail;
        std::memcpy(&file, made->text.bytes + id_size, id_tail);
        meet_identifier(entry, rec, found, hash, made->text.bytes, id_size, file);
    }
    // What one long identifier needed is not kept for the rest of the walk.
    if (here.text.room > hist_block_bytes)
        made_release(here.text);
}

void check_group(group_rec& rec)
{
    state.group_hash = text_hash(rec.name.data(), rec.name.size());
    walk_articles(rec, check_article);
}

// The lines whose article the walk never met, in HISTORY's order.
void report_gone()
{
    for (std::size_t n = 0; n < state.lines; ++n) {
        const hist_art& art = art_at(n);
        if (art.state != art_state::waiting)
            continue;
        ++state.found.gone;
        if (!state.print)
            continue;
        print_shown(art.key);
        write_formatted(stdout, ": gone: line %" PRIu64 " has ", art.line);
        print_shown(art.id);
        std::putchar('\n');
    }
}

void free_state()
{
    for (std::size_t b = 0; b * arts_per_block < state.count; ++b)
        std::free(state.blocks[b]);
    std::free(state.blocks);
    arena_free(state.texts);
    std::free(state.by_key.slots);
    std::free(state.by_id.slots);
    state = hist_check{};
}

int compare(group_rec& rec, const std::string& path)
{
    unsigned long reports_before = reports_made();
    if (!read_history(path))
        return 2;
    rec.fetch = walk_fetch::head;
    rec.prepare = check_prepare;
    walk_groups(rec, check_group);
    rec.prepare = nullptr;
    report_gone();
    if (reports_made() != reports_before)
        return 2;
    const history_differences& f = state.found;
    bool any = f.unreadable + f.twice + f.other_identifier + f.no_identifier + f.missing +
                   f.two_files + f.gone !=
               0;
    return any ? 1 : 0;
}

} // namespace

int check_history(group_rec& rec, const std::string& path, bool print, history_differences* found,
                  std::uint64_t* lines)
{
    // A pointer file that fails the walk is trouble, not a difference.
    int fatal_status = set_fatal_status(2);
    free_state();
    state.print = print;
    int status = compare(rec, path);
    if (found)
        *found = state.found;
    if (lines)
        *lines = state.lines_read;
    free_state();
    set_fatal_status(fatal_status);
    return status;
}

int check_history_prometheus(group_rec& rec, const std::string& path)
{
    auto start = std::chrono::steady_clock::now();
    history_differences found;
    std::uint64_t lines = 0;
    int status = check_history(rec, path, false, &found, &lines);
    std::chrono::duration<double> walk = std::chrono::steady_clock::now() - start;
    // Figures that are not to be trusted whole are no metrics: nothing is printed.
    if (status == 2)
        return status;
    const prom_count kinds[] = {
        {"unreadable", found.unreadable},
        {"twice", found.twice},
        {"other_identifier", found.other_identifier},
        {"no_identifier", found.no_identifier},
        {"missing", found.missing},
        {"two_files", found.two_files},
        {"gone", found.gone},
    };
    prom_text text;
    prom_counts(text, "spindrel_history_differences",
                "Differences between the history file and the spool, by kind.", kinds,
                std::size(kinds));
    prom_family(text, "spindrel_history_lines", "Lines of the history file.");
    prom_sample(text, "spindrel_history_lines", "", 0, lines);
    prom_walk_seconds(text, "history --check", walk.count());
    return prom_print(text) ? status : 2;
}
