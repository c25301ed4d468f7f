#pragma once

#include <sys/types.h>

namespace SorvekTest {

/// A System V IPC key that no segment uses yet, different for every call in this run
/// (it mixes the process id, a per-process counter and the time of the first call).
key_t uniqueIpcKey();

/// Removes the System V segment of `key` (if any) when the guard goes, also when the
/// test fails; make one right after choosing a key.
class ShmKeyGuard
{
public:
    explicit ShmKeyGuard(key_t key) : mKey(key) {}
    ~ShmKeyGuard();
    ShmKeyGuard(const ShmKeyGuard&) = delete;
    ShmKeyGuard& operator=(const ShmKeyGuard&) = delete;

    key_t key() const { return mKey; }
    /// Removes the segment now; true when one was removed.
    bool remove();

private:
    key_t mKey;
};

} // namespace SorvekTest
