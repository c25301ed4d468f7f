#pragma once
// The entries of an RDB message: which package ids it holds, and a copy with only some.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SorvekTools {

/// Whether an RDB message that checkFrame accepted holds an entry whose id is in `ids`
/// (any id when the set is empty); frame delimiters do not count.
bool rdbHasPackage(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids);
/// A copy of the RDB message with only the entries whose id is in `ids`, plus the frame
/// delimiters; header sizes adjusted. Empty when no entry matched.
std::vector<uint8_t> rdbFilter(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids);

} // namespace SorvekTools
