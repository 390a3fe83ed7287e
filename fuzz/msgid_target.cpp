#include <string>
#include <string_view>

#include "commands/msgid.h"
#include "fuzz/targets.h"
#include "testing/msgid_find.h"

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_id(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

// The search done the plain way, line by line: the first line whose first twelve characters are
// "message-id: " (letters in either case) decides. On it, the first "<" before any NUL starts
// the identifier, which runs up to whitespace, a NUL or the line's end; no "<" means none, and
// nor does an identifier longer than msgid_limit.
bool find_by_lines(std::string_view article, std::string& id)
{
    std::string_view key = "message-id: ";
    for (std::size_t at = 0; at <= article.size();) {
        std::size_t end = article.find('\n', at);
        std::string_view line = article.substr(at, end == std::string_view::npos ? end : end - at);
        bool match = line.size() >= key.size();
        for (std::size_t i = 0; match && i < key.size(); ++i)
            match = lower(line[i]) == key[i];
        if (match) {
            std::string_view rest = line.substr(key.size());
            rest = rest.substr(0, rest.find('\0'));
            std::size_t open = rest.find('<');
            if (open == std::string_view::npos)
                return false;
            std::size_t close = open + 1;
            while (close < rest.size() && !ends_id(rest[close]))
                ++close;
            if (close - open > msgid_limit)
                return false; // refused whole
            id.assign(rest.substr(open, close - open));
            return true;
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return false;
}

// One search state and one text for every input, as the history command reuses one text for the
// whole walk: what one article leaves in it must not reach the next.
msgid_scan scan;
made_text scan_text;

bool scan_found(const std::string& want_id)
{
    return std::string_view(scan_text.bytes, scan_text.size) == want_id;
}

// Feeds the article in pieces whose sizes cycle through `sizes`; stops at the first piece that
// ends the search, as a reader would, unless `feed_on` asks to go on feeding.
bool scan_in_pieces(std::string_view article, const std::uint8_t* sizes, std::size_t count,
                    bool feed_on)
{
    msgid_start(scan, scan_text);
    bool done = false;
    for (std::size_t at = 0, i = 0; at < article.size() && (feed_on || !done); ++i) {
        std::size_t piece = count ? 1 + sizes[i % count] % 64 : 1;
        if (piece > article.size() - at)
            piece = article.size() - at;
        done = msgid_feed(scan, article.data() + at, piece);
        at += piece;
    }
    return msgid_end(scan);
}

} // namespace

void fuzz_msgid(const std::uint8_t* data, std::size_t size)
{
    // The first four bytes give the sizes of the pieces the article is fed in.
    std::size_t head = size < 4 ? size : 4;
    std::string_view article(reinterpret_cast<const char*>(data) + head, size - head);

    std::string want_id;
    bool want = find_by_lines(article, want_id);
    std::string id = "stale";
    bool found = msgid_find(article.data(), article.size(), id);
    if (!fuzz_check(found == want && id == (want ? want_id : ""),
                    "the search in one buffer agrees with the reading line by line"))
        return;

    struct chunking {
        const std::uint8_t* sizes;
        std::size_t count;
        bool feed_on;
    };
    const chunking chunkings[] = {
        {nullptr, 0, false}, // byte by byte
        {data, head, false}, // pieces of the sizes the input chose
        {data, head, true},  // the same, going on after the search has ended
    };
    for (const chunking& c : chunkings) {
        bool got = scan_in_pieces(article, c.sizes, c.count, c.feed_on);
        if (!fuzz_check(got == want && (!got || scan_found(want_id)),
                        "the answer is the same however the article is split"))
            return;
    }
    // A short article split in two at every point.
    for (std::size_t split = 0; article.size() <= 512 && split <= article.size(); ++split) {
        msgid_start(scan, scan_text);
        if (!msgid_feed(scan, article.data(), split))
            msgid_feed(scan, article.data() + split, article.size() - split);
        bool got = msgid_end(scan);
        if (!fuzz_check(got == want && (!got || scan_found(want_id)),
                        "the answer is the same wherever the article is split in two"))
            return;
    }
}
