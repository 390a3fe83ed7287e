#include "commands/disk.h"

#include <cerrno>

#include "commands/id_set.h"
#include "engine/dir.h"
#include "io/report.h"
#include "spool/fs.h"
#include "spool/paths.h"
#include "spool/tally.h"
#include "spool/walk.h"

namespace {

struct disk_count {
    disk_figures total;
    std::uint64_t group_linked = 0;
    id_set linked; // files of more than one name met, and files of one met through a symlink
    id_set groups; // the directories of all the pointer file's groups, known before the walk
    id_set walked; // those walked so far
    bool counting = false; // the group's directory is walked for the first time
    bool lacked = false;
};

disk_count disk;

void lacked_memory()
{
    if (disk.lacked)
        return;
    disk.lacked = true;
    errno = ENOMEM;
    report("Can't keep the files linked into more than one place");
}

void count_file(const art_entry& entry)
{
    disk.total.bytes += entry.size;
    disk.total.articles += 1;
}

// Counts a file that others may link to once, unless it was counted before.
void count_once(const art_entry& entry, const file_id& id)
{
    switch (id_set_add(disk.linked, id)) {
    case set_add::present:
        return;
    case set_add::no_memory:
        lacked_memory();
        break;
    case set_add::added:
        break;
    }
    count_file(entry);
}

// The walk tells every visitor how many names an article's file has and whether the entry is a
// symlink, and the identity of the files that may be met again: those of more than one name,
// and those reached through a symlink.
void disk_article(const art_entry& entry, group_rec& rec)
{
    count_article(entry, rec);
    bool more = entry.links > 1;
    if (more || entry.via_link)
        ++disk.group_linked;
    if (!disk.counting)
        return;
    // A file whose identity the host did not tell is a file of its own.
    if ((!more && !entry.via_link) || entry.id == file_id{}) {
        count_file(entry);
        return;
    }
    if (more) {
        count_once(entry, entry.id);
        return;
    }
    if (id_set_has(disk.linked, entry.id))
        return;
    // A file of one name is met by that name where its directory is a group's, and counted
    // there, before or after; otherwise it counts here, once.
    file_id home;
    bool listed = false;
    if (dir_link_home(rec.path, entry.name, home, listed) && listed &&
        id_set_has(disk.groups, home))
        return;
    count_once(entry, entry.id);
}

// Notes the directory of each line of the pointer file, before the walk. One that cannot be
// stat'ed is no group's home: its walk finds nothing either. Never inlined, as its reader's
// block would sit in the walk's frame.
[[gnu::noinline]] void note_groups()
{
    file_ptr in = fs_open_read(paths.pointer);
    if (!in)
        return;
    pointer_reader reader;
    reader.in = in.get();
    std::string line, name, path;
    while (read_pointer_line(reader, line)) {
        split_pointer_line(line.data(), line.size(), name, path);
        file_id dir;
        if (dir_path_identity(path, dir) && id_set_add(disk.groups, dir) == set_add::no_memory)
            lacked_memory();
    }
}

} // namespace

void disk_start(group_rec& rec)
{
    disk = disk_count{};
    rec.fetch = walk_fetch::stat;
    note_groups();
}

std::uint64_t disk_group(group_rec& rec)
{
    disk.counting = true;
    disk.group_linked = 0;
    file_id dir;
    if (dir_path_identity(rec.path, dir)) {
        switch (id_set_add(disk.walked, dir)) {
        case set_add::present:
            disk.counting = false;
            break;
        case set_add::no_memory:
            lacked_memory();
            break;
        case set_add::added:
            break;
        }
    }
    tally_group(rec, disk_article);
    return disk.group_linked;
}

disk_figures disk_totals()
{
    return disk.total;
}

bool disk_end()
{
    id_set_free(disk.linked);
    id_set_free(disk.groups);
    id_set_free(disk.walked);
    bool whole = !disk.lacked;
    disk = disk_count{};
    return whole;
}
