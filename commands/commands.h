// The spool commands that the menu keys run, the program-wide totals, and the shared helpers.
#pragma once

#include <cstdint>
#include <string>

#include "spool/records.h"

// Bytes and articles summed over a whole command by "s" and "e"; each of their commands sets both
// to 0 as it starts.
extern std::uint64_t total_size;
extern std::uint64_t total_arts;
// Sets both totals to 0, for a command that sums them, so that no figure carries over from the
// command before.
void reset_totals();

// "s": one line per group with size, article count, lowest and highest number, then the totals.
void cmd_stats(group_rec& rec, std::string& reply);
// The statistics command's group visitor.
void stat_group(group_rec& rec);
// The same report as one JSON document: per group, in the pointer file's order, its name, its
// directory, bytes, articles, when it has an article the lowest and highest number, and how many
// of its articles are links (a file with more than one name, or a symlink); then the totals,
// and the spool's files each counted once, as the disk holds them.
void stats_json(group_rec& rec);
// The same figures as metrics in the text exposition format that Prometheus reads, with the
// time the walk took; printed once the document is whole.
void stats_prometheus(group_rec& rec);

// "a": writes a fresh active file and shows each line.
void cmd_active(group_rec& rec, std::string& reply);
// Tallies one group and writes its active line to rec.out, and to the screen when rec.echo is set.
void active_group(group_rec& rec);

// "h": writes a fresh history file, one line per article that has a message identifier, and one
// "." on the screen for each line.
void cmd_history(group_rec& rec, std::string& reply);
// Whether the last run of "h" showed a dot: its line of dots is then still open on the screen.
bool hist_dots_shown();
// The history command's group visitor: hist_out for each article of the group.
void hist_group(group_rec& rec);
// The history's prepare function, run by the walk on a worker thread: from the article's head
// and handle (a walk that fetched walk_fetch::head), finds the identifier and makes the line up
// to the group's name, or notes what hist_out is to report. Returns false when there was no
// memory for the line (then `made` notes that too).
bool hist_prepare(const art_entry& entry, art_made& made);
// Writes the history line of one article to rec.out, if the article has a message identifier,
// and shows a "." for it, from what hist_prepare made (or, for an entry without it, from the
// head and handle). An article that cannot be opened or read, or one with an identifier whose
// time the host cannot convert to local time, is reported and skipped.
void hist_out(const art_entry& entry, group_rec& rec);

// "e": asks for a number of days and reports which articles are older than that; it only reports
// and changes no file.
void cmd_expire(group_rec& rec, std::string& reply);
// The number of days in a typed answer: blanks and tabs skipped, an optional sign, decimal digits
// up to the first other character; no digits give 0, and a number out of range is clamped.
std::int64_t read_days(const std::string& reply);
// What "e" does once it has the number of days: the report and its totals.
void expire_report(group_rec& rec, std::int64_t days);
// The same walk as one JSON document: the days, the cut-off in local time, per group what
// expires and what is kept, in articles and bytes, and the totals.
void expire_json(group_rec& rec, std::int64_t days);
// The same figures as metrics in the text exposition format that Prometheus reads, with the
// days, the cut-off and the time the walk took; printed once the document is whole.
void expire_prometheus(group_rec& rec, std::int64_t days);
// The expiry report's group visitor: the group's "Newsgroup: " line, then its articles.
void expire_group(group_rec& rec);
// Marks one article "EXP " when its time, to the minute, lies before rec.now minus rec.age, and
// adds it to the totals; otherwise marks it "OK  ". An article whose time has no local time is
// decided by its time in seconds.
void expire_article(const art_entry& entry, group_rec& rec);

// "c": prepares a pointer file and an active file with a new newsgroup added.
void cmd_create(group_rec& rec, std::string& reply);

// What check_active found, by kind of difference.
struct active_differences {
    std::uint64_t unreadable = 0;       // lines that cannot be read
    std::uint64_t twice = 0;            // lines of a group that has a line before them
    std::uint64_t not_in_active = 0;    // groups of the pointer file that have no line
    std::uint64_t not_in_pointer = 0;   // lines whose group the pointer file lacks
    std::uint64_t above_high = 0;       // groups with articles above their line's high mark
    std::uint64_t low_above_lowest = 0; // groups whose lowest article is below their low mark
};

// Compares the active file at `path` with what the spool's directories hold now, in the walk
// that "a" makes, and prints one line for each difference when `print` is set; the differences
// by kind go into *found when it is given, and the file's lines into *lines. Returns 0 when
// there is none, 1 when there is any, and 2 when `path` could not be read or anything else was
// reported (the differences are then not to be trusted whole); a fatal failure of the walk ends
// the program with 2 as well. The file is only read.
int check_active(group_rec& rec, const std::string& path, bool print = true,
                 active_differences* found = nullptr, std::uint64_t* lines = nullptr);
// The same comparison as metrics in the text exposition format that Prometheus reads: the
// differences by kind, the lines of the active file and the time the walk took, printed once the
// document is whole; nothing is printed when check_active would return 2, nor any line of a
// difference. Returns what check_active does (2 also when the document could not be made).
int check_active_prometheus(group_rec& rec, const std::string& path);

// What check_history found, by kind of difference.
struct history_differences {
    std::uint64_t unreadable = 0;       // lines that cannot be read
    std::uint64_t twice = 0;            // lines of an article that has a line before them
    std::uint64_t other_identifier = 0; // articles that carry another identifier than their line's
    std::uint64_t no_identifier = 0;    // articles with a line that carry no identifier now
    std::uint64_t missing = 0;          // articles with an identifier that have no line
    std::uint64_t two_files = 0;        // files that carry an identifier another file carries
    std::uint64_t gone = 0;             // lines whose article is gone
};

// Compares the history file at `path`, in the layout "h" writes, with what "h" would write now,
// without writing any file, and prints one line for each difference when `print` is set; the
// differences by kind go into *found when it is given. Returns 0 when there is none, 1 when there
// is any, and 2 when `path` could not be read, memory lacked or anything else was reported (the
// differences are then not to be trusted whole); a fatal failure of the walk ends the program
// with 2 as well. Memory: a fixed cost for each line of HISTORY (a record and its slots in two
// indexes) beside the bytes of its identifier and article, and the same for each article that
// HISTORY lacks.
int check_history(group_rec& rec, const std::string& path, bool print = true,
                  history_differences* found = nullptr, std::uint64_t* lines = nullptr);
// The same comparison as metrics in the text exposition format that Prometheus reads: the
// differences by kind, the lines of HISTORY and the time the walk took, printed once the document
// is whole; nothing is printed when check_history would return 2, nor any line of a difference.
// Returns what check_history does (2 also when the document could not be made).
int check_history_prometheus(group_rec& rec, const std::string& path);
