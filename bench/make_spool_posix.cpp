// Writes a made-up news spool for the benchmark: a pointer file and one directory of numbered
// article files per group. The same article count and seed always give the same spool, byte for
// byte and mtime for mtime, however many threads write it.
//
//   make_spool --articles N [--seed S] [--threads T] [--shape big|small|lines] DIR
//
// DIR/news/pointer lists the groups with paths under /spool/news (DIR is what the sandbox binds at
// /spool). The shape says how the articles are spread:
//   big    (the default) group sizes follow a steep curve: a few groups hold most of the articles
//          and many hold a few hundred or fewer, a handful none; 10 to 500 groups
//   small  N / 5 groups of 5 articles each (the last takes what is left over)
//   lines  N / 3 pointer lines, each naming one of N / 300 directories (1 to 1,000) of 3
//          articles, taken in turn: a walk visits about N articles, but few files exist
// Some groups number their articles from 1, others from far above, with now and then a gap.
// Articles are 1 to 10 KB of headers and text, a few with a long References header up to 12 KB.
// The Message-ID header stands anywhere in the header block, now and then behind a long
// References header that pushes it past the first 4 KB, and in a few articles it is missing. The
// mtimes of a group's articles rise with their numbers over the 60 days before `spool_end`.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The newest article's mtime: 2026-12-01 00:00:00 UTC.
constexpr std::int64_t spool_end = 1795996800;
constexpr std::int64_t spool_span = 60 * 86400;

// splitmix64: small, fast and good enough to make text from.
struct rng {
    std::uint64_t state;
};

