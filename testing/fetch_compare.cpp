/*
 * Runs the same entries through both ways of fetching and compares the results. listed_entries
 * reads a directory into a list that outlives the stream; expect_batch_matches gives such a list
 * to batch_fetch, whose visitor note_visit copies each result into the slot of its index, then
 * fetches each entry again with fetch_entry and compares it with its slot. Both passes use one
 * open directory stream, and the batch pass comes first because its slots are what the second pass
 * checks.
 */
#include "testing/fetch_compare.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "engine/dir.h"
#include "engine/fetch.h"

namespace {

// Everything that can still be read from a handle; empty for none.
std::string rest_of(int handle)
{
    std::string rest;
    if (handle < 0)
        return rest;
    char block[4096];
    long got;
    // An error ends the loop just as the end of the file does, and the bytes read until then are
    // returned.
    while ((got = dir_file_read(handle, block, sizeof block)) > 0)
        rest.append(block, static_cast<std::size_t>(got));
    return rest;
}

} // namespace

std::vector<named_entry> listed_entries(const std::string& dir)
{
    std::vector<named_entry> entries;
    dir_stream* stream = dir_open(dir);
    EXPECT_NE(stream, nullptr) << dir;
    if (!stream)
        return entries;
    dir_item item;
    while (dir_read(stream, item) == dir_step::item)
        entries.push_back({item.name, item.kind});
    dir_close(stream);
    return entries;
}

namespace {

// What the batch fetch handed its visitor for one entry, with the rest of its file.
struct visited_entry {
    bool seen = false;
    fetched_entry got;
    std::string head;
    bool handle = false;
    std::string rest;
};

void note_visit(batch_run& run, std::size_t index, fetched_entry& got, const char* head)
{
    visited_entry& v = (*static_cast<std::vector<visited_entry>*>(run.owner))[index];
    EXPECT_FALSE(v.seen) << "visited twice";
    v.seen = true;
    v.got = got;
    v.head.assign(head, got.head_size);
    v.handle = got.handle >= 0;
    // The file is read out during the visit, from where the fetch left it; only the flag and these
    // bytes are compared later, not the handle's number.
    v.rest = rest_of(got.handle);
}

} // namespace

bool expect_batch_matches(const std::string& dir, const std::vector<named_entry>& entries,
                          int max_open)
{
    std::size_t count = entries.size();
    std::vector<dir_item> batch(count);
    for (std::size_t i = 0; i < count; ++i) {
        batch[i].name = entries[i].name.c_str();
        batch[i].kind = entries[i].kind;
    }
    std::vector<visited_entry> visited(count);
    // Both buffers have a fixed size whatever the count, so a result or head needed after its
    // visit must be copied, as note_visit does.
    std::vector<fetched_entry> room(batch_depth);
    std::unique_ptr<char[]> heads(new char[batch_slots * head_bytes]);
    dir_stream* stream = dir_open(dir);
    EXPECT_NE(stream, nullptr) << dir;
    // True does not mean a match here: the failure is already recorded above, and false is kept
    // for a refusal by batch_fetch.
    if (!stream)
        return true;
    // Cleared so that the check after a refusal does not pass on an errno left from before.
    errno = 0;
    batch_memo memo;
    batch_run run;
    run.dir = stream;
    run.items = batch.data();
    run.count = count;
    run.max_open = max_open;
    run.memo = &memo;
    run.heads = heads.get();
    run.got = room.data();
    run.visit = note_visit;
    run.owner = &visited;
    long done = batch_fetch(run);
    if (done < 0) {
        EXPECT_NE(errno, 0);
        for (const visited_entry& v : visited)
            EXPECT_FALSE(v.seen);
        dir_close(stream);
        return false;
    }
    EXPECT_EQ(done, static_cast<long>(count));

    char want_head[head_bytes];
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("entry " + entries[i].name);
        dir_item item;
        item.name = entries[i].name.c_str();
        item.kind = entries[i].kind;
        fetched_entry want;
        fetch_entry(stream, item, walk_fetch::head, nullptr, want_head, want);
        const visited_entry& v = visited[i];
        const fetched_entry& g = v.got;
        EXPECT_TRUE(v.seen);
        EXPECT_EQ(g.article, want.article);
        EXPECT_EQ(g.info.regular, want.info.regular);
        EXPECT_EQ(g.info.size, want.info.size);
        EXPECT_EQ(g.info.mtime, want.info.mtime);
        EXPECT_TRUE(g.info.id == want.info.id);
        EXPECT_EQ(g.open_error, want.open_error);
        EXPECT_EQ(g.read_error, want.read_error);
        EXPECT_EQ(v.head, std::string(want_head, want.head_size));
        EXPECT_EQ(v.handle, want.handle >= 0);
        EXPECT_EQ(v.rest, rest_of(want.handle));
        if (want.handle >= 0)
            dir_file_close(want.handle);
    }
    dir_close(stream);
    return true;
}
