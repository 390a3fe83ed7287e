#include <string>

#include "console/reply.h"
#include "fuzz/targets.h"
#include "testing/fake_term.h"

void fuzz_reply(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    unsigned choice = data[0];
    std::string typed(reinterpret_cast<const char*>(data) + 1, size - 1);
    fake_term_script(typed);

    // A model of the input stream: a key takes one byte, a reply the bytes up to the next line
    // end and the line end itself. Two reads past the end show how the end of input reads.
    std::size_t at = 0;
    std::string reply = "earlier answer";
    int past_end = 2;
    for (unsigned i = 0; at < typed.size() || past_end-- > 0; ++i) {
        bool key = (choice >> (i % 8)) & 1u;
        if (key) {
            int want = at < typed.size() ? static_cast<unsigned char>(typed[at]) : -1;
            if (at < typed.size())
                ++at;
            if (!fuzz_check(read_key(false) == want, "a key is the next byte, -1 at the end"))
                return;
            continue;
        }
        std::string want = reply;
        if (at < typed.size()) {
            std::size_t end = typed.find('\n', at);
            if (end == std::string::npos)
                end = typed.size();
            want = typed.substr(at, end - at);
            at = end < typed.size() ? end + 1 : end;
        }
        read_reply(reply);
        if (!fuzz_check(reply == want, "a reply is the rest of the line; at the end, unchanged") ||
            !fuzz_check(reply.find('\n') == std::string::npos, "a reply holds no line end"))
            return;
    }
    fuzz_check(fake_term.input.empty(), "the reads consume the whole input");
}
