#include "spool/listing.h"

#include <cerrno>

#include "io/report.h"
#include "spool/fs.h"
#include "spool/local_time.h"

namespace {

// The head of the article the serial walk is at: walks do not nest, so one is enough.
char serial_head[head_bytes];

// Opens an article for its head once `seen` says what it is (or null, for a regular file that
// the directory named, opened without following a symlink) and reads its first block.
void read_head(dir_stream* dir, const char* name, dir_kind kind, const file_info* seen, char* head,
               fetched_entry& out)
{
    int handle = dir_open_file(dir, name, kind, seen, out.info);
    if (handle == dir_not_article)
        return;
    out.article = true;
    if (handle < 0) {
        out.open_error = errno;
        if (seen)
            out.info = *seen;
        return;
    }
    long got = fs_read(handle, head, head_bytes);
    if (got < 0) {
        out.read_error = errno;
        fs_close(handle);
        return;
    }
    out.head_size = static_cast<std::size_t>(got);
    // A short read has met the end of the file; so has a full one of a file no longer than it.
    if (out.head_size < head_bytes || out.info.size <= head_bytes) {
        fs_close(handle);
        return;
    }
    out.handle = handle;
}

// Starts `out` afresh, keeping the room its text has grown to.
void clear_fetched(fetched_entry& out)
{
    std::string text = std::move(out.made.text);
    out = fetched_entry{};
    text.clear();
    out.made.text = std::move(text);
}

// The entry as prepare functions and visitors see it.
void fill_entry(const char* name, const fetched_entry& got, const char* head, art_entry& entry)
{
    entry.name = name;
    entry.size = got.info.size;
    entry.stamp = got.info.mtime;
    entry.written = got.written;
    entry.written_known = got.written_known;
    entry.time_error = got.time_error;
    entry.head = head;
    entry.head_size = got.head_size;
    entry.handle = got.handle;
    entry.open_error = got.open_error;
    entry.read_error = got.read_error;
}

// Fetches the file's facts and head into `out`; the time and the prepare function come after.
void fetch_facts(dir_stream* dir, const dir_item& item, walk_fetch fetch, char* head,
                 fetched_entry& out)
{
    if (item.kind == dir_kind::other)
        return;
    file_info info;
    if (item.has_info) {
        if (!item.info.regular)
            return;
        info = item.info;
    }
    if (fetch == walk_fetch::names && item.kind == dir_kind::regular) {
        out.article = true;
        if (item.has_info)
            out.info = info;
        return;
    }
    if (fetch == walk_fetch::head && item.kind == dir_kind::regular && !item.has_info) {
        // The common case: one lookup of the name, the facts taken through the handle.
        read_head(dir, item.name, dir_kind::regular, nullptr, head, out);
        if (out.article && out.open_error == 0)
            return;
        // It would not open as a regular file named by the directory (a symlink now, say, or
        // unreadable): stat it, then open what the stat saw.
        clear_fetched(out);
    }
    if (!item.has_info && !dir_stat(dir, item.name, info)) {
        // A vanished entry is passed over; one the host had no room to stat is not.
        if (lacks_resource(errno)) {
            out.article = true;
            out.stat_error = errno;
        }
        return;
    }
    if (!info.regular)
        return;
    if (fetch != walk_fetch::head) {
        out.article = true;
        out.info = info;
        return;
    }
    read_head(dir, item.name, dir_kind::check, &info, head, out);
}

} // namespace

void fetch_entry(dir_stream* dir, const dir_item& item, walk_fetch fetch, article_prepare prepare,
                 char* head, fetched_entry& out)
{
    clear_fetched(out);
    fetch_facts(dir, item, fetch, head, out);
    finish_fetched(item.name, fetch, prepare, head, out);
}

void finish_fetched(const char* name, walk_fetch fetch, article_prepare prepare, const char* head,
                    fetched_entry& out)
{
    if (!out.article || out.stat_error != 0 || fetch == walk_fetch::names)
        return;
    art_entry entry;
    entry.stamp = out.info.mtime;
    set_written(entry);
    out.written = entry.written;
    out.written_known = entry.written_known;
    out.time_error = entry.time_error;
    if (!prepare)
        return;
    fill_entry(name, out, head, entry);
    prepare(entry, out.made);
    out.made_ready = true;
}

void close_fetched(fetched_entry& got)
{
    if (got.handle >= 0) {
        fs_close(got.handle);
        got.handle = -1;
    }
}

walk_fetch fetch_for_directory(dir_stream* dir, const dir_item& item, walk_fetch fetch)
{
    file_info info;
    if (fetch != walk_fetch::names || item.has_info || dir_stat(dir, item.name, info) ||
        errno != EACCES)
        return fetch;
    return walk_fetch::stat;
}

void visit_fetched(const char* name, fetched_entry& got, const char* head, article_visitor visit,
                   group_rec& rec)
{
    if (got.stat_error != 0) {
        errno = got.stat_error;
        report(std::string("Can't stat ").append(rec.path).append("/").append(name).c_str());
        return;
    }
    art_entry entry;
    fill_entry(name, got, got.head_size > 0 ? head : nullptr, entry);
    if (got.made_ready)
        entry.made = &got.made;
    visit(entry, rec);
    close_fetched(got);
}

void report_list_failure(const std::string& path, int error)
{
    if (!lacks_resource(error))
        return;
    errno = error;
    report(std::string("Can't list ").append(path.empty() ? "/" : path).c_str());
}

bool list_serial(const std::string& path, article_visitor visit, group_rec& rec)
{
    dir_stream* dir = dir_open(path);
    if (!dir) {
        int error = errno;
        report_list_failure(path, error);
        errno = error;
        return false;
    }
    written_start();
    dir_item item;
    fetched_entry got;
    walk_fetch fetch = rec.fetch;
    bool first = true;
    bool ok = true;
    for (;;) {
        dir_step step = dir_read(dir, item);
        if (step != dir_step::item) {
            ok = step == dir_step::end;
            if (!ok) {
                int error = errno;
                report_list_failure(path, error);
                errno = error;
            }
            break;
        }
        if (first && item.kind == dir_kind::regular) {
            fetch = fetch_for_directory(dir, item, fetch);
            first = false;
        }
        fetch_entry(dir, item, fetch, rec.prepare, serial_head, got);
        if (got.article)
            visit_fetched(item.name, got, serial_head, visit, rec);
    }
    dir_close(dir);
    return ok;
}
