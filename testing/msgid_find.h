// The identifier search over one whole buffer, for the tests and the fuzz target that hold the
// chunked search of commands/msgid.h to it.
#pragma once

#include <cstddef>
#include <string>

// Returns true and sets `id` when the buffer holds an identifier no longer than msgid_limit,
// false otherwise (then `id` is empty).
bool msgid_find(const char* bytes, std::size_t size, std::string& id);
