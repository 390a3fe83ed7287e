#include "spool/listing.h"

#include <cerrno>

#include "io/report.h"
#include "spool/file_time.h"
#include "spool/fs.h"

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

} // namespace

void fetch_entry(dir_stream* dir, const dir_item& item, walk_fetch fetch, char* head,
                 fetched_entry& out)
{
    out = fetched_entry{};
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
        out = fetched_entry{};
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

walk_fetch fetch_for_directory(dir_stream* dir, const dir_item& item, walk_fetch fetch)
{
    file_info info;
    if (fetch != walk_fetch::names || item.has_info || dir_stat(dir, item.name, info) ||
        errno != EACCES)
        return fetch;
    return walk_fetch::stat;
}

void visit_fetched(const char* name, fetched_entry& got, const char* head, walk_fetch fetch,
                   article_visitor visit, group_rec& rec)
{
    if (got.stat_error != 0) {
        errno = got.stat_error;
        report(std::string("Can't stat ").append(rec.path).append("/").append(name).c_str());
        return;
    }
    art_entry entry;
    entry.name = name;
    entry.size = got.info.size;
    entry.stamp = got.info.mtime;
    if (fetch != walk_fetch::names)
        set_written(entry);
    if (fetch == walk_fetch::head) {
        entry.head = head;
        entry.head_size = got.head_size;
        entry.handle = got.handle;
        entry.open_error = got.open_error;
        entry.read_error = got.read_error;
    }
    visit(entry, rec);
    if (got.handle >= 0) {
        fs_close(got.handle);
        got.handle = -1;
    }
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
        fetch_entry(dir, item, fetch, serial_head, got);
        if (got.article)
            visit_fetched(item.name, got, serial_head, fetch, visit, rec);
    }
    dir_close(dir);
    return ok;
}
