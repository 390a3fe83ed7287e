// The file viewer and the pause.
#pragma once

#include <string>

#include "spool/records.h"

// Prints the file at `path` on the screen, byte for byte. Reports "Can't open file for read." when
// it cannot be opened.
void view_file(const std::string& path);

// Shows the pause prompt, waits for one key (not echoed) and wipes the prompt off its line.
void press_key();

// "v": asks for a file name and shows that file.
void cmd_view(group_rec& rec, std::string& reply);
