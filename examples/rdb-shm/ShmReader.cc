// A reader of an RDB shared-memory segment: attaches to the writer's segment, reads
// every frame the writer publishes and releases it with its own bit.
//
// Usage: shm_reader <key> [frames] [in-place]   (start it before or after shm_writer)
//
// With "in-place" each buffer's messages are read where they lie (a borrow,
// RDBShmBorrow) instead of being copied out first.

#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"

#include "ShmExample.hh"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

/// Takes the object states of each message apart. The handler walks the message and
/// calls the parseEntry() overload of each element's package; the base versions print.
class StateReader : public Framework::RDBHandler
{
public:
    void parseEntry(RDB_OBJECT_STATE_t* data, const double& simTime, const unsigned int& simFrame,
                    const unsigned short& /*pkgId*/, const unsigned short& /*flags*/,
                    const unsigned int& /*elemId*/, const unsigned int& /*totalElem*/) override
    {
        RDB_OBJECT_STATE_t state;
        std::memcpy(&state, data, sizeof(state.base)); // elements may be unaligned
        if (state.base.id != ShmExample::kObjectId)
            return;
        std::printf("shm reader: frame %u time %.2f object <%.*s> at x = %.1f\n", simFrame, simTime,
                    static_cast<int>(sizeof(state.base.name)), state.base.name, state.base.pos.x);
        ++mStates;
        mLastX = state.base.pos.x;
    }

    unsigned int mStates = 0;
    double mLastX = 0.0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <key> [frames]\n", argv[0]);
        return 2;
    }
    const unsigned int key = ShmExample::keyFrom(argv[1]);
    const unsigned int frames = argc > 2 ? static_cast<unsigned int>(std::atoi(argv[2])) : 10;
    const bool inPlace = argc > 3 && std::strcmp(argv[3], "in-place") == 0;

    // Attach only (autoCreate false): the writer makes and lays out the segment.
    // Wait for it, boundedly: at most 10 s.
    Framework::ShdMem segment(key, 0, false);
    for (int tries = 0; !segment.getStart() && tries < 1000; ++tries) {
        usleep(10000);
        segment.attach();
    }
    if (!segment.getStart()) {
        std::fprintf(stderr, "shm reader: no segment for key 0x%x\n", key);
        return 1;
    }

    // The reader bounds every access by the segment's real size, and owns the bit
    // kReaderBit of each buffer's flags: it reads a buffer that is unlocked and
    // carries that bit, then clears only that bit.
    Framework::RDBShmReader reader(segment.getStart(), segment.getSize(), ShmExample::kReaderBit);
    StateReader states;
    for (unsigned int frame = 0; frame < frames; ++frame) {
        if (inPlace) {
            // Borrow the next ready buffer (waiting at most 5 s), parse its messages
            // where they lie, and release the reader's bit when the borrow ends. A
            // release that returns false means the writer took the buffer back (it took
            // this reader for dead): what was parsed may be torn.
            Framework::RDBShmBorrow borrow = reader.borrow(5.0);
            if (!borrow.valid()) {
                std::fprintf(stderr, "shm reader: no frame within 5 s after %u frames\n", frame);
                return 1;
            }
            borrow.parse(states);
            if (!borrow.release()) {
                std::fprintf(stderr, "shm reader: frame %u taken back while read\n", frame);
                return 1;
            }
            continue;
        }
        // The writer may still be laying the segment out when the reader attaches:
        // read() waits (here at most 5 s) until a buffer is ready for this reader.
        if (reader.read(states, 5.0) < 0) {
            std::fprintf(stderr, "shm reader: no frame within 5 s after %u frames\n", frame);
            return 1;
        }
    }
    std::printf("shm reader: read %u object states, last at x = %.1f\n", states.mStates, states.mLastX);
    return states.mStates == frames && states.mLastX == 10.0 * (frames - 1) ? 0 : 1;
}
