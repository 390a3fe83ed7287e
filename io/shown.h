// Names from the spool as the screen shows them.
#pragma once

#include <cstddef>
#include <string_view>

// `name` as it is to be printed on standard output. When that is a terminal (or a console),
// everything in it that is not a printable character in UTF-8 is shown as "?", as ls shows names
// on a terminal, so that a hostile group or file name cannot move the cursor, clear the screen
// or set the terminal's title: one "?" for each control character (a byte below 0x20, 0x7F, and
// a C1 control U+0080 to U+009F in UTF-8, which terminals take as ESC and a letter), and for each
// non-character (U+FDD0 to U+FDEF, and the last two code points of every plane); one "?" for
// each byte that is not part of a well-formed UTF-8 character (a lone 0x80 to 0xFF, which
// terminals that take 8-bit controls read as one, and the bytes of an overlong form, of a
// surrogate and of a sequence cut short). Through a pipe or into a file it is `name` itself,
// every byte as it is. A changed copy lives until the next call; call it from the thread that
// prints.
const char* shown_name(const char* name);

// `name` as it is to be printed on standard error: by the rule of shown_name when standard error
// is a terminal (or a console), every byte as it is otherwise. The copy lives as shown_name's.
const char* shown_error_name(const char* name);

// The field width that "%-*s" needs so that `shown`, a result of shown_name, takes `columns`
// columns of the screen: `columns` and as many more as `shown` has bytes beyond the columns it
// takes (a letter in UTF-8 is two bytes or more for one column, a combining accent takes none, an
// East Asian wide character two). Through a pipe or into a file it is `columns`: the field counts
// bytes, as the standard conversion does.
int shown_field(const char* shown, int columns);

// Copies `text`, from byte `at` on, into `out` as shown_name shows it on a screen, whatever
// standard output is, as far as `room` bytes take whole characters; moves `at` past what it took
// and returns the bytes written. Allocates nothing: the reports on a terminal go through it.
std::size_t shown_copy(std::string_view text, std::size_t& at, char* out, std::size_t room);
