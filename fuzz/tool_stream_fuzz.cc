// Fuzz harness: the byte stream that sorvek-record and sorvek-rdbdump read from a
// peer. Input byte 0 chooses the sizes in which the bytes arrive (FuzzPort.hh's
// pieceSize); the rest is appended to a StreamFramer piece by piece, and after each
// piece every whole message is taken out until more bytes are needed or the stream
// is found malformed (where the tools drop the connection). Every message handed out
// must be whole by checkFrame again, from a block of exactly its size, and no more
// bytes may come out than went in; RDB messages go through the package filter too.

#include "FuzzPort.hh"
#include "FuzzSupport.hh"

#include "ToolSupport.hh"

#include <cstdint>
#include <string>
#include <vector>

namespace {

void checkMessage(const SorvekTools::MessageView& view)
{
    SorvekFuzz::Block block(view.size, view.data);
    SorvekTools::MessageView again;
    std::string why;
    if (view.size == 0 ||
        SorvekTools::checkFrame(block.data(), block.size(), again, why) != SorvekTools::FrameResult::complete ||
        again.size != view.size || again.protocol != view.protocol)
        __builtin_trap(); // the framer handed out what is not one whole message
    if (view.protocol == SorvekTools::Protocol::rdb) {
        const std::vector<unsigned int> ids = {1, 9, 24};
        (void)SorvekTools::rdbHasPackage(block.data(), block.size(), ids);
        const std::vector<uint8_t> kept = SorvekTools::rdbFilter(block.data(), block.size(), ids);
        if (!kept.empty() &&
            (SorvekTools::checkFrame(kept.data(), kept.size(), again, why) != SorvekTools::FrameResult::complete ||
             again.size != kept.size()))
            __builtin_trap(); // the filter made a message that is not whole
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SorvekFuzz::silenceLibraryOutput();
    if (size < 1)
        return 0;
    const size_t piece = SorvekFuzz::pieceSize(data[0], size - 1);
    const uint8_t* stream = data + 1;
    const size_t streamSize = size - 1;
    SorvekTools::StreamFramer framer;
    size_t fed = 0, taken = 0;
    while (fed < streamSize) {
        const size_t n = piece < streamSize - fed ? piece : streamSize - fed;
        SorvekFuzz::Block block(n, stream + fed);
        framer.append(block.data(), n);
        fed += n;
        for (;;) {
            SorvekTools::MessageView view;
            std::string why;
            const SorvekTools::FrameResult r = framer.next(view, why);
            if (r == SorvekTools::FrameResult::malformed)
                return 0; // the connection is dropped here
            if (r == SorvekTools::FrameResult::needMore)
                break;
            taken += view.size;
            if (taken > fed || framer.pending() != fed - taken)
                __builtin_trap();
            checkMessage(view);
        }
    }
    return 0;
}
