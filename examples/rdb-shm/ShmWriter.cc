// The writer of an RDB shared-memory segment: creates the segment, lays out two
// buffers, and publishes one RDB message per frame for the readers.
//
// Usage: shm_writer <key> [frames]   (run shm_reader with the same key)

#include "RDBHandler.hh"
#include "ShdMem.hh"

#include "ShmExample.hh"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <key> [frames]\n", argv[0]);
        return 2;
    }
    const unsigned int key = ShmExample::keyFrom(argv[1]);
    const unsigned int frames = argc > 2 ? static_cast<unsigned int>(std::atoi(argv[2])) : 10;

    // Create the segment (or use the existing one of this key: then its real size,
    // getSize(), is what counts, whatever was asked for).
    Framework::ShdMem segment(key, ShmExample::kSegmentSize, true);
    if (!segment.getStart() || segment.getSize() < ShmExample::kSegmentSize) {
        std::fprintf(stderr, "shm writer: no usable segment for key 0x%x\n", key);
        return 1;
    }

    // Lay out the header, two buffer descriptions and two buffers of equal size.
    // shmConfigure clears the whole segment, so it is done once, by the writer, before
    // anything is published.
    Framework::RDBHandler shm;
    if (!shm.shmConfigure(segment.getStart(), ShmExample::kNoBuffers, segment.getSize()))
        return 1;

    // The buffer written last. -1 (none yet) sends the first message to buffer 0;
    // each call then moves on to the other buffer.
    int lastBuffer = -1;

    Framework::RDBHandler msg;
    for (unsigned int frame = 0; frame < frames; ++frame) {
        const double simTime = frame * 0.02;
        msg.initMsg(); // a new message per frame
        msg.addPackage(simTime, frame, RDB_PKG_ID_START_OF_FRAME);
        // addPackage returns the new element, zeroed. The message moves as it grows:
        // fill the element before the next addPackage, which invalidates the pointer.
        void* element = msg.addPackage(simTime, frame, RDB_PKG_ID_OBJECT_STATE);
        if (!element)
            return 1;
        RDB_OBJECT_STATE_t state;
        std::memset(&state, 0, sizeof(state));
        state.base.id = ShmExample::kObjectId;
        state.base.category = RDB_OBJECT_CATEGORY_PLAYER;
        std::snprintf(state.base.name, sizeof(state.base.name), "ego");
        state.base.pos.x = 10.0 * frame;
        std::memcpy(element, &state.base, sizeof(state.base)); // base form; elements may be unaligned
        msg.addPackage(simTime, frame, RDB_PKG_ID_END_OF_FRAME);

        // The writer's side of the flag protocol in one call: wait (at most 5 s) until
        // every reader has released the buffer, lock it, clear it, copy the message,
        // set the readers' bits, unlock.
        if (!shm.shmWriteMsg(msg.getMsg(), ShmExample::kAllReaders, lastBuffer, 5.0)) {
            std::fprintf(stderr, "shm writer: frame %u not written\n", frame);
            return 1;
        }
    }
    std::printf("shm writer: wrote %u frames\n", frames);
    // The segment object detaches; the last process to detach removes the segment.
    return 0;
}
