// Fuzz harness: a peer's byte stream of text frames. The first input byte chooses
// the sizes in which the bytes arrive (FuzzPort.hh); the rest is written into a
// socket pair and taken frame by frame with NetPackage::receive, which pushes the
// bytes behind a frame back into the port. Every received frame is unwrapped
// (NetPackage::unwrapMessage) and, when it holds a message, wrapped again and
// unwrapped once more: the fields must come back the same. The stream itself is
// unwrapped as one payload too, from a block of exactly its size.

#include "FuzzPort.hh"
#include "FuzzSupport.hh"

#include "NetMessage.hh"
#include "NetPackage.hh"
#include "WireFormat.hh"

#include <cstdint>
#include <string>

namespace {

void checkFrame(const Com::NetPackage& pkg)
{
    SorvekFuzz::touch(pkg.getData(), pkg.getSize());
    Com::NetMessage msg;
    if (!pkg.unwrapMessage(msg))
        return;
    SorvekFuzz::touch(msg.getText().data(), msg.getText().size());
    Com::NetPackage again(msg);
    Com::NetMessage back;
    if (!again.unwrapMessage(back))
        __builtin_trap(); // a message the library wrapped itself must unwrap
    if (back.getSender() != msg.getSender() || back.getReceiver() != msg.getReceiver() ||
        back.getOrigReceiver() != msg.getOrigReceiver() || back.getText() != msg.getText() ||
        back.getNo() != msg.getNo() || back.getFlags() != msg.getFlags())
        __builtin_trap();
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

    {
        SorvekFuzz::Block block(streamSize, stream);
        Com::NetPackage whole(nullptr, 0);
        whole.setData(block.data());
        whole.setSize(streamSize);
        Com::NetMessage msg;
        (void)whole.unwrapMessage(msg);
        whole.setData(nullptr);
        whole.setSize(0);
    }

    SorvekFuzz::SocketPairPort port(Com::PortBase::protoVadoza);
    port.setArea(1024);
    size_t fed = 0, taken = 0;
    auto drain = [&](int limit) {
        for (int i = 0; i < limit; ++i) {
            Com::NetPackage pkg(nullptr, 0);
            if (!pkg.receive(port))
                return;
            taken += pkg.getSize() + 4;
            if (taken > fed || pkg.getSize() + 4 > Com::WireFormat::kMaxFrameSize)
                __builtin_trap(); // more bytes out than went in
            checkFrame(pkg);
        }
    };
    while (fed < streamSize && !port.dropped()) {
        const size_t n = piece < streamSize - fed ? piece : streamSize - fed;
        if (!port.feed(stream + fed, n))
            break;
        fed += n;
        drain(4);
    }
    drain(64);
    port.hangUp();
    drain(4);
    return 0;
}
