#pragma once

// Helpers shared by the RDB handler tests: ownership of a message from the C allocator
// and aligned copies of the headers in one.

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "qzRDBIcd.h"

namespace RdbTest {

/// Frees a message made by RDBHandler::addPackage (or any other block from the C allocator).
struct MsgPtr
{
    RDB_MSG_t* msg = nullptr;
    MsgPtr() = default;
    MsgPtr(const MsgPtr&) = delete;
    MsgPtr& operator=(const MsgPtr&) = delete;
    ~MsgPtr() { std::free(msg); }
};

/// A copy of the message header at `msg` (any alignment).
inline RDB_MSG_HDR_t hdrOf(const void* msg)
{
    RDB_MSG_HDR_t h;
    std::memcpy(&h, msg, sizeof h);
    return h;
}

/// A copy of the entry header `offset` bytes into the message at `msg` (any alignment).
inline RDB_MSG_ENTRY_HDR_t entryAt(const void* msg, size_t offset)
{
    RDB_MSG_ENTRY_HDR_t e;
    std::memcpy(&e, static_cast<const unsigned char*>(msg) + offset, sizeof e);
    return e;
}

} // namespace RdbTest
