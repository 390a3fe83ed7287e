#include "spool/walk.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

#include "engine/budget.h"
#include "engine/dir.h"
#include "engine/local_time.h"
#include "engine/pool.h"
#include "engine/serial.h"
#include "io/decimal.h"
#include "io/line_cut.h"
#include "io/progress.h"
#include "io/report.h"
#include "spool/fs.h"
#include "spool/paths.h"

// The group walk's place: the work started ahead for the directory of the group being visited,
// for walk_articles to take.
struct group_walk {
    pool_job* job = nullptr; // null once taken, and in a walk on the calling thread alone
    std::string path;        // the directory it lists
    int files = 0;           // in a walk without workers, the files it may open (budget_open_files)
    article_visitor visit = nullptr; // with a progress line, the command's own article visitor
};

namespace {

// The progress line, when the command line asked for one.
bool progress_on = false;
progress_line progress;
// The articles between two looks at the clock.
constexpr std::uint64_t progress_articles = 256;

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The visitor that counts the articles for the progress line, then runs the command's.
void progress_article(const art_entry& entry, group_rec& rec)
{
    if (++progress.articles % progress_articles == 0)
        progress_draw(progress, seconds_now(), stderr);
    rec.walk->visit(entry, rec);
}

// The group visitor's run, counted.
void progress_group(group_rec& rec, group_visitor visit)
{
    visit(rec);
    if (progress_on) {
        ++progress.groups_done;
        progress_draw(progress, seconds_now(), stderr);
    }
}

// The lines of the pointer file, for the groups of the progress line: 0 when it cannot be read.
// Never inlined: its reader's block would sit in the frame of every walk, whose stack may be
// small.
[[gnu::noinline]] std::uint64_t count_groups()
{
    file_ptr in = fs_open_read(paths.pointer);
    if (!in)
        return 0;
    pointer_reader reader;
    reader.in = in.get();
    std::string line;
    std::uint64_t count = 0;
    while (read_pointer_line(reader, line))
        ++count;
    return count;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The pointer file is read ahead of the group visits, so that the workers can list the next
// groups while the walk is at one: as many lines as the pool takes at once, and, beyond the
// first, so many bytes. The lines are read in batches of a few, so that the workers wake for
// several directories at a time, not one, and the window stays nearly full: where each
// directory holds a few articles, the walker comes to a directory soon after it is posted, and
// batches of half the window (the window down to half between them) made it wait for more of
// them.
constexpr std::size_t lines_ahead = pool_window - 1;
constexpr std::size_t lines_batch = 8;
constexpr std::size_t bytes_ahead = 64 * 1024;

struct line_ahead {
    std::string name, path;
    pool_job* job = nullptr;
};

// The workers list the directories ahead, many at once, and fetch what takes a system call for
// each article.
// The files a walk of one directory on this thread, with no workers beside it, may open to read
// runs of heads: only a walk for heads reads them, and only that one counts them.
int serial_files(const group_rec& rec)
{
    return rec.fetch == walk_fetch::head ? budget_open_files() : 0;
}

bool use_pool()
{
    return pool_workers() > 0 && pool_begin();
}

void walk_groups_serial(pointer_reader& in, group_rec& rec, group_visitor visit)
{
    std::string line;
    while (read_pointer_line(in, line)) {
        split_pointer_line(line.data(), line.size(), rec.name, rec.path);
        progress_group(rec, visit);
    }
}

void walk_groups_ahead(pointer_reader& in, group_rec& rec, group_visitor visit)
{
    std::deque<line_ahead> ahead;
    std::size_t bytes = 0;
    bool more = true;
    std::string line;
    group_walk& walk = *rec.walk;
    for (;;) {
        bool refill = ahead.size() + lines_batch <= lines_ahead;
        while (refill && more && ahead.size() < lines_ahead &&
               (ahead.empty() || bytes < bytes_ahead)) {
            if (!read_pointer_line(in, line)) {
                more = false;
                break;
            }
            line_ahead next;
            split_pointer_line(line.data(), line.size(), next.name, next.path);
            next.job = pool_start(next.path, rec.fetch, rec.prepare);
            bytes += next.name.size() + next.path.size();
            ahead.push_back(std::move(next));
        }
        if (ahead.empty())
            break;
        line_ahead& next = ahead.front();
        bytes -= next.name.size() + next.path.size();
        rec.name.swap(next.name);
        rec.path.swap(next.path);
        walk.job = next.job;
        walk.path = rec.path;
        ahead.pop_front();
        progress_group(rec, visit);
        if (walk.job)
            pool_drop(walk.job);
        walk.job = nullptr;
    }
}

} // namespace

bool read_pointer_line(pointer_reader& in, std::string& line)
{
    line.clear();
    line_cut cut{.limit = line_limit};
    bool any = false;
    for (;;) {
        if (in.at == in.end) {
            in.at = 0;
            in.end = std::fread(in.block, 1, sizeof in.block, in.in);
            if (in.end == 0)
                return any && !std::ferror(in.in);
        }
        any = true;
        const char* from = in.block + in.at;
        std::size_t left = in.end - in.at;
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', left));
        std::size_t run = lf ? static_cast<std::size_t>(lf - from) : left;
        line_cut_take_run(cut, line, from, run);
        in.at += run;
        if (lf) {
            ++in.at;
            line.push_back('\n');
            return true;
        }
    }
}

void split_pointer_line(const char* line, std::size_t length, std::string& name, std::string& path)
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
    // A negative number, or one beyond 32 bits, is no article's: reduced to 32 bits it would
    // make some other article number up, such as a highest article 4294967293 for a file "-3".
    decimal_value n = read_decimal(
        name, {.blanks = true, .plus = true, .minus = true, .limit = UINT32_MAX, .trailing = true});
    return n.negative ? 0 : static_cast<std::uint32_t>(n.magnitude);
}

