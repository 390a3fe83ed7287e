#include "io/progress.h"

#include <cinttypes>

namespace {

constexpr double redraw_seconds = 0.25;

// The line on the screen now, and where it is drawn.
progress_line* shown = nullptr;
std::FILE* shown_on = nullptr;

// A number of seconds as "42 s", "3 min 05 s" or "2 h 07 min".
std::string duration_text(double seconds)
{
    auto s = static_cast<std::uint64_t>(seconds + 0.5);
    char text[64];
    if (s < 60)
        std::snprintf(text, sizeof text, "%" PRIu64 " s", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%" PRIu64 " min %02" PRIu64 " s", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%" PRIu64 " h %02" PRIu64 " min", s / 3600, s / 60 % 60);
    return text;
}

} // namespace

std::string progress_text(const progress_line& line, double now)
{
    double elapsed = now - line.start;
    char text[160];
    std::snprintf(text, sizeof text, "groups %" PRIu64 " of %" PRIu64 ", %" PRIu64 " articles",
                  line.groups_done, line.groups, line.articles);
    std::string out = text;
    if (elapsed > 0) {
        std::snprintf(text, sizeof text, ", %.0f a second",
                      static_cast<double>(line.articles) / elapsed);
        out += text;
    }
    // The time left, from the share of the groups done so far.
    if (line.groups_done > 0 && line.groups_done < line.groups && elapsed > 0) {
        out.append(", about ");
        out.append(duration_text(elapsed * static_cast<double>(line.groups - line.groups_done) /
                                 static_cast<double>(line.groups_done)));
        out.append(" left");
    }
    return out;
}

void progress_draw(progress_line& line, double now, std::FILE* to)
{
    if (line.drawn >= 0 && now - line.drawn < redraw_seconds)
        return;
    line.drawn = now;
    std::string text = progress_text(line, now);
    // Blanks over what a longer line before left, then back to the end of this one.
    std::fputc('\r', to);
    std::fputs(text.c_str(), to);
    for (std::size_t i = text.size(); i < line.width; ++i)
        std::fputc(' ', to);
    for (std::size_t i = text.size(); i < line.width; ++i)
        std::fputc('\b', to);
    std::fflush(to);
    line.width = text.size();
    shown = &line;
    shown_on = to;
}

void progress_erase(progress_line& line, std::FILE* to)
{
    if (shown == &line)
        shown = nullptr;
    line.drawn = -1;
    if (line.width == 0)
        return;
    std::fputc('\r', to);
    for (std::size_t i = 0; i < line.width; ++i)
        std::fputc(' ', to);
    std::fputc('\r', to);
    std::fflush(to);
    line.width = 0;
}

void progress_erase_shown()
{
    if (shown)
        progress_erase(*shown, shown_on);
}
