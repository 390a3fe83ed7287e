#include "engine/serial.h"

#include <algorithm>
#include <cerrno>

#include "engine/batch_fetch.h"
#include "engine/dir.h"
#include "engine/fetch.h"
#include "engine/local_time.h"

namespace {

// Entries of a run of heads fetched together where they are in memory (where they are not, as
// many as the walk's measure of the disk asks for: batch_run_entries), and the files the walk
// keeps for other uses while it fetches one (its directory, and one to spare).
constexpr std::size_t serial_run = 8;
constexpr int serial_kept_files = 2;

// The head of the article the serial walk is at, and the room for a run: walks on one thread do
// not nest, so one of each is enough.
char serial_head[head_bytes];
char serial_heads[batch_slots * head_bytes];
std::string serial_names[batch_depth];
dir_item serial_items[batch_depth];
fetched_entry serial_got[batch_depth];
batch_memo serial_memo;

// Reports a failed open or read of `dir` and leaves its errno set.
void list_failed(const std::string& dir)
{
    int error = errno;
    fetch_list_failure(dir, error);
    errno = error;
}

// Fetches the entry `item` of `dir` on its own into `got`, and visits it when it is an article.
void entry_visit(const std::string& path, dir_stream* dir, const dir_item& item, walk_fetch fetch,
                 article_prepare prepare, article_visitor visit, group_rec& rec, fetched_entry& got)
{
    fetch_entry(dir, item, fetch, prepare, serial_head, got);
    if (got.article)
        fetch_visit(path, item.name, got, serial_head, visit, rec);
}

// What the visit of an entry of a run needs: the directory's path, the command's functions and
// its record.
struct run_visitor {
    const std::string* path;
    article_prepare prepare;
    article_visitor visit;
    group_rec* rec;
};

// Finishes entry k of the run in serial_items, its head fetched, and visits it when it is an
// article.
void run_visit_entry(run_visitor& run, std::size_t k, fetched_entry& got, const char* head)
{
    const char* name = serial_items[k].name;
    fetch_finish(name, walk_fetch::head, run.prepare, head, got);
    if (got.article)
        fetch_visit(*run.path, name, got, head, run.visit, *run.rec);
}

// Fetches the heads of the run of `count` entries in serial_items, holding `max_open` files at
// most, and visits each as soon as it is fetched. Returns false when the host cannot
// fetch this way: then the entries are fetched and visited one by one.
bool run_visit(const std::string& path, dir_stream* dir, std::size_t count, int max_open,
               article_prepare prepare, article_visitor visit, group_rec& rec)
{
    run_visitor run{&path, prepare, visit, &rec};
    std::size_t done = batch_fetch_all(dir, serial_items, count, max_open, serial_heads, serial_got,
                                       serial_memo, run_visit_entry, run);
    if (done == count)
        return true;
    for (; done < count; ++done)
        entry_visit(path, dir, serial_items[done], walk_fetch::head, prepare, visit, rec,
                    serial_got[0]);
    return false;
}

} // namespace

bool serial_walk(const std::string& path, walk_fetch fetch, article_prepare prepare,
                 article_visitor visit, group_rec& rec, int files)
{
    dir_stream* dir = dir_open(path);
    if (!dir) {
        list_failed(path);
        return false;
    }
    written_start();
    int max_open = std::min(static_cast<int>(batch_depth), files - serial_kept_files);
    bool runs = fetch == walk_fetch::head && max_open >= 2;
    std::size_t count = 0; // entries of the run read from the directory
    dir_item item;
    fetched_entry got;
    bool first = true;
    bool ok = true;
    for (;;) {
        dir_step step = dir_read(dir, item);
        bool more = step == dir_step::item;
        if (more && first && item.kind == dir_kind::regular) {
            fetch = fetch_for_directory(dir, item, fetch);
            first = false;
        }
        if (more && runs) {
            // The name is kept for the run: the item's is valid until the next read only.
            serial_names[count].assign(item.name);
            serial_items[count] = item;
            serial_items[count].name = serial_names[count].c_str();
            if (++count < batch_run_entries(serial_memo, serial_run))
                continue;
        }
        if (count > 0) {
            runs = run_visit(path, dir, count, max_open, prepare, visit, rec);
            count = 0;
            if (more)
                continue;
        }
        if (!more) {
            ok = step == dir_step::end;
            if (!ok)
                list_failed(path);
            break;
        }
        entry_visit(path, dir, item, fetch, prepare, visit, rec, got);
    }
    made_release(got.made.text);
    for (fetched_entry& run_got : serial_got)
        made_release(run_got.made.text);
    dir_close(dir);
    return ok;
}