std::uint64_t next(rng& r)
{
    std::uint64_t z = (r.state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A number in [0, n).
std::uint64_t below(rng& r, std::uint64_t n)
{
    return n == 0 ? 0 : next(r) % n;
}

// True with probability per / 1000.
bool chance(rng& r, unsigned per_mille)
{
    return below(r, 1000) < per_mille;
}

rng seeded(std::uint64_t seed, std::uint64_t a, std::uint64_t b)
{
    rng r{seed * 0x9e3779b97f4a7c15ULL ^ (a << 32) ^ b};
    next(r);
    return r;
}

template <std::size_t n> const char* pick(rng& r, const char* const (&words)[n])
{
    return words[below(r, n)];
}

const char* const hierarchies[] = {"comp", "rec", "sci",  "alt",        "misc",
                                   "news", "soc", "talk", "humanities", "de",
                                   "fr",   "uk",  "aus",  "gnu",        "local"};
const char* const topics[] = {
    "os",       "lang",     "sys",         "arch",     "databases", "graphics", "protocols",
    "security", "unix",     "sources",     "music",    "arts",      "sport",    "games",
    "autos",    "bicycles", "food",        "travel",   "photo",     "space",    "physics",
    "math",     "med",      "electronics", "crypt",    "chem",      "culture",  "politics",
    "religion", "history",  "books",       "movies",   "tv",        "radio",    "marketplace",
    "jobs",     "admin",    "software",    "announce", "answers",   "misc",     "test",
    "config",   "binaries", "humor",       "pets"};
const char* const leaves[] = {
    "c",       "c++",        "perl",        "python",     "lisp",      "fortran",   "ada",
    "linux",   "bsd",        "solaris",     "mac",        "amiga",     "atari",     "hardware",
    "misc",    "advocacy",   "announce",    "help",       "d",         "moderated", "discussion",
    "tech",    "programmer", "setup",       "networking", "x",         "emacs",     "vi",
    "tcl",     "java",       "basketball",  "baseball",   "hockey",    "cricket",   "soccer",
    "rugby",   "jazz",       "classical",   "folk",       "guitar",    "drums",     "chess",
    "go",      "bridge",     "roleplay",    "astro",      "ham-radio", "wine",      "beer",
    "cooking", "gardening",  "woodworking", "birds",      "cats",      "dogs",      "aquaria",
    "unix",    "wizards"};
const char* const first_names[] = {
    "Alice", "Bruno", "Carla",  "Dmitri", "Elena",  "Frank", "Greta", "Hiro",    "Ines",
    "Jonas", "Karin", "Luis",   "Mara",   "Nils",   "Olga",  "Pavel", "Quentin", "Rosa",
    "Sven",  "Tanja", "Ulrich", "Vera",   "Walter", "Xenia", "Yusuf", "Zoe"};
const char* const last_names[] = {"Abbott",   "Brandt",    "Castillo", "Dorsey",  "Eklund",
                                  "Fischer",  "Gallo",     "Hartmann", "Ivanov",  "Jansen",
                                  "Kowalski", "Lindqvist", "Moreau",   "Novak",   "Okafor",
                                  "Petrov",   "Quist",     "Rossi",    "Schmidt", "Tanaka",
                                  "Urban",    "Vogel",     "Weber",    "Yilmaz",  "Zeller"};
const char* const domains[] = {"example.com",      "example.net",      "example.org",
                               "mail.example.edu", "cs.example.ac.uk", "physik.example.de",
                               "news.example.fr",  "host.example.au",  "dialup.example.com"};
const char* const words[] = {
    "the",       "of",      "and",       "to",      "a",         "in",      "is",     "that",
    "for",       "it",      "as",        "was",     "with",      "be",      "on",     "not",
    "this",      "but",     "by",        "from",    "or",        "have",    "an",     "they",
    "which",     "one",     "you",       "were",    "all",       "we",      "her",    "she",
    "there",     "would",   "their",     "will",    "when",      "who",     "him",    "been",
    "has",       "more",    "if",        "no",      "out",       "so",      "said",   "what",
    "up",        "its",     "about",     "than",    "into",      "them",    "can",    "only",
    "other",     "time",    "new",       "some",    "could",     "these",   "two",    "may",
    "first",     "then",    "do",        "any",     "like",      "my",      "now",    "over",
    "such",      "our",     "man",       "me",      "even",      "most",    "made",   "after",
    "also",      "did",     "many",      "before",  "must",      "through", "back",   "years",
    "where",     "much",    "your",      "way",     "well",      "down",    "should", "because",
    "each",      "just",    "those",     "kernel",  "compiler",  "driver",  "modem",  "disk",
    "patch",     "release", "benchmark", "memory",  "newsgroup", "article", "server", "thread",
    "question",  "answer",  "problem",   "version", "engine",    "battery", "season", "recipe",
    "telescope", "orbit",   "theorem",   "proof",   "vote"};
const char* const organizations[] = {"Example University, Department of Computer Science",
                                     "Example Networks Inc.",
                                     "Public Access Unix, Somewhere",
                                     "Institute of Made-Up Studies",
                                     "Home, sweet home",
                                     "Example Free-Net",
                                     "The Example Company, Research Division"};
const char* const agents[] = {"User-Agent: Quillpost/1.0.3 (Linux)",
                              "X-Newsreader: Heronread [version 1.2 PL2]",
                              "X-Newsreader: Tallyho 1.8/32.548",
                              "User-Agent: Marram/5.13 (Unix)",
                              "X-Newsreader: rdnews 4.0-test77 (Sep 1, 2010)",
                              "User-Agent: Kestrel Mail 91.0"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct group_plan {
    std::string name;
    std::string rel;         // directory below DIR, e.g. news/comp/lang/c
    std::uint64_t index = 0; // position in the pointer file, for the seeds
    std::uint64_t count = 0; // articles
    std::uint32_t first = 1; // lowest article number
};

// Made-up group names, all distinct and none the prefix of another, so that every article
// directory is a leaf and `find` over the group directories sees each article once.
std::vector<std::string> group_names(std::uint64_t seed, std::size_t n)
{
    rng r = seeded(seed, 0xfeed, 0);
    std::set<std::string> names;
    std::set<std::string> inner;
    std::size_t tries = 0;
    while (names.size() < n && tries < n * 1000) {
        ++tries;
        std::string name = pick(r, hierarchies);
        std::vector<std::string> prefixes{name};
        name.append(".").append(pick(r, topics));
        unsigned depth = static_cast<unsigned>(below(r, 3));
        for (unsigned i = 0; i < depth; ++i) {
            prefixes.push_back(name);
            name.append(".").append(i == 0 ? pick(r, leaves) : pick(r, topics));
        }
        bool clash = names.count(name) != 0 || inner.count(name) != 0;
        for (const std::string& p : prefixes)
            clash = clash || names.count(p) != 0;
        if (clash)
            continue;
        names.insert(name);
        inner.insert(prefixes.begin(), prefixes.end());
    }
    return {names.begin(), names.end()};
}

std::vector<group_plan> plan_groups(std::uint64_t seed, std::uint64_t articles)
{
    std::size_t n = static_cast<std::size_t>(std::sqrt(static_cast<double>(articles)) / 2);
    n = std::clamp<std::size_t>(n, 10, 500);
    std::vector<std::string> names = group_names(seed, n);
    n = names.size();
    rng r = seeded(seed, 0xbeef, 0);

    // Zipf weights by rank; the ranks are dealt to the alphabetically ordered names at random.
    // About one group in fifty is empty.
    std::vector<std::size_t> rank(n);
    for (std::size_t i = 0; i < n; ++i)
        rank[i] = i;
    for (std::size_t i = n; i > 1; --i)
        std::swap(rank[i - 1], rank[below(r, i)]);
    std::vector<double> weight(n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        weight[i] = chance(r, 20) ? 0.0 : 1.0 / static_cast<double>(rank[i] + 1);
        sum += weight[i];
    }
    std::vector<group_plan> plan(n);
    std::uint64_t dealt = 0;
    std::size_t biggest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        group_plan& g = plan[i];
        g.name = names[i];
        g.rel = "news/" + names[i];
        std::replace(g.rel.begin(), g.rel.end(), '.', '/');
        g.index = i;
        g.count = static_cast<std::uint64_t>(static_cast<double>(articles) * weight[i] / sum);
        dealt += g.count;
        if (g.count > plan[biggest].count)
            biggest = i;
        // Two groups in five start at 1; the others have expired their early articles.
        g.first = chance(r, 400) ? 1 : 2 + static_cast<std::uint32_t>(below(r, 400000));
    }
    plan[biggest].count += articles - dealt;
    return plan;
}

// `count` groups of `size` articles, the last one taking the rest of `articles`. The names run
// hierarchy.topic.gNUMBER, so that no name is the prefix of another and every directory of
// articles is a leaf.
std::vector<group_plan> plan_uniform(std::uint64_t seed, std::uint64_t articles, std::size_t count,
                                     std::uint64_t size, const char* prefix)
{
    rng r = seeded(seed, 0xbeef, 1);
    std::vector<group_plan> plan(count);
    constexpr std::size_t hier_count = sizeof hierarchies / sizeof hierarchies[0];
    constexpr std::size_t topic_count = sizeof topics / sizeof topics[0];
    for (std::size_t i = 0; i < count; ++i) {
        group_plan& g = plan[i];
        char number[32];
        std::snprintf(number, sizeof number, "%s%07zu", prefix, i);
        g.name = std::string(hierarchies[i % hier_count]) + "." +
                 topics[(i / hier_count) % topic_count] + "." + number;
        g.rel = "news/" + g.name;
        std::replace(g.rel.begin(), g.rel.end(), '.', '/');
        g.index = i;
        g.count = i + 1 < count ? size : articles - size * (count - 1);
        g.first = chance(r, 400) ? 1 : 2 + static_cast<std::uint32_t>(below(r, 400000));
    }
    return plan;
}

void append_date(std::string& out, std::int64_t t)
{
    std::time_t tt = t;
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d GMT", weekdays[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    out.append(buf);
}

void append_message_id(std::string& out, rng& r, std::int64_t t)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "<%" PRId64 ".%05" PRIu64 "@%s>", t, below(r, 100000),
                  pick(r, domains));
    out.append(buf);
}

