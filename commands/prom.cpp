/*
 * Builds a metrics document in a growing byte buffer and prints it in one go. A failed append is
 * remembered in the buffer, so callers chain appends unchecked and the outcome is tested once, in
 * prom_print. Group figures arrive group by group but leave family by family, so they wait in a
 * second such buffer as packed rows, which prom_groups_write goes through once per figure.
 * groups.figures must be set before the first add and stay unchanged until the write, since row
 * lengths are worked out from it.
 */
#include "commands/prom.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/json.h"
#include "io/report.h"
#include "io/term.h"

namespace {

// A group's row in prom_groups::rows: its figures, the mask of those it has, the size of its
// labels, then the labels themselves, padded to the figures' alignment.
struct row_head {
    // Bit f set means that figure f gets a sample.
    std::uint32_t present;
    // Size without the padding, as prom_sample needs it.
    std::uint32_t labels_size;
};

std::size_t padded(std::size_t size)
{
    // Rounds up to a multiple of 8: 13 gives 20 / 8 * 8 = 16, and 16 stays 16.
    return (size + 7) / 8 * 8;
}

std::size_t row_bytes(const prom_groups& groups, const row_head& head)
{
    // With two figures and the 15 bytes of {group="g.one"}, a row takes 8 + 16 + 16 = 40 bytes.
    // Each part is a multiple of 8, so the next row starts on one too.
    return sizeof(row_head) + groups.figures * sizeof(std::uint64_t) + padded(head.labels_size);
}

} // namespace

void prom_append(prom_text& text, const char* bytes, std::size_t size)
{
    // An empty append ends here, so a null pointer with size 0 never reaches memcpy.
    if (text.failed || size == 0)
        return;
    // Compared by subtraction because size never exceeds room, while adding the two sizes could
    // wrap around.
    if (size > text.room - text.size) {
        std::size_t room = text.room < 4096 ? 4096 : text.room;
        // Doubles until the bytes fit: with 4000 of 4096 used, 5000 more take the room past 8192
        // to 16384.
        while (room - text.size < size) {
            if (room > SIZE_MAX / 2) {
                text.failed = true;
                return;
            }
            room *= 2;
        }
        // The result is held apart, because on failure the old block is still the text's to free.
        void* grown = std::realloc(text.bytes, room);
        if (!grown) {
            text.failed = true;
            return;
        }
        text.bytes = static_cast<char*>(grown);
        text.room = room;
    }
    std::memcpy(text.bytes + text.size, bytes, size);
    text.size += size;
}

void prom_append(prom_text& text, const char* bytes)
{
    prom_append(text, bytes, std::strlen(bytes));
}

void prom_free(prom_text& text)
{
    std::free(text.bytes);
    // Clears `failed` as well, so a caller that needs the flag must read it first.
    text = prom_text{};
}

void prom_family(prom_text& text, const char* name, const char* help)
{
    prom_append(text, "# HELP ");
    prom_append(text, name);
    prom_append(text, " ");
    prom_append(text, help);
    prom_append(text, "\n# TYPE ");
    prom_append(text, name);
    prom_append(text, " gauge\n");
}

bool prom_label(prom_text& text, const char* key, const std::string& value)
{
    bool whole = true;
    prom_append(text, key);
    prom_append(text, "=\"");
    const auto* at = reinterpret_cast<const unsigned char*>(value.data());
    std::size_t left = value.size();
    while (left > 0) {
        // A length of 0 marks a byte that starts no valid sequence. Stepping over that one byte
        // keeps the loop moving and lets decoding resume at the next: e2 82 gives two
        // replacements.
        std::size_t length = utf8_length(at, left);
        if (length == 0) {
            prom_append(text, "\xef\xbf\xbd"); // U+FFFD
            whole = false;
            length = 1;
        } else if (*at == '\\') {
            prom_append(text, "\\\\");
        } else if (*at == '"') {
            prom_append(text, "\\\"");
        } else if (*at == '\n') {
            prom_append(text, "\\n");
        } else {
            prom_append(text, reinterpret_cast<const char*>(at), length);
        }
        at += length;
        left -= length;
    }
    prom_append(text, "\"");
    return whole;
}

void prom_group_labels(prom_text& text, const std::string& name)
{
    prom_append(text, "{");
    // "a\xff" and "a\xfe" would show the same group value; group_hex, 61ff against 61fe, tells
    // them apart.
    if (!prom_label(text, "group", name)) {
        prom_append(text, ",group_hex=\"");
        static const char digits[] = "0123456789abcdef";
        for (char c : name) {
            // A plain char may be negative, which would index outside the digits.
            auto byte = static_cast<unsigned char>(c);
            char pair[2] = {digits[byte >> 4], digits[byte & 15]};
            prom_append(text, pair, 2);
        }
        prom_append(text, "\"");
    }
    prom_append(text, "}");
}

