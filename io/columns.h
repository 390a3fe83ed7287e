// How much room a character takes on a terminal.
#pragma once

// The columns that the printable character `c` takes: 0 for a combining mark, a format character
// or a conjoining vowel or final of a Hangul syllable (drawn over or into the character before
// it), 2 for a wide or full-width character of East Asian scripts, 1 for any other.
int char_columns(char32_t c);
