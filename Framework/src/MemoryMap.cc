#include "MemoryMap.hh"

#include <cerrno>
#include <cstring>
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

/// One line of the map: "start-end perms offset dev inode path".
struct Mapping
{
    uint64_t first = 0, last = 0;
    bool readable = false;
    uint64_t inode = 0;
    bool sysv = false; ///< a System V segment ("/SYSV<key>"); its inode is the segment id
};

/// Parses the line at `p` if it holds `at`.
bool lineHolds(const char* p, const char* end, uint64_t at, Mapping& m)
{
    if (!parseHex(p, end, m.first) || p >= end || *p++ != '-' || !parseHex(p, end, m.last) || p >= end ||
        *p++ != ' ')
        return false;
    if (at < m.first || at >= m.last)
        return false;
    m.readable = p < end && *p == 'r';
    // Skip permissions, offset and device, then read the inode (decimal) and the path.
    for (int field = 0; field < 3; ++field) {
        while (p < end && *p != ' ')
            ++p;
        while (p < end && *p == ' ')
            ++p;
    }
    m.inode = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        m.inode = m.inode * 10 + uint64_t(*p - '0');
    while (p < end && *p == ' ')
        ++p;
    static const char kSysv[] = "/SYSV";
    m.sysv = end - p >= 5 && std::memcmp(p, kSysv, 5) == 0;
    return true;
}

/// The mapping of this process that holds `addr`.
bool findMapping(const void* addr, Mapping& mapping)
{
    if (!addr)
        return false;
    int fd;
    do
        fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const uint64_t at = reinterpret_cast<uintptr_t>(addr);
    // Lines are taken one by one from a fixed buffer; only their start (addresses,
    // permissions, inode and the start of the path) matters, so a line longer than the
    // buffer is cut.
    char buf[4096];
    size_t have = 0;
    bool skipping = false; // inside the rest of a line that did not fit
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
            if (!skipping && lineHolds(buf + pos, buf + eol, at, mapping)) {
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
            if (!skipping && lineHolds(buf, buf + have, at, mapping)) {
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
    return found;
}
} // namespace

uint64_t mappedBytesFrom(const void* addr)
{
    Mapping m;
    if (!findMapping(addr, m) || !m.readable)
        return 0;
    return m.last - reinterpret_cast<uintptr_t>(addr);
}

int sysvSegmentIdAt(const void* addr)
{
    Mapping m;
    if (!findMapping(addr, m) || !m.sysv || m.inode > 0x7FFFFFFF)
        return -1;
    return static_cast<int>(m.inode);
}

} // namespace Framework
