/*
 * Checks split_pointer_line on the text before the first NUL: the name must be its prefix, then
 * one whitespace byte, then the path up to the next whitespace. The two pieces are then joined
 * into a new line, which must split into the same pieces.
 */
#include <string>
#include <string_view>

#include "fuzz/targets.h"
#include "spool/walk.h"

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool has_space_or_nul(std::string_view s)
{
    for (char c : s)
        if (c == '\0' || is_space(c))
            return true;
    return false;
}

} // namespace

void fuzz_pointer_line(const std::uint8_t* data, std::size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    // Neither starts empty, so a split that leaves one untouched shows: "stale name" holds a space
    // and breaks the first property below.
    std::string name = "stale name", path = "stale path";
    split_pointer_line(line.data(), line.size(), name, path);

    // Nothing at or after a NUL byte takes part.
    std::string_view text = line.substr(0, line.find('\0'));
    if (!fuzz_check(!has_space_or_nul(name) && !has_space_or_nul(path),
                    "neither name nor path holds whitespace or NUL") ||
        !fuzz_check(text.starts_with(name), "the name is where the line begins"))
        return;
    // A shorter name means a byte stands at text[name.size()], so skipping it stays in range: "a b
    // c" gives the rest "b c" and the path "b".
    if (name.size() < text.size()) {
        std::string_view rest = text.substr(name.size() + 1);
        if (!fuzz_check(is_space(text[name.size()]), "the name ends at whitespace") ||
            !fuzz_check(rest.starts_with(path), "the path follows the one separator"))
            return;
        fuzz_check(path.size() == rest.size() || is_space(rest[path.size()]),
                   "the path ends at whitespace or at the end of the text");
    } else {
        fuzz_check(path.empty(), "a line that is all name has an empty path");
    }

    // A line written back from the two pieces, as newsgroup creation writes one, splits into
    // the same two pieces.
    std::string again = std::string(name).append(" ").append(path).append("\n");
    std::string name2, path2;
    split_pointer_line(again.data(), again.size(), name2, path2);
    fuzz_check(name2 == name && path2 == path, "a rewritten line splits the same way");
}
