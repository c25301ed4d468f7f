// A small port server for the tests: it connects to the requester's server
// port and answers every "PROC_EXEC_GET_PORT" with a "PROC_EXEC_CREATE_PORT"
// of type "C" that points the requester to 127.0.0.1 at the given port number.
// With a third argument "intruder" it first sends the same command under the
// fake sender "Intruder" (type "S"), which the requester must refuse.
//
//   TestPortServer <requester port> <target port> [intruder]

#include "CallbackIface.hh"
#include "ComHandler.hh"
#include "ErrorBase.hh"
#include "MessageParser.hh"
#include "NetCommand.hh"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

class Answerer : public Com::CallbackIface
{
public:
    Answerer(Com::ComHandler& handler, int target, bool intruder)
        : mHandler(handler), mTarget(target), mIntruder(intruder)
    {
    }
    void incomingMessage(const Com::NetMessage& msg) override
    {
        Com::MessageParser parser(msg);
        std::string tgt, address;
        parser.getArg("TGT", tgt, "n/a");
        parser.getArg("ADDRESS", address, "n/a");
        if (mIntruder) {
            Com::NetCommand evil("PROC_EXEC_CREATE_PORT");
            evil.addArg("TYPE", "S");
            evil.addArg("NO", 0);
            evil.addArg("TGT", "Evil");
            evil.setReceiver(msg.getSender());
            evil.fakeSender("Intruder");
            mHandler.send(evil, false);
        }
        Com::NetCommand answer("PROC_EXEC_CREATE_PORT");
        answer.addArg("TYPE", "C");
        answer.addArg("NO", mTarget);
        answer.addArg("TGT", tgt);
        answer.addArg("ADDRESS", "127.0.0.1");
        answer.setReceiver(msg.getSender());
        mHandler.send(answer, false);
        ++answered;
    }
    int answered = 0;

private:
    Com::ComHandler& mHandler;
    int mTarget;
    bool mIntruder;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const int requesterPort = atoi(argv[1]);
    const int target = atoi(argv[2]);
    const bool intruder = argc > 3 && std::strcmp(argv[3], "intruder") == 0;
    Com::ComHandler handler("PortServer", nullptr, false, false, "lo");
    handler.getErrorBase()->setLevel(Util::ErrorBase::WARN);
    if (!handler.createClientPort("Module", std::string("127.0.0.1"), requesterPort, false, false))
        return 3;
    Answerer answerer(handler, target, intruder);
    answerer.setComHandler(&handler);
    answerer.registerMessage("PROC_EXEC_GET_PORT");
    // Bounded: at most 20 seconds, or until the requester has gone after an answer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        handler.update();
        if (answerer.answered > 0 && !handler.portIsConnected("Module"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
