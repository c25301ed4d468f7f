#pragma once

#include "RDBHandler.hh"
#include "SorvekExport.hh"
#include "qzRDBIcd.h"

#include <cstdint>

namespace Framework {

class RDBShmWriter;

/// A buffer of an RDB shared-memory segment lent to its writer, so that a message is
/// composed where the readers will read it instead of being copied there. Made by
/// RDBHandler::shmLoan(), which takes the buffer as shmWriteMsg() does (the buffer after
/// `lastBuffer`, waited for until its readers released it, locked; the dead-reader rule
/// applies). The message is built with addPackage()/addCustomPackage(), which merge and
/// lay out packages as RDBHandler's own do, bounded by the buffer's size; commit()
/// publishes it to the readers with one release store of their bits. A loan that goes
/// out of scope without a commit gives the buffer back empty, with no reader's bit set,
/// and the next write goes to the same buffer. While a loan is out, the handler's
/// shmWriteMsg() and a second loan are refused (shmInUse). The loan must not outlive
/// its handler or the `lastBuffer` it was given.
class SORVEK_API RDBShmLoan
{
public:
    /// How new elements start: zeroed (as RDBHandler::addPackage leaves them) or with
    /// whatever the buffer held (the caller writes every byte of them; this saves the
    /// clearing of large elements).
    enum Fill
    {
        zeroFill,
        noFill
    };

    RDBShmLoan(RDBShmLoan&& other) noexcept;
    RDBShmLoan(const RDBShmLoan&) = delete;
    RDBShmLoan& operator=(const RDBShmLoan&) = delete;
    RDBShmLoan& operator=(RDBShmLoan&&) = delete;
    /// Gives an uncommitted buffer back.
    ~RDBShmLoan();

    /// True while a buffer is lent (before commit() or giveBack()).
    bool valid() const { return mWriter != nullptr; }
    /// Why the loan could not be made or the commit failed: as RDBHandler::shmLastResult().
    RDBHandler::ShmResult result() const { return mResult; }

    /// Appends `noElements` elements of package `pkgId` to the message in the buffer,
    /// as RDBHandler::addPackage does (an addition of the same package and element size
    /// as the last entry is merged into it; the message's time and frame are those of
    /// its first package). Null, changing nothing, without a loan, for 0 elements, or
    /// when the message would not fit the buffer. Pointers returned earlier stay valid.
    void* addPackage(double simTime, unsigned int simFrame, unsigned int pkgId, unsigned int noElements = 1,
                     bool extended = false, unsigned long trailingSize = 0, bool isCustom = false,
                     Fill fill = zeroFill);
    /// addPackage() of a custom package whose elements are `elementSize` bytes.
    void* addCustomPackage(double simTime, unsigned int simFrame, unsigned int pkgId, unsigned int noElements,
                           unsigned long elementSize, Fill fill = zeroFill);

    /// The message composed so far, in the buffer; null before the first package. It may
    /// lie unaligned: read its fields with memcpy (RDBHandler::parseMessage does).
    RDB_MSG_t* msg() const;
    /// headerSize + dataSize of the message; 0 before the first package.
    uint32_t size() const { return mUsed; }
    /// Bytes the buffer holds; 0 without a loan.
    uint32_t capacity() const { return mCapacity; }

    /// Publishes the message to the readers of `releaseMask`: false (shmNoMessage, the
    /// buffer given back) without a message, and without a loan. The handler's
    /// `lastBuffer` is set to the buffer written.
    bool commit(unsigned int releaseMask);
    /// Gives the buffer back unpublished.
    void giveBack();

private:
    friend class RDBHandler;
    RDBShmLoan(RDBShmWriter* writer, int* lastBuffer, RDBHandler::ShmResult result);

    RDBShmWriter* mWriter; ///< null when no buffer is lent
    int* mLastBuffer;
    RDBHandler::ShmResult mResult;
    unsigned char* mStart = nullptr;
    uint32_t mCapacity = 0;
    uint32_t mUsed = 0;      ///< bytes of the message
    uint32_t mWritten = 0;   ///< bytes written into the buffer (the message, or more before a failure)
    uint32_t mLastEntry = 0; ///< offset of the message's last entry (0: none yet)
};

} // namespace Framework
