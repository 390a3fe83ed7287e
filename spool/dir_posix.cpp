#include "spool/dir.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One buffer for every directory read: large batches keep getdents calls rare even in a group of
// hundreds of thousands of files, and a static buffer keeps the walk free of allocation. Walks do
// not nest, so one is enough.
constexpr std::size_t batch_bytes = 256 * 1024;
alignas(16) char batch[batch_bytes];

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d)
{
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, local_time& out)
{
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    out.year = static_cast<int>(yoe + era * 400 + (out.month <= 2));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The host's conversion to local time costs more than the rest of the listing's work for an
// entry. Within one UTC day the conversion is nearly always a fixed shift (local seconds minus
// UTC seconds): the shift is taken from the day's first and last second, and a day on which the
// two differ (a time-zone change or a leap second falls in it) is converted entry by entry. A
// day slot holds the day, whether it is fixed, and its shift.
struct day_slot {
    std::int64_t day = 0;
    std::int32_t shift = 0;
    std::int8_t state = 0;  // 0 empty, 1 fixed shift, 2 converted entry by entry
};
constexpr std::size_t day_slots = 4096;  // eleven years of distinct days
day_slot days[day_slots];
char days_tz[256];  // the TZ setting the slots were filled under

// Local seconds of `t` since 1970-01-01 00:00 by the host's conversion; false when it fails.
bool host_local(std::int64_t t, std::int64_t& local, local_time& fields)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // localtime_r, unlike localtime, does not look at the time-zone file again on every call.
    if (!::localtime_r(&tt, &tm))
        return false;
    fields.year = tm.tm_year + 1900;
    fields.month = tm.tm_mon + 1;
    fields.day = tm.tm_mday;
    fields.hour = tm.tm_hour;
    fields.minute = tm.tm_min;
    local = days_from_civil(fields.year, fields.month, fields.day) * 86400 + tm.tm_hour * 3600 +
            tm.tm_min * 60 + tm.tm_sec;
    return true;
}

// The slots hold what the conversion gave under one TZ setting; another one empties them.
void check_zone()
{
    const char* tz = std::getenv("TZ");
    if (!tz)
        tz = "";
    if (std::strncmp(tz, days_tz, sizeof days_tz) == 0)
        return;
    std::strncpy(days_tz, tz, sizeof days_tz - 1);
    for (day_slot& slot : days)
        slot.state = 0;
}

void fill_written(art_entry& entry, const struct stat& st)
{
    std::int64_t t = st.st_mtim.tv_sec;
    entry.stamp = t;
    std::int64_t day = floor_div(t, 86400);
    day_slot& slot = days[static_cast<std::size_t>(day) % day_slots];
    if (slot.state == 0 || slot.day != day) {
        std::int64_t start = day * 86400, end = start + 86399;
        std::int64_t local_start, local_end;
        local_time ignored;
        slot.day = day;
        slot.state = 2;
        if (host_local(start, local_start, ignored) && host_local(end, local_end, ignored) &&
            local_start - start == local_end - end && local_start - start >= INT32_MIN &&
            local_start - start <= INT32_MAX) {
            slot.state = 1;
            slot.shift = static_cast<std::int32_t>(local_start - start);
        }
    }
    if (slot.state == 1) {
        std::int64_t local = t + slot.shift;
        std::int64_t local_day = floor_div(local, 86400);
        std::int64_t seconds = local - local_day * 86400;
        civil_from_days(local_day, entry.written);
        entry.written.hour = static_cast<int>(seconds / 3600);
        entry.written.minute = static_cast<int>(seconds % 3600 / 60);
        return;
    }
    std::int64_t local;
    if (!host_local(t, local, entry.written))
        entry.written = local_time{};
}

} // namespace

namespace {

// The listing of dir_list and dir_list_open. With `open_files`, a regular file is opened by its
// name and then stat'ed through the handle: one lookup of the name instead of two.
bool list(const std::string& dir, article_visitor visit, group_rec& rec, bool open_files)
{
    int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    check_zone();
    art_entry entry;
    entry.dir = fd;
    bool ok = true;
    for (;;) {
        ssize_t got = ::getdents64(fd, batch, batch_bytes);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            auto* d = reinterpret_cast<struct dirent64*>(batch + at);
            at += d->d_reclen;
            if (d->d_name[0] == '.')
                continue;
            // The type from the directory read settles directories, devices, FIFOs and sockets
            // without a stat; regular files still need one for their size and time.
            unsigned char type = d->d_type;
            if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
                continue;
            struct stat st;
            int handle = -1;
            // Only what the directory calls a regular file is opened before it is stat'ed, and
            // O_NOFOLLOW keeps it so should the entry have become a symlink since the directory
            // was read: no device is ever opened on the way. O_NONBLOCK: nor may an entry that
            // has become a FIFO make the open hang.
            if (open_files && type == DT_REG) {
                handle = ::openat(fd, d->d_name,
                                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
                if (handle >= 0 && ::fstat(handle, &st) != 0) {
                    ::close(handle);
                    continue;
                }
            }
            // A file that cannot be opened is still listed, for the visitor to find so.
            if (handle < 0 && ::fstatat(fd, d->d_name, &st, 0) != 0)
                continue;
            if (S_ISREG(st.st_mode)) {
                entry.name = d->d_name;
                entry.size = static_cast<std::uint64_t>(st.st_size);
                entry.handle = handle;
                fill_written(entry, st);
                visit(entry, rec);
            }
            if (handle >= 0)
                ::close(handle);
        }
    }
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

} // namespace

bool dir_list(const std::string& dir, article_visitor visit, group_rec& rec)
{
    return list(dir, visit, rec, false);
}

bool dir_list_open(const std::string& dir, article_visitor visit, group_rec& rec)
{
    return list(dir, visit, rec, true);
}
