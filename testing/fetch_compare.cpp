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

bool expect_batch_matches(const std::string& dir, const std::vector<named_entry>& entries,
                          int max_open)
{
    std::size_t count = entries.size();
    std::vector<dir_item> batch(count);
    for (std::size_t i = 0; i < count; ++i) {
        batch[i].name = entries[i].name.c_str();
        batch[i].kind = entries[i].kind;
    }
    std::unique_ptr<char[]> heads(new char[count * head_bytes + 1]);
    std::vector<fetched_entry> got(count);
    dir_stream* stream = dir_open(dir);
    EXPECT_NE(stream, nullptr) << dir;
    if (!stream)
        return true;
    errno = 0;
    batch_memo memo;
    long filled = batch_fetch(stream, batch.data(), count, max_open, heads.get(), got.data(), memo);
    if (filled < 0) {
        EXPECT_NE(errno, 0);
        for (const fetched_entry& g : got)
            EXPECT_FALSE(g.article);
        dir_close(stream);
        return false;
    }
    EXPECT_EQ(filled, static_cast<long>(count));

    char head[head_bytes];
    for (std::size_t i = 0; i < static_cast<std::size_t>(filled); ++i) {
        SCOPED_TRACE("entry " + entries[i].name);
        dir_item item;
        item.name = entries[i].name.c_str();
        item.kind = entries[i].kind;
        fetched_entry want;
        fetch_entry(stream, item, walk_fetch::head, nullptr, head, want);
        const fetched_entry& g = got[i];
        EXPECT_EQ(g.article, want.article);
        EXPECT_EQ(g.info.regular, want.info.regular);
        EXPECT_EQ(g.info.size, want.info.size);
        EXPECT_EQ(g.info.mtime, want.info.mtime);
        EXPECT_TRUE(g.info.id == want.info.id);
        EXPECT_EQ(g.open_error, want.open_error);
        EXPECT_EQ(g.read_error, want.read_error);
        EXPECT_EQ(std::string(heads.get() + i * head_bytes, g.head_size),
                  std::string(head, want.head_size));
        EXPECT_EQ(g.handle >= 0, want.handle >= 0);
        EXPECT_EQ(rest_of(g.handle), rest_of(want.handle));
        if (g.handle >= 0)
            dir_file_close(g.handle);
        if (want.handle >= 0)
            dir_file_close(want.handle);
    }
    dir_close(stream);
    return true;
}
