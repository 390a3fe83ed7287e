#include "commands/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/report.h"
#include "spool/walk.h"

namespace {

void report_cant_open(const output& out, const std::string& path)
{
    report_path(out.cant_open, out.open_names_path ? std::string_view(path) : std::string_view());
}

// The walk in progress: its output and the command's own visitor, which output_group wraps.
output* walking = nullptr;
group_visitor walking_visit = nullptr;

// Notes `name` among the groups not read whole; its name is kept while there is room, and while
// every group before it was named.
void note_lacking(output& out, const std::string& name)
{
    bool listed = out.named == out.lacking;
    ++out.lacking;
    out.lack_error = last_lack();
    std::size_t gap = out.named > 0 ? 2 : 0;
    if (!listed || out.names_used + gap + name.size() >= sizeof out.names)
        return;
    std::memcpy(out.names + out.names_used, ", ", gap);
    std::memcpy(out.names + out.names_used + gap, name.data(), name.size());
    out.names_used += gap + name.size();
    out.names[out.names_used] = '\0';
    ++out.named;
}

void output_group(group_rec& rec)
{
    unsigned long before = lacks_reported();
    walking_visit(rec);
    if (lacks_reported() != before)
        note_lacking(*walking, rec.name);
}

// "Left PATH as it was: groups not read whole: NAMES and N more", then the reason.
void report_lacking(const output& out)
{
    static char text[out_temp_room + sizeof out.names + 128];
    char more[64] = "";
    if (out.named < out.lacking)
        std::snprintf(more, sizeof more, "%s%lu more", out.named > 0 ? " and " : "",
                      out.lacking - out.named);
    std::snprintf(text, sizeof text, "Left %s as it was: groups not read whole: %s%s",
                  out.file.path->c_str(), out.names, more);
    errno = out.lack_error;
    report(text);
}

} // namespace

bool output_open(output& out, const std::string& path)
{
    out.lacking = 0;
    out.named = 0;
    out.names_used = 0;
    out.names[0] = '\0';
    if (fs_out_open(out.file, path))
        return true;
    report_cant_open(out, path);
    return false;
}

void output_walk(group_rec& rec, output& out, group_visitor visit)
{
    walking = &out;
    walking_visit = visit;
    rec.out = &out.file;
    walk_groups(rec, output_group);
    rec.out = nullptr;
    walking = nullptr;
    walking_visit = nullptr;
}

bool output_close(output& out)
{
    const std::string& path = *out.file.path;
    if (!fs_out_close(out.file)) {
        report_path("Can't write ", path);
        return false;
    }
    if (out.lacking == 0)
        return true;
    report_lacking(out);
    fs_out_discard(out.file);
    return false;
}

bool output_place(output& out)
{
    const std::string& path = *out.file.path;
    if (fs_out_place(out.file))
        return true;
    report_cant_open(out, path);
    return false;
}

void output_discard(output& out)
{
    fs_out_discard(out.file);
}
