/*
 * Picks shared memory keys by mixing process, time and counter values and probing each candidate,
 * and removes a key's segment on request or at destruction.
 */
#include "support/IpcKey.hh"

#include <atomic>
#include <ctime>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace SorvekTest {

key_t uniqueIpcKey()
{
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = static_cast<unsigned>(time(nullptr)) * 2654435761u;
    for (;;) {
        unsigned n = counter.fetch_add(1);
        unsigned mixed = (static_cast<unsigned>(getpid()) * 40503u) ^ salt ^ (n * 0x9E3779B1u);
        // Keep the key positive and clear of 0 (IPC_PRIVATE) and of small, hand-picked keys.
        key_t key = static_cast<key_t>(0x10000000u | (mixed & 0x0FFFFFFFu));
        // Without IPC_CREAT this only looks the key up; it creates nothing, so the key is not
        // reserved.
        if (shmget(key, 0, 0) < 0)
            return key;
    }
}

ShmKeyGuard::~ShmKeyGuard()
{
    remove();
}

bool ShmKeyGuard::remove()
{
    int id = shmget(mKey, 0, 0);
    if (id < 0)
        return false;
    return shmctl(id, IPC_RMID, nullptr) == 0;
}

} // namespace SorvekTest
