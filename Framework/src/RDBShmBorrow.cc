/*
 * Holds messages borrowed from a reader and hands them back once: by release(), or by the
 * destructor if that was not called. Without a reader, message() gives null and size() 0.
 */
#include "RDBShmBorrow.hh"

#include "RDBShmReader.hh"

namespace Framework {

RDBShmBorrow::RDBShmBorrow(RDBShmReader* reader, unsigned int count, RDBHandler::ShmResult result)
    : mReader(reader), mCount(count), mResult(result)
{
}

RDBShmBorrow::RDBShmBorrow(RDBShmBorrow&& other) noexcept
    : mReader(other.mReader), mCount(other.mCount), mResult(other.mResult)
{
    other.mReader = nullptr;
    other.mCount = 0;
}

RDBShmBorrow::~RDBShmBorrow()
{
    release();
}

RDB_MSG_t* RDBShmBorrow::message(unsigned int i) const
{
    return mReader && i < mCount ? mReader->borrowed(i) : nullptr;
}

uint32_t RDBShmBorrow::size(unsigned int i) const
{
    return mReader && i < mCount ? mReader->borrowedSize(i) : 0;
}

void RDBShmBorrow::parse(RDBHandler& handler) const
{
    for (unsigned int i = 0; i < count(); ++i)
        handler.parseMessage(message(i));
}

bool RDBShmBorrow::release()
{
    if (!mReader)
        return false;
    RDBShmReader* reader = mReader;
    // Cleared before the call, so that a second release() or the destructor finds nothing left to
    // end.
    mReader = nullptr;
    return reader->endBorrow();
}

} // namespace Framework