void prom_sample(prom_text& text, const char* name, const char* labels, std::size_t labels_size,
                 std::uint64_t value)
{
    // A blank, at most 20 digits, the line end and the terminator make 23 bytes.
    char figure[32];
    int length = std::snprintf(figure, sizeof figure, " %" PRIu64 "\n", value);
    prom_append(text, name);
    prom_append(text, labels, labels_size);
    prom_append(text, figure, static_cast<std::size_t>(length));
}

void prom_sample_seconds(prom_text& text, const char* name, const char* labels,
                         std::size_t labels_size, double seconds)
{
    char figure[64];
    int length = std::snprintf(figure, sizeof figure, " %.6f\n", seconds);
    prom_append(text, name);
    prom_append(text, labels, labels_size);
    prom_append(text, figure, static_cast<std::size_t>(length));
}

void prom_counts(prom_text& text, const char* name, const char* help, const prom_count* counts,
                 std::size_t size)
{
    prom_family(text, name, help);
    for (std::size_t i = 0; i < size; ++i) {
        std::string labels = std::string("{kind=\"") + counts[i].kind + "\"}";
        prom_sample(text, name, labels.data(), labels.size(), counts[i].count);
    }
}

void prom_walk_seconds(prom_text& text, const char* command, double seconds)
{
    prom_family(text, "spindrel_walk_seconds",
                "Seconds that the walk of the spool took, by the command that made it.");
    prom_text labels;
    prom_append(labels, "{");
    prom_label(labels, "command", command);
    prom_append(labels, "}");
    // The labels have a failure flag of their own; unless it is passed on, the document would
    // print as whole without its sample.
    if (labels.failed)
        text.failed = true;
    else
        prom_sample_seconds(text, "spindrel_walk_seconds", labels.bytes, labels.size, seconds);
    prom_free(labels);
}

bool prom_print(prom_text& text)
{
    bool whole = !text.failed;
    if (whole)
        term_write_bytes(text.bytes, text.size);
    prom_free(text);
    if (!whole) {
        // Set here because growth can also stop at the size limit, with no failed call to set
        // errno.
        errno = ENOMEM;
        report("Can't make the metrics");
    }
    return whole;
}

bool prom_groups_add(prom_groups& groups, const std::string& name, const std::uint64_t* values,
                     unsigned present)
{
    if (groups.rows.failed)
        return false;
    // A repeated name counts as success and its new values are dropped.
    switch (text_set_add(groups.names, name.data(), name.size())) {
    case set_add::present:
        return true;
    case set_add::no_memory:
        groups.rows.failed = true;
        return false;
    case set_add::added:
        break;
    }
    // The labels are made straight into the rows, after the head and the figures.
    std::size_t start = groups.rows.size;
    // The labels' size is not known yet, so the head goes in with 0 and is overwritten below.
    // `start` is an offset because growing may move the buffer.
    row_head head{present, 0};
    prom_append(groups.rows, reinterpret_cast<const char*>(&head), sizeof head);
    prom_append(groups.rows, reinterpret_cast<const char*>(values),
                groups.figures * sizeof(std::uint64_t));
    std::size_t labels_at = groups.rows.size;
    prom_group_labels(groups.rows, name);
    // After a failure the head may not be in the buffer at all, so it must not be overwritten.
    if (groups.rows.failed)
        return false;
    head.labels_size = static_cast<std::uint32_t>(groups.rows.size - labels_at);
    std::memcpy(groups.rows.bytes + start, &head, sizeof head);
    static const char zeros[8] = {};
    // At most 7 zeros are needed; 15 bytes of labels take one.
    prom_append(groups.rows, zeros, padded(head.labels_size) - head.labels_size);
    ++groups.count;
    return !groups.rows.failed;
}

void prom_groups_write(prom_groups& groups, const prom_figure* figures, prom_text& text)
{
    // Rows that lack memory may be cut short, so they are not read and the whole document fails.
    if (groups.rows.failed)
        text.failed = true;
    for (std::size_t f = 0; f < groups.figures && !text.failed; ++f) {
        prom_family(text, figures[f].name, figures[f].help);
        std::size_t at = 0;
        for (std::size_t g = 0; g < groups.count; ++g) {
            row_head head;
            std::memcpy(&head, groups.rows.bytes + at, sizeof head);
            const char* values = groups.rows.bytes + at + sizeof head;
            const char* labels = values + groups.figures * sizeof(std::uint64_t);
            // The mask limits a group to the bits of an unsigned. The stats command's mask for a
            // group without articles is 1 + 2 + 16 = 19, so figures 2 and 3 are skipped.
            if (head.present & (1u << f)) {
                std::uint64_t value;
                std::memcpy(&value, values + f * sizeof value, sizeof value);
                prom_sample(text, figures[f].name, labels, head.labels_size, value);
            }
            // Rows differ in length, so the next is found only by stepping over this one, written
            // or not.
            at += row_bytes(groups, head);
        }
    }
    prom_groups_free(groups);
}

void prom_groups_free(prom_groups& groups)
{
    prom_free(groups.rows);
    text_set_free(groups.names);
    // The figure count outlives the reset, so the groups can be filled again.
    std::size_t figures = groups.figures;
    groups = prom_groups{};
    groups.figures = figures;
}