void append_words(std::string& out, rng& r, std::size_t line_len)
{
    std::size_t start = out.size();
    for (;;) {
        const char* w = pick(r, words);
        if (out.size() - start + std::strlen(w) + 1 > line_len)
            break;
        if (out.size() > start)
            out.push_back(' ');
        out.append(w);
    }
    out.push_back('\n');
}

// One article: its header lines in a shuffled order behind Path, a blank line and a body.
void make_article(std::string& out, rng& r, const group_plan& g, std::uint32_t number,
                  std::int64_t mtime)
{
    out.clear();
    std::size_t target = 1000 + below(r, 9241);
    std::vector<std::string> headers;
    std::string h;
    const char* first = pick(r, first_names);
    const char* last = pick(r, last_names);
    const char* domain = pick(r, domains);

    h = "From: ";
    h.append(first).append(" ").append(last).append(" <").append(first).append(".");
    h.append(last).append("@").append(domain).append(">");
    headers.push_back(h);
    h = "Newsgroups: " + g.name;
    if (chance(r, 150))
        h.append(",misc.test");
    headers.push_back(h);
    h = "Subject: ";
    if (chance(r, 600))
        h.append("Re: ");
    append_words(h, r, 20 + below(r, 40));
    h.pop_back();
    headers.push_back(h);
    h = "Date: ";
    append_date(h, mtime - static_cast<std::int64_t>(below(r, 7200)));
    headers.push_back(h);
    headers.push_back(std::string("Organization: ") + pick(r, organizations));
    headers.push_back("Lines: " + std::to_string(target / 60));
    headers.push_back(pick(r, agents));
    h = "NNTP-Posting-Host: host-" + std::to_string(below(r, 65536)) + "." + pick(r, domains);
    headers.push_back(h);
    if (chance(r, 500)) {
        headers.push_back("MIME-Version: 1.0");
        headers.push_back("Content-Type: text/plain; charset=us-ascii");
    }
    h = "Xref: news.example.net " + g.name + ":" + std::to_string(number);
    headers.push_back(h);
    for (std::size_t i = headers.size(); i > 1; --i)
        std::swap(headers[i - 1], headers[below(r, i)]);

    // Threads grow long References headers; one article in a hundred carries one of 4 to 11 KB,
    // always ahead of the Message-ID, so that the identifier lies beyond the first 4 KB and now
    // and then beyond the first 8 KB.
    bool long_refs = chance(r, 10);
    std::size_t ref_count =
        long_refs ? 100 + below(r, 160) : (chance(r, 500) ? 1 + below(r, 6) : 0);
    if (ref_count > 0) {
        h = "References:";
        for (std::size_t i = 0; i < ref_count; ++i) {
            h.append(i > 0 && i % 3 == 0 ? "\n\t" : " ");
            append_message_id(h, r, mtime - static_cast<std::int64_t>(below(r, 86400 * 30)));
        }
        std::size_t at = long_refs ? 0 : below(r, headers.size() + 1);
        headers.insert(headers.begin() + static_cast<std::ptrdiff_t>(at), h);
    }
    if (!chance(r, 3)) {
        unsigned form = static_cast<unsigned>(below(r, 100));
        h = form < 80 ? "Message-ID: " : form < 97 ? "Message-Id: " : "MESSAGE-ID: ";
        append_message_id(h, r, mtime);
        std::size_t lo = long_refs ? 1 : 0;
        std::size_t at = lo + below(r, headers.size() + 1 - lo);
        headers.insert(headers.begin() + static_cast<std::ptrdiff_t>(at), h);
    }
    out.append("Path: news.example.net!feed.example.org!not-for-mail\n");
    for (const std::string& line : headers)
        out.append(line).append("\n");
    out.append("\n");
    while (out.size() < target) {
        if (chance(r, 150))
            out.append("> ");
        append_words(out, r, 40 + below(r, 34));
        if (chance(r, 80))
            out.append("\n");
    }
    out.append("-- \n").append(first).append(" ").append(last).append("\n");
}

