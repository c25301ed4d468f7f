// Fuzz harness: the input as the image of an RDB shared-memory segment that another
// process wrote (segment header, buffer descriptions, buffers). The image lies in a
// block of exactly its size and is handed to the handler with that size; every
// accessor, the reader's side of the flag protocol and the writer's steps run on it.
// When the layout that the image describes lies inside the input, the same image is
// also worked on as a segment of unknown size, bounded by its layout alone.

#include "FuzzSupport.hh"

#include "RDBHandler.hh"
#include "RDBShmReader.hh"

#include <cstdint>
#include <cstring>

using Framework::RDBHandler;
using Framework::RDBShmReader;

namespace {

/// Reads what the accessors hand out and checks it against the block: a buffer
/// pointer with its size, the used size within it.
void readAll(RDBHandler& shm)
{
    shm.shmGetHdr();
    const unsigned int n = shm.shmGetNoBuffers();
    for (unsigned int i = 0; i <= n; ++i) {
        if (RDB_SHM_BUFFER_INFO_t* info = shm.shmBufferGetInfo(i))
            SorvekFuzz::touch(info, sizeof *info);
        const unsigned int size = shm.shmBufferGetSize(i);
        if (void* p = shm.shmBufferGetPtr(i))
            SorvekFuzz::touch(p, size);
        const unsigned int used = shm.shmBufferGetUsedSize(i);
        if (used > size)
            __builtin_trap(); // more bytes in use than the buffer has
        shm.shmBufferGetFlags(i);
        shm.shmBufferHasFlags(i, 0x6);
        shm.shmBufferIsLocked(i);
    }
}

/// Reads each message handed over, as a trusting module would, and parses it.
int readMessages(RDBShmReader& reader, RDBHandler& parser)
{
    return reader.read(
        [&parser](RDB_MSG_t* msg) {
            RDB_MSG_HDR_t hdr;
            std::memcpy(&hdr, msg, sizeof hdr);
            SorvekFuzz::touch(msg, size_t(hdr.headerSize) + hdr.dataSize);
            parser.parseMessage(msg);
        },
        0.0002);
}

/// The writer's steps and the state changes of the flag protocol on every buffer.
/// Without a known size (`sized` false) the layout is the only bound, so the steps
/// that move or grow buffers, which would move that bound, are left out.
void writeAll(RDBHandler& shm, unsigned char sel, bool sized)
{
    RDB_MSG_t* msg = nullptr;
    RDBHandler::addPackage(msg, 1.0, 7, RDB_PKG_ID_START_OF_FRAME);
    RDBHandler::addPackage(msg, 1.0, 7, RDB_PKG_ID_OBJECT_STATE, 1 + (sel & 1));
    RDBHandler::addPackage(msg, 1.0, 7, RDB_PKG_ID_END_OF_FRAME);
    shm.addPackage(1.0, 7, RDB_PKG_ID_COORD, 1 + (sel >> 1 & 3));

    const unsigned int n = shm.shmGetNoBuffers();
    for (unsigned int i = 0; i <= n; ++i) {
        shm.shmBufferLock(i);
        shm.shmBufferClear(i, false);
        shm.shmBufferRelease(i);
        shm.shmBufferAddFlags(i, 0x4);
        shm.shmBufferReleaseFlags(i, 0x4);
        shm.shmBufferSetId(i, uint16_t(i));
        shm.shmBufferClear(i, (sel & 8) != 0);
        shm.addMsgToShm(i, msg);
        shm.addMsgToShm(i, msg);
        shm.mapMsgToShm(i, sized && (sel & 16) != 0);
    }
    readAll(shm);
    if (sized) {
        shm.shmHdrUpdate();
        readAll(shm);
    }
    int last = (sel & 32) ? 0 : -1;
    shm.shmWriteMsg(msg, 0x2, last, 0.0);
    shm.shmWriteMsg(msg, 0x2, last, 0.0);
    if (n)
        shm.shmBufferSetFlags(0, 0);
    if (sized && (sel & 64))
        shm.shmBufferSetSize(0, 0xFFFFFFF0u);
    readAll(shm);
    std::free(msg);
}

/// Whether the layout the image describes (header, descriptions, buffers) lies inside
/// its `size` bytes, so that it can stand for a segment of unknown size.
bool layoutInside(const unsigned char* seg, size_t size)
{
    if (size < sizeof(RDB_SHM_HDR_t))
        return false;
    RDB_SHM_HDR_t hdr;
    std::memcpy(&hdr, seg, sizeof hdr);
    const uint64_t infos = uint64_t(hdr.headerSize) + sizeof(RDB_SHM_BUFFER_INFO_t) * hdr.noBuffers;
    if (infos > size || sizeof(RDB_SHM_HDR_t) + sizeof(RDB_SHM_BUFFER_INFO_t) * hdr.noBuffers > size)
        return false;
    for (unsigned int i = 0; i < hdr.noBuffers; ++i) {
        RDB_SHM_BUFFER_INFO_t info;
        std::memcpy(&info, seg + hdr.headerSize + sizeof info * i, sizeof info);
        if (uint64_t(info.offset) + info.bufferSize > size)
            return false;
    }
    return true;
}

void workOn(unsigned char* seg, unsigned long segSize, unsigned char sel)
{
    RDBHandler shm;
    shm.shmSetAddress(seg, segSize);
    readAll(shm);

    RDBHandler parser;
    RDBShmReader reader(seg, segSize, 0x2 | (sel & 0x80 ? 0x4u : 0u));
    readMessages(reader, parser);
    readMessages(reader, parser);

    writeAll(shm, sel, segSize != 0);
    readMessages(reader, parser);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SorvekFuzz::silenceLibraryOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned char sel = data[size - 1];
    {
        SorvekFuzz::Block seg(size, data);
        if (!seg.data())
            return 0;
        workOn(seg.data(), size, sel);
    }
    if (layoutInside(data, size)) {
        SorvekFuzz::Block seg(size, data);
        if (seg.data())
            workOn(seg.data(), 0, sel);
    }

    // A fresh layout over a block whose size and buffer count the first bytes choose.
    const unsigned int noBuffers = data[0];
    const size_t total = size < 2 ? 0 : (size_t(data[1]) << 4);
    SorvekFuzz::Block fresh(total);
    if (fresh.data()) {
        RDBHandler shm;
        if (shm.shmConfigure(fresh.data(), noBuffers, total)) {
            readAll(shm);
            writeAll(shm, sel, true);
        }
    }
    return 0;
}
