/*
 * Plays the input after its first byte to the fake terminal and compares each read with the
 * typed_input model over the same bytes. Both sides must read in step, as each read starts where
 * the last one stopped.
 */
#include <string>

#include "fuzz/targets.h"
#include "fuzz/typed_input.h"
#include "io/reply.h"
#include "testing/fake_term.h"

void fuzz_reply(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    unsigned choice = data[0];
    std::string script(reinterpret_cast<const char*>(data) + 1, size - 1);
    fake_term_script(script);
    typed_input model{script};

    // Two reads past the end show how the end of input reads.
    std::string reply = "earlier answer", want = reply;
    int past_end = 2;
    // The short-circuit spends past_end only once the model has used up the script.
    for (unsigned i = 0; model.at < script.size() || past_end-- > 0; ++i) {
        // The pattern repeats every eight reads: a choice of 5 makes reads 0, 2, 8 and 10 keys.
        if ((choice >> (i % 8)) & 1u) {
            int expected = next_key(model);
            if (!fuzz_check(read_key(false) == expected, "a key is the next byte, -1 at the end"))
                return;
            continue;
        }
        next_reply(model, want);
        read_reply(reply);
        if (!fuzz_check(reply == want, "a reply is the rest of the line; at the end, unchanged") ||
            !fuzz_check(reply.find('\n') == std::string::npos, "a reply holds no line end"))
            return;
    }
    fuzz_check(fake_term.input.empty(), "the reads consume the whole input");
}
