/*
 * Runs the Windows directory reading on real files in a temporary spool and checks which names
 * come out, in what order and with what sizes. Most tests go through the walk: note_entry, as its
 * visitor, copies each entry into the global `listed`, and the test then compares names or sizes.
 * `listed` is shared by the tests, so it must be emptied before each walk; names_in does that
 * itself. The last test calls dir_open and dir_open_file directly, without a walk.
 */
#include "engine/dir.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "engine/fetch.h"
#include "engine/serial.h"
#include "spool/fs.h"
#include "spool/records.h"
#include "spool/walk.h"
#include "testing/temp_spool.h"
#include "testing/utf8.h"

namespace {

// Holds its own copy of the name, because an art_entry and its name are valid only while the
// visitor runs.
struct seen_entry {
    std::string name;
    std::uint64_t size;
    std::int64_t stamp;
    local_time written;
};
// Global because a visitor is a plain function pointer and can capture nothing.
std::vector<seen_entry> listed;

void note_entry(const art_entry& entry, group_rec&)
{
    listed.push_back({entry.name, entry.size, entry.stamp, entry.written});
}

// Returns the names in the walk's order, unsorted, and leaves `listed` filled so that a caller can
// check sizes afterwards. A failed walk is reported with EXPECT, as ASSERT needs a function
// returning void.
std::vector<std::string> names_in(const std::string& dir)
{
    listed.clear();
    group_rec rec;
    EXPECT_TRUE(serial_walk(dir, rec.fetch, rec.prepare, note_entry, rec, 0)) << dir;
    std::vector<std::string> names;
    for (const seen_entry& e : listed)
        names.push_back(e.name);
    return names;
}

void note_group_entries(group_rec& rec)
{
    walk_articles(rec, note_entry);
}

TEST(DirWin32, ListsOnlyOrdinaryFilesByName)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    for (const char* name : {"12", "3", "hidden", "system", ".dot", "7"})
        spool.add_article("g", name, "abc");
    // A directory with a number for its name: it must be left out for its kind, not its name.
    spool.add_group("g/5");
    ASSERT_TRUE(::SetFileAttributesW(wide(dir + "/hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW(wide(dir + "/system").c_str(), FILE_ATTRIBUTE_SYSTEM));
    // Order is by name as text, so "12" comes before "3".
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"12", "3", "7"}));
}

TEST(DirWin32, TakesEitherSeparatorAndATrailingOne)
{
    temp_spool spool;
    spool.add_article("news/a.b", "1", "x");
    spool.add_article("news/a.b", "2", "y");
    std::string root = spool.spool_dir();
    std::string back = root;
    for (char& c : back)
        if (c == '/')
            c = '\\';
    for (const std::string& dir :
         {root + "/news/a.b", back + "\\news\\a.b", root + "\\news/a.b", root + "/news/a.b/",
          back + "\\news\\a.b\\", root + "/news\\a.b\\"})
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"1", "2"})) << dir;
}

TEST(DirWin32, NonAsciiNamesCrossTheHostBoundaryAsUtf8)
{
    temp_spool spool;
    // The literal is split before "e" because a hex escape takes every hex digit that follows:
    // unsplit, "\x9fe" would be one escape.
    spool.add_article("news/gr\xc3\xbc\xc3\x9f"
                      "e/\xe6\x97\xa5\xe6\x9c\xac",
                      "9", "four");
    spool.add_article("news/gr\xc3\xbc\xc3\x9f"
                      "e/\xe6\x97\xa5\xe6\x9c\xac",
                      "\xc3\xa9t\xc3\xa9", "x");
    EXPECT_EQ(names_in(spool.host("news/gr\xc3\xbc\xc3\x9f"
                                  "e/\xe6\x97\xa5\xe6\x9c\xac")),
              (std::vector<std::string>{"9", "\xc3\xa9t\xc3\xa9"}));

    // The walk reaches it through a pointer line and counts its bytes.
    spool.write_pointer("g " +
                        spool.host("news/gr\xc3\xbc\xc3\x9f"
                                   "e\\\xe6\x97\xa5\xe6\x9c\xac") +
                        "\r\n");
    group_rec rec;
    // This walk does not go through names_in, so the list is emptied here.
    listed.clear();
    walk_groups(rec, note_group_entries);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].size, 4u);
}

TEST(DirWin32, SizeAboveFourGibibytes)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    HANDLE h = ::CreateFileW(wide(dir + "/1").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    // Needs both halves of the size: the high word is 1 and the low word 1073741841, which alone
    // would be the result if the high one were lost.
    at.QuadPart = (5LL << 30) + 17;
    EXPECT_TRUE(::SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    // Sets the length at the file pointer, so no gigabytes have to be written.
    EXPECT_TRUE(::SetEndOfFile(h));
    ::CloseHandle(h);
    names_in(dir);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].size, (5ull << 30) + 17);
}

// An entry that the listing described (an identity all zero) keeps the listing's size and time,
// and the handle is only checked for being an ordinary file; one that a stat described must be
// the same file.
TEST(DirWin32, OpenFileOfAListedEntryChecksTheHandleOnly)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    spool.add_article("g", "1", "abc");
    spool.add_group("g/sub");
    dir_stream* d = dir_open(dir);
    ASSERT_NE(d, nullptr);
    // The zero id marks the entry as one the search described. dir_open_file then copies this
    // record and refreshes only `regular`, so the invented time must come back unchanged.
    file_info listed_info{.regular = true, .size = 3, .mtime = 123456, .id = {}};
    file_info info;
    int h = dir_open_file(d, "1", dir_kind::regular, &listed_info, info);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(info.regular);
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(info.mtime, 123456);
    char bytes[8];
    EXPECT_EQ(dir_file_read(h, bytes, sizeof bytes), 3);
    dir_file_close(h);
    // The directory itself opens, thanks to backup semantics; the handle's attributes then
    // overrule the record's `regular = true`.
    EXPECT_EQ(dir_open_file(d, "sub", dir_kind::regular, &listed_info, info), dir_not_article);
    errno = 0;
    EXPECT_EQ(dir_open_file(d, "gone", dir_kind::regular, &listed_info, info), -1);
    EXPECT_EQ(errno, ENOENT);
    file_info other = listed_info;
    // A nonzero id switches dir_open_file to the full facts of the handle, whose identity does not
    // match this one.
    other.id = {1, 1};
    EXPECT_EQ(dir_open_file(d, "1", dir_kind::check, &other, info), dir_not_article);
    dir_close(d);
}

} // namespace
