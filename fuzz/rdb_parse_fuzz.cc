// Fuzz harness: the input as an RDB message received from a peer. It is parsed by a
// handler whose element handlers print (the base ones), printed in every form,
// searched for entries and extended with a package.
//
// A receiver hands on only messages whose headerSize + dataSize bytes it has read, so
// an input that claims more than it holds gets its dataSize cut to what is there;
// every byte of the message lies in one block of exactly that size.

#include "FuzzSupport.hh"

#include "RDBHandler.hh"

#include <algorithm>
#include <cstdint>
#include <cstring>

using Framework::RDBHandler;

namespace {

/// Overrides nothing: the base element handlers report and print every element.
class PrintingHandler : public RDBHandler
{
};

/// Looks up `pkgId` in both forms and reads every element that the lookup reports.
void lookUp(RDB_MSG_t* msg, unsigned int pkgId)
{
    for (bool ext : {false, true}) {
        RDB_MSG_ENTRY_HDR_t* e = RDBHandler::getEntryHdr(msg, pkgId, ext);
        RDB_MSG_ENTRY_HDR_t h{};
        if (e) {
            std::memcpy(&h, e, sizeof h);
            SorvekFuzz::touch(e, size_t(h.headerSize) + h.dataSize);
        }
        unsigned int n = 0;
        void* first = RDBHandler::getFirstEntry(msg, pkgId, n, ext);
        if (first && !e)
            __builtin_trap(); // an element of an entry that getEntryHdr does not find
        if (first)
            SorvekFuzz::touch(first, size_t(n) * h.elementSize);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SorvekFuzz::silenceLibraryOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(RDB_MSG_HDR_t))
        return 0;
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, data, sizeof hdr);
    if (hdr.headerSize > size)
        return 0;
    if (uint64_t(hdr.headerSize) + hdr.dataSize > size)
        hdr.dataSize = uint32_t(size - hdr.headerSize);
    // the 24-byte header is always there, whatever headerSize claims
    const size_t total = std::max(size_t(hdr.headerSize) + hdr.dataSize, sizeof hdr);

    SorvekFuzz::Block block(total, data);
    if (!block.data())
        return 0;
    std::memcpy(block.data(), &hdr, sizeof hdr);
    RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(block.data());

    PrintingHandler handler;
    handler.parseMessage(msg);

    RDBHandler::printMessage(msg, false, false, false, false);
    RDBHandler::printMessage(msg, true, true, false, false);
    RDBHandler::printMessage(msg, true, false, true, false);
    RDBHandler::printMessage(msg, true, false, true, true);

    // the id of the first entry (if any), the frame delimiters and a few common packages
    unsigned int firstId = RDB_PKG_ID_OBJECT_STATE;
    if (hdr.headerSize >= sizeof hdr && total >= size_t(hdr.headerSize) + sizeof(RDB_MSG_ENTRY_HDR_t)) {
        RDB_MSG_ENTRY_HDR_t e;
        std::memcpy(&e, block.data() + hdr.headerSize, sizeof e);
        firstId = e.pkgId;
    }
    for (unsigned int id :
         {firstId, unsigned(RDB_PKG_ID_START_OF_FRAME), unsigned(RDB_PKG_ID_END_OF_FRAME),
          unsigned(RDB_PKG_ID_OBJECT_STATE), unsigned(RDB_PKG_ID_IMAGE), unsigned(RDB_PKG_ID_ROADMARK)})
        lookUp(msg, id);

    // Extends a copy (addPackage reallocates it) by a package that the last input bytes
    // choose; the result must still parse and print.
    SorvekFuzz::Block copy(total, block.data());
    if (!copy.data())
        return 0;
    RDB_MSG_t* grown = reinterpret_cast<RDB_MSG_t*>(copy.release());
    const unsigned char sel = data[size - 1];
    const unsigned int pkgId = (sel & 0x80) ? firstId : (sel & 0x3f);
    const unsigned int count = 1 + (sel >> 6 & 1);
    const bool ext = (sel & 0x40) != 0;
    const unsigned long trailing = (sel & 0x20) ? 12 : 0;
    if (void* added = RDBHandler::addPackage(grown, 1.0, 2, pkgId, count, ext, trailing)) {
        const unsigned long each = RDBHandler::pkgId2size(pkgId, ext) + trailing;
        std::memset(added, 0x5a, size_t(count) * each);
        handler.parseMessage(grown);
        RDBHandler::printMessage(grown, true, false, false, false);
        lookUp(grown, pkgId);
    }
    std::free(grown);
    return 0;
}
