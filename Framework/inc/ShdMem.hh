#pragma once

#include <cstdint>

#include "SorvekExport.hh"

namespace Framework {

/// One System V shared-memory segment, identified by a numeric key: created or
/// attached at construction, detached (and removed when this process was the last
/// one attached) at destruction. The contents carry their own protocol; this class
/// does no locking.
///
/// New segments are made with the permission bits given to the constructor or, when
/// none are given, those of the environment variable QZ_SHM_PERMISSIONS (octal, for
/// example "0666"), and otherwise owner and group read-write (0660).
/// Diagnostics go to the standard error stream with the system's error text.
class SORVEK_API ShdMem
{
public:
    /// Default permission bits of new segments.
    static const int sDefaultPermissions = 0660;

    /// Stores key and size, then create() when `autoCreate`, else attach().
    /// `permissions` below 0 means: from QZ_SHM_PERMISSIONS, else 0660. Key 0 (the
    /// system's private key) is refused with a report: nothing is created or attached.
    ShdMem(unsigned int key, unsigned long size, bool autoCreate, int permissions = -1);
    virtual ~ShdMem();
    ShdMem(const ShdMem&) = delete;
    ShdMem& operator=(const ShdMem&) = delete;

    /// Maps an existing segment; its address, or null (silently when there is none).
    /// While mapped, returns the current address without mapping again.
    void* attach();
    /// Maps the segment, creating it when it does not exist; its address or null.
    /// An existing segment is used whatever its size (getSize() tells the real one).
    void* create();
    /// Unmaps this process's mapping, or, when this process is the last one attached,
    /// marks the segment for removal (the mapping then ends with the process).
    /// Returns 0 or a negative result. Only the first call after a mapping acts;
    /// later calls (the destructor's among them) return -1 and do nothing. A segment
    /// already marked for removal no longer exists under its key: -1, silently.
    int detach();
    /// Marks the mapped segment for removal; 0 or a negative result. An object that
    /// never mapped a segment, or whose segment is gone or already marked, removes
    /// nothing and reports the failed lookup.
    int destroy();

    unsigned int getKey() const { return static_cast<unsigned int>(mKey); }
    void* getStart() const { return mStart; }
    /// The segment size: the requested one, or the real size of an attached segment.
    unsigned long getSize() const { return static_cast<unsigned long>(mTotalSize); }
    /// True when no process was attached when last seen.
    bool idle() const { return mConnected == 0; }
    /// Permission bits used when this object creates a segment.
    int getPermissions() const { return mPermissions; }

private:
    /// Maps the segment of `id`; false (after the report `what`) on failure.
    bool map(int id, const char* what);

    int mKey;
    uint64_t mTotalSize;
    uint64_t mUsedSize;
    unsigned char* mStart;
    int mConnected;
    int mId;          ///< segment id from shmget; -1 when none was found or made
    bool mMapped;     ///< true from a successful mapping until the first detach
    int mPermissions; ///< permission bits for a segment this object creates
};

} // namespace Framework
