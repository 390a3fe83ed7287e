// The two nested walks that every spool command is built on: over the newsgroups of the pointer
// file, and over the article files of one group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "spool/records.h"

// Reads the pointer file and, for each of its lines, sets rec.name and rec.path from the line and
// calls visit(rec). When the pointer file cannot be opened or read, reports it and ends the program
// with status 1.
void walk_groups(group_rec& rec, group_visitor visit);

// From now on, each group walk shows its progress on standard error: groups done of all,
// articles, the rate and the time left, on one line redrawn in place and erased at the end. The
// command line asks for it when standard error is a terminal and standard output is not (on a
// terminal the output itself shows how far the command has come).
void walk_show_progress();

// Calls visit(entry, rec) for each article file in rec.path, in directory order, with what
// rec.fetch asks for. A directory that is missing or cannot be read counts as empty from where it
// fails, and that is not reported. A failure for want of a resource (open files, memory) is
// reported, after the entries before it: "Can't list" and the directory, or "Can't stat" and an
// article, which is then not visited.
void walk_articles(group_rec& rec, article_visitor visit);

// The most of a line that read_pointer_line keeps: far beyond any real group name and path, and
// longer than the longest path the host opens, so that a path cut by it fails to open as any
// over-long path does.
constexpr std::size_t line_limit = 8192;

// The pointer file being read, a block at a time: a line is found in the block with one search,
// where a read of one byte at a time took a good part of the walk's own thread on a spool of
// many small groups.
struct pointer_reader {
    std::FILE* in = nullptr;
    std::size_t at = 0;  // the next byte of `block` to read
    std::size_t end = 0; // the bytes in `block`
    char block[16 * 1024];
};

// Reads the next line of the pointer file into `line` (replacing what it held): its first
// line_limit bytes and nothing from a NUL byte on, then its line end if it has one; the rest of
// the line is read and discarded, so memory stays bounded whatever the file holds. Returns false
// at the end of the file with nothing read, or on a read error (then std::ferror(in.in) is set).
bool read_pointer_line(pointer_reader& in, std::string& line);

// Splits one pointer-file line: the name runs to the first whitespace character, exactly one
// separator character follows, and the path runs from there to the next whitespace character. A
// NUL byte ends the line's text. A line with only a name gives an empty path.
void split_pointer_line(const char* line, std::size_t length, std::string& name, std::string& path);

// The article number that a file name spells: blanks and tabs skipped, an optional "+", then
// decimal digits up to the first other character. A name without such digits gives 0, and so does
// one whose number is negative (a "-" before the digits) or above 4294967295.
std::uint32_t article_number(const char* name);
