/*
 * Walks the entries of an RDB message in place and builds on that one walk both a test for package
 * ids and a filtered copy. forEachRdbEntry decodes each entry header and passes it to a callback;
 * rdbHasPackage and rdbFilter supply such callbacks, so both stop at the same entry. The header
 * fields are read without a size check, so the message must have passed checkFrame first.
 */
#include "RdbEntries.hh"

#include "ByteFields.hh"
#include "qzRDBIcd.h"

#include <algorithm>
#include <cstddef>

namespace SorvekTools {

namespace {

bool wanted(const std::vector<unsigned int>& ids, unsigned int id)
{
    return ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool isFrameDelimiter(unsigned int id)
{
    return id == RDB_PKG_ID_START_OF_FRAME || id == RDB_PKG_ID_END_OF_FRAME;
}

} // namespace

void forEachRdbEntry(const uint8_t* data, size_t size, const std::function<void(const RdbEntry&)>& fn)
{
    const uint32_t headerSize = readU32(data + offsetof(RDB_MSG_HDR_t, headerSize));
    // The smaller of the declared size and what the buffer holds behind the header: size 100,
    // headerSize 24 and dataSize 200 leave 76 bytes to walk.
    uint64_t remaining = std::min<uint64_t>(readU32(data + offsetof(RDB_MSG_HDR_t, dataSize)),
                                            size - std::min<size_t>(size, headerSize));
    size_t off = headerSize;
    while (remaining >= sizeof(RDB_MSG_ENTRY_HDR_t)) {
        RdbEntry e;
        e.offset = off;
        e.headerSize = readU32(data + off + offsetof(RDB_MSG_ENTRY_HDR_t, headerSize));
        e.dataSize = readU32(data + off + offsetof(RDB_MSG_ENTRY_HDR_t, dataSize));
        e.elementSize = readU32(data + off + offsetof(RDB_MSG_ENTRY_HDR_t, elementSize));
        e.pkgId = readU16(data + off + offsetof(RDB_MSG_ENTRY_HDR_t, pkgId));
        e.flags = readU16(data + off + offsetof(RDB_MSG_ENTRY_HDR_t, flags));
        // Added in 64 bits: two large 32-bit sizes could otherwise wrap to a small sum and pass
        // the check below.
        const uint64_t entrySize = uint64_t(e.headerSize) + e.dataSize;
        if (e.headerSize < sizeof(RDB_MSG_ENTRY_HDR_t) || entrySize > remaining)
            break;
        e.size = static_cast<size_t>(entrySize);
        fn(e);
        off += e.size;
        remaining -= entrySize;
    }
}

bool rdbHasPackage(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids)
{
    bool found = false;
    forEachRdbEntry(data, size, [&](const RdbEntry& e) {
        if (!isFrameDelimiter(e.pkgId) && wanted(ids, e.pkgId))
            found = true;
    });
    return found;
}

std::vector<uint8_t> rdbFilter(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids)
{
    std::vector<uint8_t> out;
    if (!rdbHasPackage(data, size, ids))
        return out;
    const uint32_t headerSize = readU32(data + offsetof(RDB_MSG_HDR_t, headerSize));
    out.assign(data, data + headerSize);
    forEachRdbEntry(data, size, [&](const RdbEntry& e) {
        if (isFrameDelimiter(e.pkgId) || wanted(ids, e.pkgId))
            out.insert(out.end(), data + e.offset, data + e.offset + e.size);
    });
    // The copied header still carries the old dataSize, which would claim entries that were left
    // out.
    writeU32(out.data() + offsetof(RDB_MSG_HDR_t, dataSize), static_cast<uint32_t>(out.size() - headerSize));
    return out;
}

} // namespace SorvekTools
