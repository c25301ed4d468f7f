// Fuzz harness: a peer's byte stream into the message handler's receive path.
// The input (ComReceiveInput.hh) chooses the port's framing protocol (Vadoza, GSI,
// KWP, RDB text frames; SCP, magic, SUMO binary framings; TALVEN; raw), debug
// reporting (the binary path then runs every decoder on the headers) and the sizes
// in which the bytes arrive (FuzzPort.hh). The stream behind it is written
// into a socket pair whose port the handler reads with ComHandler::receive(port)
// between the pieces, so that incomplete frames are pushed back and joined with
// the next bytes; at the end the peer hangs up. An interface registered for
// every command and for the port's id reads every message and package it is
// handed; what it gets may never exceed what was sent. Every decode* is also run
// on the stream as one block of exactly its size.
//
// One handler exists at a time (the process allows no second one); each input gets
// a fresh one on the loopback interface without broadcast ports, so that inputs do
// not share parts of text messages. Nothing is sent anywhere: the handler has no
// send port, and the port of the input is the harness's own, never in its maps.

#include "ComReceiveInput.hh"
#include "FuzzPort.hh"
#include "FuzzSupport.hh"

#include "CallbackIface.hh"
#include "ComHandler.hh"
#include "Error.hh"
#include "Framing.hh"
#include "MessageParser.hh"
#include "NetMessage.hh"
#include "NetPackage.hh"

#include <cstdint>
#include <string>

namespace {

/// Reads everything it is handed and counts the bytes.
class Sink : public Com::CallbackIface
{
public:
    void incomingMessage(const Com::NetMessage& msg) override
    {
        for (const std::string* s :
             {&msg.getSender(), &msg.getReceiver(), &msg.getOrigReceiver(), &msg.getText()})
            SorvekFuzz::touch(s->data(), s->size());
        textBytes += msg.getText().size();
        Com::MessageParser parser(msg);
        std::string key, value;
        for (int i = 0; i < 64 && parser.getNextArg(key, value); ++i)
            SorvekFuzz::touch(value.data(), value.size());
    }
    void incomingPackage(const Com::NetPackage& pkg) override
    {
        SorvekFuzz::touch(pkg.getData(), pkg.getSize());
        packageBytes += pkg.getSize();
    }
    size_t textBytes = 0;
    size_t packageBytes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SorvekFuzz::silenceLibraryOutput();
    namespace Input = SorvekFuzz::ComReceiveInput;
    if (size < Input::kPrefixSize)
        return 0;
    const Com::PortBase::PortProtocol protocol = Input::portProtocol(data);
    const bool debug = Input::debugReports(data);
    const uint8_t* stream = data + Input::kPrefixSize;
    const size_t streamSize = size - Input::kPrefixSize;
    const size_t piece = SorvekFuzz::pieceSize(data[Input::kPieceByte], streamSize);

    Util::Error error("fuzz", debug ? Util::ErrorBase::DBG : Util::ErrorBase::NOTICE);
    Com::ComHandler handler("fuzz", &error, false, false, "lo");
    Sink sink;
    sink.setComHandler(&handler);
    sink.registerMessage("ANY_CMD");
    sink.registerPortCallback(4711);
    handler.immediateUpdate();

    {
        SorvekFuzz::Block block(streamSize, stream);
        Com::NetPackage view(nullptr, 0);
        view.setData(block.data());
        view.setSize(streamSize);
        const unsigned long sizes[] = {handler.decodeGSI(view),    handler.decodeKW(view),
                                       handler.decodeRDB(view),    handler.decodeSCP(view),
                                       handler.decodeTALVEN(view), handler.decodeSUMO(view)};
        view.setData(nullptr);
        view.setSize(0);
        for (unsigned long s : sizes)
            if (s > Com::Framing::kMaxBinarySize)
                __builtin_trap(); // beyond the cap on binary messages
    }

    SorvekFuzz::SocketPairPort port(protocol);
    port.setArea(1024);
    size_t fed = 0;
    auto drain = [&](int limit) {
        for (int i = 0; i < limit && handler.receive(&port); ++i) {
        }
        if (sink.textBytes > fed || sink.packageBytes > fed)
            __builtin_trap(); // more delivered than sent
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
