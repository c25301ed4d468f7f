#include "MemoryMap.hh"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Framework {

namespace {
/// Parses a hexadecimal number at `p` up to `end`; advances `p` behind it.
bool parseHex(const char*& p, const char* end, uint64_t& value)
{
    const char* start = p;
    value = 0;
    for (; p < end; ++p) {
        char c = *p;
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else
            break;
        value = value * 16 + digit;
    }
    return p > start;
}

/// Whether the line "start-end perms ..." holds `at` in a readable mapping; `bytes`
/// is then the distance from `at` to the mapping's end.
bool lineHolds(const char* p, const char* end, uint64_t at, uint64_t& bytes)
{
    uint64_t first = 0, last = 0;
    if (!parseHex(p, end, first) || p >= end || *p++ != '-' || !parseHex(p, end, last) || p >= end ||
        *p++ != ' ')
        return false;
    if (at < first || at >= last)
        return false;
    if (p >= end || *p != 'r')
        return false;
    bytes = last - at;
    return true;
}
} // namespace

uint64_t mappedBytesFrom(const void* addr)
{
    if (!addr)
        return 0;
    int fd;
    do
        fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return 0;
    const uint64_t at = reinterpret_cast<uintptr_t>(addr);
    // Lines are taken one by one from a fixed buffer; only their start (addresses and
    // permissions) matters, so a line longer than the buffer is cut.
    char buf[4096];
    size_t have = 0;
    bool skipping = false; // inside the rest of a line that did not fit
    uint64_t bytes = 0;
    bool found = false;
    for (;;) {
        ssize_t n = read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += size_t(n);
        size_t pos = 0;
        for (;;) {
            size_t eol = pos;
            while (eol < have && buf[eol] != '\n')
                ++eol;
            if (eol == have)
                break;
            if (!skipping && lineHolds(buf + pos, buf + eol, at, bytes)) {
                found = true;
                break;
            }
            skipping = false;
            pos = eol + 1;
        }
        if (found)
            break;
        if (pos == 0 && have == sizeof buf) {
            // A line longer than the buffer: look at its start, drop the rest.
            if (!skipping && lineHolds(buf, buf + have, at, bytes)) {
                found = true;
                break;
            }
            skipping = true;
            have = 0;
            continue;
        }
        for (size_t i = pos; i < have; ++i)
            buf[i - pos] = buf[i];
        have -= pos;
    }
    close(fd);
    return found ? bytes : 0;
}

} // namespace Framework
