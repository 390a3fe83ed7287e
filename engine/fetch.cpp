#include "engine/fetch.h"

#include <cerrno>

#include "engine/local_time.h"
#include "io/report.h"

namespace {

// Opens the article `name` for its head once `seen` says what it is (or null, for a regular file
// that the directory named, opened without following a symlink). Returns the handle, or -1:
// then out.article says whether it is an article whose open failed.
int open_article(dir_stream* dir, const char* name, dir_kind kind, const file_info* seen,
                 fetched_entry& out)
{
    int handle = dir_open_file(dir, name, kind, seen, out.info);
    if (handle == dir_not_article)
        return -1;
    out.article = true;
    if (handle < 0) {
        out.open_error = errno;
        if (seen)
            out.info = *seen;
    } else if (seen) {
        out.info.via_link = seen->via_link;
    }
    return handle;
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
    entry.id = got.info.id;
    entry.links = got.info.links;
    entry.via_link = got.info.via_link;
    entry.head = head;
    entry.head_size = got.head_size;
    entry.handle = got.handle;
    entry.open_error = got.open_error;
    entry.read_error = got.read_error;
}

} // namespace

void fetch_clear(fetched_entry& out)
{
    made_text text = out.made.text;
    out = fetched_entry{};
    made_clear(text);
    out.made.text = text;
}

walk_fetch fetch_for_directory(dir_stream* dir, const dir_item& item, walk_fetch fetch)
{
    file_info info;
    if (fetch != walk_fetch::names || item.has_info || dir_stat(dir, item.name, info) ||
        errno != EACCES)
        return fetch;
    return walk_fetch::stat;
}

int fetch_open(dir_stream* dir, const dir_item& item, walk_fetch fetch, fetched_entry& out)
{
    if (item.kind == dir_kind::other)
        return -1;
    file_info info;
    if (item.has_info) {
        if (!item.info.regular)
            return -1;
        info = item.info;
    }
    // A walk for names keeps no facts of its articles, whatever it had to learn of them.
    if (fetch == walk_fetch::names && item.kind == dir_kind::regular) {
        out.article = true;
        return -1;
    }
    if (fetch == walk_fetch::head && item.kind == dir_kind::regular && !item.has_info) {
        // The common case: one lookup of the name, the facts taken through the handle.
        int handle = open_article(dir, item.name, dir_kind::regular, nullptr, out);
        if (handle >= 0)
            return handle;
        // It would not open as a regular file named by the directory (a symlink now, say, or
        // unreadable): stat it, then open what the stat saw.
        fetch_clear(out);
    }
    if (!item.has_info && !dir_stat(dir, item.name, info)) {
        // A vanished entry is passed over; one the host had no room to stat is not.
        if (lacks_resource(errno)) {
            out.article = true;
            out.stat_error = errno;
        }
        return -1;
    }
    if (!info.regular)
        return -1;
    if (fetch != walk_fetch::head) {
        out.article = true;
        if (fetch == walk_fetch::stat)
            out.info = info;
        return -1;
    }
    return open_article(dir, item.name, dir_kind::check, &info, out);
}

void fetch_end_head(fetched_entry& out, int handle)
{
    // A short read has met the end of the file; so has a full one of a file no longer than it.
    if (out.head_size < head_bytes || out.info.size <= head_bytes)
        dir_file_close(handle);
    else
        out.handle = handle;
}

void fetch_entry(dir_stream* dir, const dir_item& item, walk_fetch fetch, article_prepare prepare,
                 char* head, fetched_entry& out)
{
    fetch_clear(out);
    int handle = fetch_open(dir, item, fetch, out);
    if (handle >= 0) {
        long got = dir_file_read(handle, head, head_bytes);
        if (got < 0) {
            out.read_error = errno;
            dir_file_close(handle);
        } else {
            out.head_size = static_cast<std::size_t>(got);
            fetch_end_head(out, handle);
        }
    }
    fetch_finish(item.name, fetch, prepare, head, out);
}

void fetch_finish(const char* name, walk_fetch fetch, article_prepare prepare, const char* head,
                  fetched_entry& out)
{
    if (!out.article || out.stat_error != 0 || fetch == walk_fetch::names)
        return;
    out.written_known = set_written(out.info.mtime, out.written);
    out.time_error = out.written_known ? 0 : errno;
    if (!prepare)
        return;
    art_entry entry;
    fill_entry(name, out, head, entry);
    out.step = prepare(entry, out.made) ? made_step::ready : made_step::again;
}

void fetch_close(fetched_entry& got)
{
    if (got.handle >= 0) {
        dir_file_close(got.handle);
        got.handle = -1;
    }
}

void fetch_visit(const std::string& dir, const char* name, fetched_entry& got, const char* head,
                 article_visitor visit, group_rec& rec)
{
    if (got.stat_error != 0) {
        fetch_report_stat(dir, name, got.stat_error);
        return;
    }
    art_entry entry;
    fill_entry(name, got, got.head_size > 0 ? head : nullptr, entry);
    if (got.step == made_step::ready)
        entry.made = &got.made;
    visit(entry, rec);
    fetch_close(got);
}

void fetch_report_stat(const std::string& dir, const char* name, int error)
{
    errno = error;
    report_path("Can't stat ", dir, name);
}

void fetch_list_failure(const std::string& dir, int error)
{
    if (!lacks_resource(error))
        return;
    errno = error;
    report_path("Can't list ", dir.empty() ? "/" : std::string_view(dir));
}