void walk_show_progress()
{
    progress_on = true;
}

void walk_groups(group_rec& rec, group_visitor visit)
{
    file_ptr in = fs_open_read(paths.pointer);
    if (!in)
        fatal("Can't open pointer file.");
    if (progress_on) {
        progress = progress_line{};
        progress.groups = count_groups();
        progress.start = seconds_now();
    }
    written_start();
    group_walk walk;
    rec.walk = &walk;
    pointer_reader reader;
    reader.in = in.get();
    if (use_pool()) {
        walk_groups_ahead(reader, rec, visit);
        pool_rest();
    } else {
        walk.files = serial_files(rec);
        walk_groups_serial(reader, rec, visit);
    }
    rec.walk = nullptr;
    if (progress_on)
        progress_erase(progress, stderr);
    // A read that fails part-way must not pass for the end of the list: what the command
    // built from it would look complete and miss groups. The groups before it have been visited,
    // and nothing is left in flight.
    if (std::ferror(in.get()))
        fatal("Can't read pointer file.");
}

void walk_articles(group_rec& rec, article_visitor visit)
{
    if (rec.walk) {
        group_walk& walk = *rec.walk;
        if (progress_on) {
            walk.visit = visit;
            visit = progress_article;
        }
        if (walk.job && rec.path == walk.path) {
            pool_job* job = walk.job;
            walk.job = nullptr;
            pool_walk(job, visit, rec);
            return;
        }
        // Within a group walk the workers, where there are any, are busy with the groups ahead
        // and share the files free with it; another directory is walked here alone.
        serial_walk(rec.path, rec.fetch, rec.prepare, visit, rec, walk.files);
        return;
    }
    written_start();
    if (use_pool()) {
        if (pool_job* job = pool_start(rec.path, rec.fetch, rec.prepare)) {
            pool_walk(job, visit, rec);
            pool_rest();
            return;
        }
    }
    serial_walk(rec.path, rec.fetch, rec.prepare, visit, rec, serial_files(rec));
}
