// The metrics that --prometheus prints: the text exposition format that Prometheus scrapes and
// its node exporter's textfile collector reads. A document is built whole in memory and printed
// only once complete, so that a run that fails leaves no half of one on standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/text_set.h"

// Text built up without ever throwing: once an append finds no memory, the text keeps what it
// had, `failed` is set, and every later append does nothing.
struct prom_text {
    char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t room = 0;
    bool failed = false;
};

void prom_append(prom_text& text, const char* bytes, std::size_t size);
void prom_append(prom_text& text, const char* bytes);

// Gives the text's memory back and empties it.
void prom_free(prom_text& text);

// Appends the HELP and TYPE lines of the gauge `name`; `help` is plain text without a backslash
// or a line end.
void prom_family(prom_text& text, const char* name, const char* help);

// Appends the label `key="value"` with `value`'s bytes as the format wants them: valid UTF-8 as
// it is, but the backslash, the quote and the line end as \\, \" and \n; each byte of what is not
// valid UTF-8 as U+FFFD. Returns false when a byte was replaced so, and the label alone does not
// give the bytes back.
bool prom_label(prom_text& text, const char* key, const std::string& value);

// Appends the labels of one group, in braces: group="NAME" as prom_label makes it, and for a name
// that is not valid UTF-8, group_hex="..." with all its bytes as two lower-case hexadecimal
// digits each, so that two names never share one set of labels.
void prom_group_labels(prom_text& text, const std::string& name);

// Appends one sample: `name`, the labels (`labels` as made, "{...}", or empty), a blank and the
// value, and the line end.
void prom_sample(prom_text& text, const char* name, const char* labels, std::size_t labels_size,
                 std::uint64_t value);
void prom_sample_seconds(prom_text& text, const char* name, const char* labels,
                         std::size_t labels_size, double seconds);

// A count of one kind, for prom_counts.
struct prom_count {
    const char* kind; // a label value that needs no escape
    std::uint64_t count;
};

// Appends the family `name` with one sample of each of the `size` counts, labelled
// kind="KIND".
void prom_counts(prom_text& text, const char* name, const char* help, const prom_count* counts,
                 std::size_t size);

// Appends the family spindrel_walk_seconds with the one sample of `command` (a label of its own,
// so that the documents of several commands can lie side by side in one textfile directory).
void prom_walk_seconds(prom_text& text, const char* command, double seconds);

// Writes the text to standard output when it is whole; otherwise reports the lack of memory and
// writes nothing. Returns whether it wrote it. Frees the text either way.
bool prom_print(prom_text& text);

// One figure of a group, as one metric family of the document.
struct prom_figure {
    const char* name;
    const char* help;
};

// The groups' figures, kept until the document is printed: the format wants all the samples of
// one family together, and the walk meets the groups one after the other. Each group appears once,
// with the figures of its first line in the pointer file.
struct prom_groups {
    prom_text rows;          // each group: its figures, the mask of those it has, its labels
    std::size_t figures = 0; // figures per group
    std::size_t count = 0;
    text_set names; // the names seen, for a group listed twice
};

// Adds a group with its `figures` values (those whose bit is clear in `present` are left out of
// the document). Returns false when there was no memory for it (then rows.failed is set).
bool prom_groups_add(prom_groups& groups, const std::string& name, const std::uint64_t* values,
                     unsigned present);

// Appends every figure's family, each with the samples of all the groups that have it, in the
// order they were added; then frees the groups.
void prom_groups_write(prom_groups& groups, const prom_figure* figures, prom_text& text);

// Frees the groups without writing them.
void prom_groups_free(prom_groups& groups);
