#pragma once
// Helpers of the soak and fault tests: their counts (short in the suite, the long form
// with SORVEK_SOAK=1, see scripts/soak), this process's resident size, and a page of
// counters shared with forked children.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace SoakTest {

/// True when SORVEK_SOAK=1 asks for the long form.
inline bool longForm()
{
    const char* v = std::getenv("SORVEK_SOAK");
    return v && std::strcmp(v, "1") == 0;
}

/// `suite` in the suite, `soak` in the long form.
inline unsigned count(unsigned suite, unsigned soak)
{
    return longForm() ? soak : suite;
}

/// Resident size of this process in KiB (second field of /proc/self/statm); -1 when unknown.
inline long residentKiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    long size = 0, resident = -1;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
        resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/// Growth of the resident size that a run may show without counting as a leak: the
/// allocator keeps freed blocks, and AddressSanitizer's quarantine holds freed memory
/// back up to its bound (256 MiB by default; there LeakSanitizer finds real leaks).
inline long rssToleranceKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    return 256 * 1024;
#else
    return 2 * 1024;
#endif
}

/// A value of type T in an anonymous shared page (or pages), seen by the test and its
/// forked children; unmapped when the object goes.
template <typename T> class SharedPage
{
public:
    SharedPage()
    {
        void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        mValue = p == MAP_FAILED ? nullptr : new (p) T();
    }
    ~SharedPage()
    {
        if (mValue)
            munmap(mValue, sizeof(T));
    }
    SharedPage(const SharedPage&) = delete;
    SharedPage& operator=(const SharedPage&) = delete;
    T* get() const { return mValue; }
    T* operator->() const { return mValue; }

private:
    T* mValue;
};

} // namespace SoakTest
