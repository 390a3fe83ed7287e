// Names from the spool as the screen shows them.
#pragma once

// `name` as it is to be printed on standard output. When that is a terminal (or a console), every
// control byte in it (below 0x20, and 0x7F) is shown as "?", as ls shows names on a terminal, and
// so is each of the two bytes of a C1 control character written in UTF-8 (U+0080 to U+009F,
// which terminals take as ESC and a letter), so that a hostile group or file name cannot move the
// cursor, clear the screen or set the terminal's title. The name keeps its length in bytes, and
// so its columns. Through a pipe or into a file it is `name` itself, every byte as it is. A
// changed copy lives until the next call; call it from the thread that prints.
const char* shown_name(const char* name);
