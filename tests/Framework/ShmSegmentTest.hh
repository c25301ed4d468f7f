#pragma once
// The fixture of the shared-memory tests: a System V segment made for the test under a
// key unique to the run, removed when the test ends.

#include "BoundedWait.hh"
#include "ShdMem.hh"

#include "support/IpcKey.hh"

#include <gtest/gtest.h>

struct ShmSegmentTest : public ::testing::Test
{
    explicit ShmSegmentTest(unsigned long bytes = 8192)
        : key(SorvekTest::uniqueIpcKey()), mem(key.key(), bytes, true), seg(mem.getStart()),
          size(mem.getSize())
    {
    }
    /// Waits (at most 20 s, polling every `sleepUs`) until `ready` holds.
    template <class Ready> static bool eventually(Ready ready, unsigned sleepUs = 1000)
    {
        return Util::BoundedWait(20.0, 0.0, sleepUs).until(ready);
    }

    SorvekTest::ShmKeyGuard key;
    Framework::ShdMem mem;
    void* seg;          ///< the segment's start; null when it could not be made
    unsigned long size; ///< its size
};
