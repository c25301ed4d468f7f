#pragma once
// The process's own memory map (/proc/self/maps), for the extent of a segment whose
// size its user did not give. Internal, not installed.

#include <cstdint>

namespace Framework {

/// Bytes from `addr` to the end of the readable mapping of this process that holds
/// it; 0 when no readable mapping holds it (or the map cannot be read).
uint64_t mappedBytesFrom(const void* addr);

/// The System V segment id of the shared-memory mapping of this process that holds
/// `addr`; -1 when no such mapping holds it (or the map cannot be read).
int sysvSegmentIdAt(const void* addr);

} // namespace Framework
