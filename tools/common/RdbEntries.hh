#pragma once
// The entries of an RDB message: one walk over them, which package ids a message
// holds, and a copy with only some.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace SorvekTools {

/// One entry of an RDB message as its entry header gives it.
struct RdbEntry
{
    size_t offset = 0; ///< of the entry header from the start of the message
    size_t size = 0;   ///< entry header and data
    uint32_t headerSize = 0;
    uint32_t dataSize = 0;
    uint32_t elementSize = 0;
    unsigned int pkgId = 0;
    unsigned int flags = 0;
};

/// Calls `fn` for every entry of an RDB message that checkFrame accepted, in order, as
/// long as the entries fit the message: the walk ends at the first entry whose header
/// is too small or whose size runs past the data.
void forEachRdbEntry(const uint8_t* data, size_t size, const std::function<void(const RdbEntry&)>& fn);

/// Whether an RDB message that checkFrame accepted holds an entry whose id is in `ids`
/// (any id when the set is empty); frame delimiters do not count.
bool rdbHasPackage(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids);
/// A copy of the RDB message with only the entries whose id is in `ids`, plus the frame
/// delimiters; header sizes adjusted. Empty when no entry matched.
std::vector<uint8_t> rdbFilter(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids);

} // namespace SorvekTools