bool write_file(const std::string& path, const std::string& bytes, std::int64_t mtime)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ok = ::futimens(fd, times) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

bool make_dirs(const std::string& path)
{
    for (std::size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// A slice of one group's articles, the unit of work handed to a thread.
struct task {
    const group_plan* group;
    std::uint64_t from;
    std::uint64_t to;
};

struct job {
    std::string root;
    std::uint64_t seed = 1;
    std::vector<task> tasks;
    std::atomic<std::size_t> next_task{0};
    std::atomic<bool> failed{false};
};

void work(job& j)
{
    std::string text;
    std::string path;
    for (;;) {
        std::size_t t = j.next_task.fetch_add(1);
        if (t >= j.tasks.size() || j.failed)
            return;
        const task& k = j.tasks[t];
        const group_plan& g = *k.group;
        // The numbers run on from `first` with a gap now and then; the gaps come from the
        // group's own sequence so that every slice agrees on them.
        rng gaps = seeded(j.seed, g.index, 0xffffffffULL);
        std::uint32_t number = g.first;
        for (std::uint64_t i = 0; i < k.from; ++i)
            number += chance(gaps, 30) ? 2 + static_cast<std::uint32_t>(below(gaps, 4)) : 1;
        for (std::uint64_t i = k.from; i < k.to; ++i) {
            rng r = seeded(j.seed, g.index, i + 1);
            std::int64_t mtime = spool_end - spool_span +
                                 static_cast<std::int64_t>((i * spool_span) / g.count) +
                                 static_cast<std::int64_t>(below(r, 3600));
            make_article(text, r, g, number, mtime);
            path = j.root + "/" + g.rel + "/" + std::to_string(number);
            if (!write_file(path, text, mtime)) {
                std::fprintf(stderr, "make_spool: can't write %s: %s\n", path.c_str(),
                             std::strerror(errno));
                j.failed = true;
                return;
            }
            number += chance(gaps, 30) ? 2 + static_cast<std::uint32_t>(below(gaps, 4)) : 1;
        }
    }
}

[[noreturn]] void usage()
{
    std::fputs("usage: make_spool --articles N [--seed S] [--threads T] [--shape big|small|lines] "
               "DIR\n",
               stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t articles = 0;
    std::uint64_t seed = 1;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::string root;
    std::string shape = "big";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--articles" && i + 1 < argc)
            articles = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--threads" && i + 1 < argc)
            threads = static_cast<unsigned>(std::max(1ULL, std::strtoull(argv[++i], nullptr, 10)));
        else if (arg == "--shape" && i + 1 < argc)
            shape = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && root.empty())
            root = arg;
        else
            usage();
    }
    if (articles == 0 || root.empty() || (shape != "big" && shape != "small" && shape != "lines"))
        usage();

    job j;
    j.root = root;
    j.seed = seed;
    std::vector<group_plan> plan;
    std::uint64_t lines = 0;
    if (shape == "big") {
        plan = plan_groups(seed, articles);
    } else if (shape == "small") {
        std::uint64_t count = std::max<std::uint64_t>(1, articles / 5);
        plan = plan_uniform(seed, articles, count, 5, "g");
    } else {
        lines = std::max<std::uint64_t>(1, articles / 3);
        std::uint64_t count = std::clamp<std::uint64_t>(lines / 100, 1, 1000);
        plan = plan_uniform(seed, 3 * count, count, 3, "d");
    }
    std::string pointer;
    std::uint64_t files = 0;
    for (const group_plan& g : plan) {
        if (!make_dirs(root + "/" + g.rel)) {
            std::fprintf(stderr, "make_spool: can't make %s/%s: %s\n", root.c_str(), g.rel.c_str(),
                         std::strerror(errno));
            return 1;
        }
        if (lines == 0)
            pointer.append(g.name).append(" /spool/").append(g.rel).append("\n");
        files += g.count;
        for (std::uint64_t from = 0; from < g.count; from += 2000)
            j.tasks.push_back({&g, from, std::min(g.count, from + 2000)});
    }
    // The pointer lines of the lines shape name the few directories in turn, each under a name
    // of its own.
    for (std::uint64_t k = 0; k < lines; ++k) {
        char name[48];
        std::snprintf(name, sizeof name, "local.lines.l%07" PRIu64, k);
        pointer.append(name).append(" /spool/").append(plan[k % plan.size()].rel).append("\n");
    }
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work, std::ref(j));
    for (std::thread& t : pool)
        t.join();
    if (j.failed)
        return 1;
    if (!write_file(root + "/news/pointer", pointer, spool_end)) {
        std::fprintf(stderr, "make_spool: can't write the pointer file: %s\n",
                     std::strerror(errno));
        return 1;
    }
    std::uint64_t largest = 0;
    for (const group_plan& g : plan)
        largest = std::max(largest, g.count);
    if (lines == 0)
        std::printf("%" PRIu64 " articles in %zu groups (largest %" PRIu64 ") under %s\n", files,
                    plan.size(), largest, root.c_str());
    else
        std::printf("%" PRIu64 " pointer lines over %zu directories of %" PRIu64
                    " articles (%" PRIu64 " files) under %s\n",
                    lines, plan.size(), largest, files, root.c_str());
    return 0;
}
