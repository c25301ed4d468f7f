// The writer of an RDB shared-memory segment: creates the segment, lays out two
// buffers, and publishes one RDB message per frame for the readers.
//
// Usage: shm_writer <key> [frames] [in-place]   (run shm_reader with the same key)
//
// With "in-place" each message is composed directly in the buffer the readers will
// read (a loan, RDBShmLoan) instead of being built in the handler's own memory and
// copied there.

#include "RDBHandler.hh"
#include "RDBShmLoan.hh"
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
    const bool inPlace = argc > 3 && std::strcmp(argv[3], "in-place") == 0;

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
        RDB_OBJECT_STATE_t state;
        std::memset(&state, 0, sizeof(state));
        state.base.id = ShmExample::kObjectId;
        state.base.category = RDB_OBJECT_CATEGORY_PLAYER;
        std::snprintf(state.base.name, sizeof(state.base.name), "ego");
        state.base.pos.x = 10.0 * frame;

        if (inPlace) {
            // Borrow the buffer shmWriteMsg would write next (waiting at most 5 s for
            // its readers), compose the message in it, and publish it with one store of
            // the readers' bits. A loan that ends without commit() gives the buffer back.
            Framework::RDBShmLoan loan = shm.shmLoan(lastBuffer, 5.0);
            if (!loan.valid()) {
                std::fprintf(stderr, "shm writer: no buffer for frame %u: %s\n", frame,
                             Framework::RDBHandler::shmResultName(loan.result()));
                return 1;
            }
            loan.addPackage(simTime, frame, RDB_PKG_ID_START_OF_FRAME);
            // Elements composed in place stay where they are: later additions do not
            // move them (the buffer does not grow).
            void* element = loan.addPackage(simTime, frame, RDB_PKG_ID_OBJECT_STATE);
            if (!element || !loan.addPackage(simTime, frame, RDB_PKG_ID_END_OF_FRAME))
                return 1;
            std::memcpy(element, &state.base, sizeof(state.base)); // elements may be unaligned
            if (!loan.commit(ShmExample::kAllReaders))
                return 1;
            continue;
        }

        msg.initMsg(); // a new message per frame
        msg.addPackage(simTime, frame, RDB_PKG_ID_START_OF_FRAME);
        // addPackage returns the new element, zeroed. The message moves as it grows:
        // fill the element before the next addPackage, which invalidates the pointer.
        void* element = msg.addPackage(simTime, frame, RDB_PKG_ID_OBJECT_STATE);
        if (!element)
            return 1;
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
