#include "RdbEntries.hh"

#include "ByteFields.hh"
#include "qzRDBIcd.h"

#include <algorithm>

namespace SorvekTools {

namespace {

/// Calls `fn(offset, size, pkgId)` for every entry that fits; checkFrame has checked the header.
template <typename Fn> void forEachEntry(const uint8_t* data, size_t size, Fn fn)
{
    const uint32_t headerSize = readU32(data + 4);
    uint64_t remaining = std::min<uint64_t>(readU32(data + 8), size - std::min<size_t>(size, headerSize));
    size_t off = headerSize;
    while (remaining >= sizeof(RDB_MSG_ENTRY_HDR_t)) {
        const uint64_t entrySize = uint64_t(readU32(data + off)) + readU32(data + off + 4);
        if (readU32(data + off) < sizeof(RDB_MSG_ENTRY_HDR_t) || entrySize > remaining)
            break;
        fn(off, static_cast<size_t>(entrySize), readU16(data + off + 12));
        off += static_cast<size_t>(entrySize);
        remaining -= entrySize;
    }
}

bool wanted(const std::vector<unsigned int>& ids, unsigned int id)
{
    return ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

bool rdbHasPackage(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids)
{
    bool found = false;
    forEachEntry(data, size, [&](size_t, size_t, unsigned int id) {
        if (id != RDB_PKG_ID_START_OF_FRAME && id != RDB_PKG_ID_END_OF_FRAME && wanted(ids, id))
            found = true;
    });
    return found;
}

std::vector<uint8_t> rdbFilter(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids)
{
    std::vector<uint8_t> out;
    if (!rdbHasPackage(data, size, ids))
        return out;
    const uint32_t headerSize = readU32(data + 4);
    out.assign(data, data + headerSize);
    forEachEntry(data, size, [&](size_t off, size_t entrySize, unsigned int id) {
        if (id == RDB_PKG_ID_START_OF_FRAME || id == RDB_PKG_ID_END_OF_FRAME || wanted(ids, id))
            out.insert(out.end(), data + off, data + off + entrySize);
    });
    writeU32(out.data() + 8, static_cast<uint32_t>(out.size() - headerSize));
    return out;
}

} // namespace SorvekTools
