#include "ShdMem.hh"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace Framework {

namespace {
/// Permission bits from QZ_SHM_PERMISSIONS (octal), or the default when unset or invalid.
int permissionsFromEnvironment()
{
    const char* text = std::getenv("QZ_SHM_PERMISSIONS");
    if (!text || !*text)
        return ShdMem::sDefaultPermissions;
    char* end = nullptr;
    long value = std::strtol(text, &end, 8);
    if (*end != '\0' || value < 0 || value > 0777) {
        std::fprintf(stderr, "ShdMem::ShdMem: invalid QZ_SHM_PERMISSIONS <%s>, using <%o>\n", text,
                     ShdMem::sDefaultPermissions);
        return ShdMem::sDefaultPermissions;
    }
    return static_cast<int>(value);
}
} // namespace

ShdMem::ShdMem(unsigned int key, unsigned long size, bool autoCreate, int permissions)
    : mKey(static_cast<int>(key)), mTotalSize(size), mUsedSize(0), mStart(nullptr), mConnected(0), mId(-1),
      mMapped(false), mPermissions(permissions < 0 ? permissionsFromEnvironment() : (permissions & 0777))
{
    if (mKey == IPC_PRIVATE) {
        std::fprintf(stderr, "ShdMem::ShdMem: key <0> is the private key and is refused\n");
        return;
    }
    if (autoCreate)
        create();
    else
        attach();
}

ShdMem::~ShdMem()
{
    detach();
}

bool ShdMem::map(int id, const char* what)
{
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        std::perror(what);
        mStart = nullptr;
        return false;
    }
    mId = id;
    mStart = static_cast<unsigned char*>(addr);
    mMapped = true;
    return true;
}

void* ShdMem::attach()
{
    if (mKey == IPC_PRIVATE)
        return nullptr;
    // A second mapping would count as a second process: detach could then neither
    // unmap both nor see that this process is the last one, and the segment would stay.
    if (mMapped)
        return mStart;
    int id = shmget(mKey, 0, 0);
    if (id < 0)
        return nullptr;
    if (!map(id, "ShdMem::attach: shmat()"))
        return nullptr;
    struct shmid_ds info;
    if (shmctl(id, IPC_STAT, &info) < 0) {
        std::perror("ShdMem::attach: shmctl()");
        return mStart;
    }
    mConnected = static_cast<int>(info.shm_nattch);
    mTotalSize = info.shm_segsz;
    return mStart;
}

void* ShdMem::create()
{
    if (mKey == IPC_PRIVATE)
        return nullptr;
    if (mMapped)
        return mStart;
    if (void* addr = attach())
        return addr;
    int id = shmget(mKey, static_cast<size_t>(mTotalSize), IPC_CREAT | mPermissions);
    if (id < 0) {
        std::perror("ShdMem::create: shmget()");
        mStart = nullptr;
        return nullptr;
    }
    if (!map(id, "ShdMem::create: shmat()"))
        return nullptr;
    mConnected = 1;
    return mStart;
}

namespace {
/// Whether the segment `id` still exists and is not marked for removal; a marked
/// segment no longer has its key, so for this class it is gone. Fills `info`.
bool segmentLive(int id, struct shmid_ds& info)
{
    return shmctl(id, IPC_STAT, &info) == 0 && !(info.shm_perm.mode & SHM_DEST);
}
} // namespace

int ShdMem::detach()
{
    // Works on the id found at mapping time: after a removal the key may already name
    // another process's new segment.
    if (!mMapped)
        return -1;
    mMapped = false;
    struct shmid_ds info;
    int rc = shmctl(mId, IPC_STAT, &info);
    if (rc < 0) {
        if (errno != EINVAL && errno != EIDRM)
            std::perror("ShdMem::detach: shmctl()");
        return rc;
    }
    // Marked for removal (by another process or an explicit destroy()): it no longer
    // exists under its key, and nothing is left to do.
    if (info.shm_perm.mode & SHM_DEST)
        return -1;
    mConnected = static_cast<int>(info.shm_nattch);
    if (mConnected < 2) {
        rc = destroy();
        mConnected = 0;
        return rc;
    }
    rc = shmdt(mStart);
    if (rc < 0) {
        std::perror("ShdMem::detach: shmdt()");
        return rc;
    }
    --mConnected;
    // Another process may have detached at the same moment, also after seeing two
    // processes attached: then neither removed the segment. Whoever finds it without
    // any process attached after its own unmapping removes it.
    if (segmentLive(mId, info) && info.shm_nattch == 0 && shmctl(mId, IPC_RMID, nullptr) < 0 &&
        errno != EINVAL && errno != EIDRM)
        std::perror("ShdMem::detach: shmctl()");
    return 0;
}

int ShdMem::destroy()
{
    // Only the segment this object mapped, and only while it still exists under its
    // key; otherwise the lookup fails as a lookup by key would.
    struct shmid_ds info;
    if (mId < 0 || !segmentLive(mId, info)) {
        errno = ENOENT;
        std::perror("ShdMem::destroy: shmget()");
        return -1;
    }
    int rc = shmctl(mId, IPC_RMID, nullptr);
    if (rc < 0)
        std::perror("ShdMem::destroy: shmctl()");
    return rc;
}

} // namespace Framework
