// A model of what the operator's input gives each read, independent of the code under test: a
// key is the next byte (-1 at the end of input), a reply the bytes up to the next line end (at
// most reply_limit of them, none from a NUL on), the line end being consumed with it; at the end
// of input a reply is left as it was.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "io/reply.h"

struct typed_input {
    std::string_view input;
    std::size_t at = 0;
};

inline int next_key(typed_input& typed)
{
    if (typed.at >= typed.input.size())
        return -1;
    return static_cast<unsigned char>(typed.input[typed.at++]);
}

inline void next_reply(typed_input& typed, std::string& reply)
{
    if (typed.at >= typed.input.size())
        return;
    std::size_t end = typed.input.find('\n', typed.at);
    if (end == std::string_view::npos)
        end = typed.input.size();
    std::string_view line = typed.input.substr(typed.at, end - typed.at);
    reply.assign(line.substr(0, std::min(line.find('\0'), reply_limit)));
    typed.at = end < typed.input.size() ? end + 1 : end;
}

// The input not yet read.
inline std::string_view rest_of(const typed_input& typed)
{
    return typed.input.substr(typed.at);
}
