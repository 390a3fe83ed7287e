#include "engine/serial.h"

#include <cerrno>

#include "engine/dir.h"
#include "engine/fetch.h"
#include "engine/local_time.h"

namespace {

// The head of the article the serial walk is at: walks do not nest, so one is enough.
char serial_head[head_bytes];

// Reports a failed open or read of `dir` and leaves its errno set.
void list_failed(const std::string& dir)
{
    int error = errno;
    fetch_list_failure(dir, error);
    errno = error;
}

} // namespace

bool serial_walk(const std::string& path, walk_fetch fetch, article_prepare prepare,
                 article_visitor visit, group_rec& rec)
{
    dir_stream* dir = dir_open(path);
    if (!dir) {
        list_failed(path);
        return false;
    }
    written_start();
    dir_item item;
    fetched_entry got;
    bool first = true;
    bool ok = true;
    for (;;) {
        dir_step step = dir_read(dir, item);
        if (step != dir_step::item) {
            ok = step == dir_step::end;
            if (!ok)
                list_failed(path);
            break;
        }
        if (first && item.kind == dir_kind::regular) {
            fetch = fetch_for_directory(dir, item, fetch);
            first = false;
        }
        fetch_entry(dir, item, fetch, prepare, serial_head, got);
        if (got.article)
            fetch_visit(path, item.name, got, serial_head, visit, rec);
    }
    made_release(got.made.text);
    dir_close(dir);
    return ok;
}
