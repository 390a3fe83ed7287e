// A model of what the operator's input gives each read, independent of the code under test: a
// key is the next byte (-1 at the end of input), a reply the bytes up to the next line end, the
// line end being consumed with it; at the end of input a reply is left as it was.
#pragma once

#include <string>
#include <string_view>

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
    reply.assign(typed.input.substr(typed.at, end - typed.at));
    typed.at = end < typed.input.size() ? end + 1 : end;
}

// The input not yet read.
inline std::string_view rest_of(const typed_input& typed)
{
    return typed.input.substr(typed.at);
}
