#pragma once
// Byte readers for fields of messages that come from outside: no alignment assumed.

#include <cstdint>
#include <cstring>

namespace SorvekTools {

inline uint16_t readU16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline uint32_t readU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void writeU32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof(v));
}

} // namespace SorvekTools
