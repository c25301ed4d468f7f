#pragma once
// The RDB part of the bindings: checking and walking a message held in any buffer,
// composing messages from element arrays, and the record tables the Python side
// derives its numpy dtypes from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SorvekPython {

/// One entry of a checked message.
struct RdbEntry
{
    size_t offset = 0; ///< of the entry header from the message start
    uint32_t headerSize = 0;
    uint32_t dataSize = 0;
    uint32_t elementSize = 0;
    uint16_t pkgId = 0;
    uint16_t flags = 0;
};

/// Checks the `size` bytes at `data` as exactly one RDB message and lists its entries.
/// False with `why` when the bytes are not one whole message (framing, sizes), when
/// an entry does not fit into the message, or when an entry's elements are smaller
/// than the record of its package in the form its flags name.
bool walkRdbMessage(const uint8_t* data, size_t size, std::vector<RdbEntry>& entries, std::string& why);

} // namespace SorvekPython
