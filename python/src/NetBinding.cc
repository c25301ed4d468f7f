// Network endpoints in the tools' forms (tcp:, tcp-server:, udp:, mcast:) over the
// library's ports. What arrives is framed by the tools' framing (checkFrame and
// StreamFramer), so the bindings take from a stream exactly what the tools take.

#include "Bindings.hh"
#include "Blocking.hh"
#include "Bytes.hh"
#include "ToolsApi.hh"

#include "PortMultiCastReceive.hh"
#include "PortMultiCastSend.hh"
#include "PortTCPClient.hh"
#include "PortTCPServer.hh"
#include "PortUDPReceive.hh"
#include "PortUDPSend.hh"

#include <pybind11/stl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace SorvekPython {

namespace {

// Wraps the library's ports in one Python class that sends and receives whole RDB or SCP messages.
// The constructor picks a port for the endpoint's kind and opens it. A receive runs poll() in
// slices without the interpreter lock; poll() reads the ports, frames the bytes and queues
// messages, the first error and the end of the stream in members. Only after the lock is back does
// receive() turn these into Python tuples or exceptions, queued messages first, then the error,
// then the end. Sending checks the frame before any byte reaches a port, and closing is final:
// later calls raise ValueError.
double wallNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// One received message.
struct Arrival
{
    SorvekTools::Protocol protocol;
    // A copy of the whole message, header included, so it outlives the framer's buffer or the
    // datagram block it was cut from.
    std::string bytes;
    // Seconds of the system clock, taken after the read that completed the message; messages
    // completed by the same block share one value.
    double recvTime;
    // The endpoint's own name, not the peer's: messages from different clients of one tcp-server
    // carry the same source.
    std::string source;
};

/// A stream served by one port: its framer and its name in the messages.
struct Stream
{
    std::unique_ptr<Com::PortBase> owned; ///< null for a port owned elsewhere
    Com::PortBase* port = nullptr;
    // Keeps the bytes of an unfinished message between reads, so each connection needs a framer of
    // its own; sharing one would mix the bytes of two senders.
    SorvekTools::StreamFramer framer;
};

class NetEndpoint
{
public:
    // The sender flag matters for udp and mcast only, where sending and receiving use different
    // port classes. When opening fails the constructor throws, so the destructor does not run; the
    // port is freed by the unique_ptr member that already holds it.
    NetEndpoint(const std::string& text, bool sender)
    {
        std::string error;
        if (!SorvekTools::parseEndpoint(text, mEp, error))
            throw py::value_error(error);
        if (mEp.kind == SorvekTools::Endpoint::shm)
            throw py::value_error("shm: endpoints are read and written by sorvek.shm");
        if (mEp.kind != SorvekTools::Endpoint::tcpClient && mEp.kind != SorvekTools::Endpoint::tcpServer &&
            mEp.kind != SorvekTools::Endpoint::udp && mEp.kind != SorvekTools::Endpoint::mcast)
            throw py::value_error("<" + text + "> is not a network endpoint");
        const std::string address = mEp.address;
        switch (mEp.kind) {
        case SorvekTools::Endpoint::tcpClient: {
            auto* port = new Com::PortTCPClient(address, mEp.port, true, false);
            mStream.owned.reset(port);
            mStream.port = port;
            mName = "tcp:" + address + ":" + std::to_string(mEp.port);
            if (!port->open())
                fail(PyExc_ConnectionRefusedError,
                     "cannot connect to " + address + ":" + std::to_string(mEp.port));
            break;
        }
        case SorvekTools::Endpoint::tcpServer: {
            mServer.reset(
                new Com::PortTCPServer(address.empty() ? "0.0.0.0" : address, mEp.port, true, false, 16));
            if (!mServer->open(0))
                fail(PyExc_OSError, "cannot listen on TCP port " + std::to_string(mEp.port));
            // Number and name are read from the server after it has opened, not from the text.
            mPort = mServer->getId();
            mName = "tcp-server:" + std::to_string(mPort);
            break;
        }
        case SorvekTools::Endpoint::udp:
            if (sender) {
                mStream.owned.reset(new Com::PortUDPSend(address.empty() ? "127.0.0.1" : address, mEp.port));
                mName = "udp:" + (address.empty() ? std::string("127.0.0.1") : address) + ":" +
                        std::to_string(mEp.port);
            } else {
                mStream.owned.reset(
                    new Com::PortUDPReceive(address.empty() ? "0.0.0.0" : address, mEp.port, false));
            }
            mStream.port = mStream.owned.get();
            if (!mStream.port->open())
                fail(PyExc_OSError, "cannot open " + text);
            if (!sender) {
                // Done after open(), because a port number of 0 is only replaced by a real one
                // once the socket is bound. The name is built from the result, so it shows the
                // number that senders must use.
                mPort = boundPort(mStream.port->getDescriptor(), mEp.port);
                mName = "udp:" + std::to_string(mPort);
            }
            break;
        case SorvekTools::Endpoint::mcast: {
            // Without an interface in the text, multicast stays on the loopback interface.
            const std::string iface = mEp.iface.empty() ? "lo" : mEp.iface;
            if (sender)
                mStream.owned.reset(new Com::PortMultiCastSend(iface, address, mEp.port, true, 1));
            else
                mStream.owned.reset(new Com::PortMultiCastReceive(iface, address, mEp.port, false));
            mStream.port = mStream.owned.get();
            mName = "mcast:" + address + ":" + std::to_string(mEp.port);
            if (!mStream.port->open())
                fail(PyExc_OSError,
                     "cannot open " + text + " (a free port and a group routed on " + iface + ")");
            break;
        }
        default: // refused above
            break;
        }
        // Kinds that set no port of their own above report the number given in the text.
        if (mPort == 0)
            mPort = mEp.port;
    }

    ~NetEndpoint() { close(); }

    /// The messages that arrive within `timeout` seconds (at least one, or none at the
    /// time-out). ValueError for malformed input, EOFError when the source has ended.
    std::vector<py::tuple> receive(double timeout)
    {
        if (mClosed)
            throw py::value_error("the endpoint is closed");
        // Messages, an error or an end left by an earlier call are handed out at once, without
        // waiting or reading the ports again.
        if (mArrived.empty() && mError.empty() && !mEnded)
            waitInSlices(timeout, [&](double step) {
                // This is the member poll(), not the system call. It runs without the interpreter
                // lock, so neither it nor what it calls may touch Python objects or raise Python
                // exceptions; they record the outcome in mArrived, mError and mEnded instead.
                poll(step);
                return !mArrived.empty() || !mError.empty() || mEnded;
            });
        if (mArrived.empty()) {
            if (!mError.empty()) {
                // Copied and cleared before the throw, so an error is reported once and the next
                // call can go on receiving. mEnded is not cleared: after the last message and
                // error, each further call raises EOFError.
                const std::string why = mError;
                mError.clear();
                malformed(why);
            }
            if (mEnded) {
                PyErr_SetString(PyExc_EOFError, (mName + " closed the connection").c_str());
                throw py::error_already_set();
            }
        }
        std::vector<py::tuple> out;
        for (const Arrival& a : mArrived)
            out.push_back(py::make_tuple(SorvekTools::protocolName(a.protocol), py::bytes(a.bytes),
                                         a.recvTime, a.source));
        mArrived.clear();
        return out;
    }

    /// Sends one whole RDB or SCP message.
    void send(const py::buffer& buffer)
    {
        if (mClosed)
            throw py::value_error("the endpoint is closed");
        const Bytes bytes(buffer);
        const uint8_t* data = bytes.data();
        const size_t size = bytes.size();
        SorvekTools::MessageView view;
        std::string why;
        // The buffer must hold exactly one message. Two messages of 200 bytes in a 400-byte buffer
        // give a complete frame with view.size 200, which differs from 400 and raises ValueError,
        // as does a message that is cut short.
        const SorvekTools::FrameResult r = SorvekTools::checkFrame(data, size, view, why);
        if (r != SorvekTools::FrameResult::complete || view.size != size)
            malformed(r == SorvekTools::FrameResult::malformed
                          ? why
                          : "not one whole RDB or SCP message (" + std::to_string(size) + " bytes)");
        // The result is carried out of the block because fail() sets a Python exception and needs
        // the lock again. The data pointer stays valid meanwhile, as bytes holds the buffer until
        // the function returns.
        bool ok;
        {
            py::gil_scoped_release unlocked;
            if (mServer) {
                // Takes in a client that has connected since the last call, so that it can get
                // this message.
                mServer->checkForClient();
                ok = mServer->write(const_cast<uint8_t*>(data), size, -1);
            } else {
                ok = mStream.port->canSend() && mStream.port->write(const_cast<uint8_t*>(data), size, 0);
            }
        }
        if (!ok)
            fail(PyExc_ConnectionError,
                 mServer ? "no client of " + mName + " took the message" : "sending to " + mName + " failed");
    }

    /// Waits until a client has connected to a tcp-server endpoint; false at the time-out.
    bool waitForClient(double timeout)
    {
        if (mClosed)
            throw py::value_error("the endpoint is closed");
        if (!mServer)
            throw py::value_error(mName + " is not a tcp-server endpoint");
        // Each slice looks, sleeps up to 50 ms, then looks again. The second look catches a client
        // that connects during the last sleep, which would otherwise be reported as a time-out.
        // With a timeout of 0 one slice still runs, without sleeping.
        return waitInSlices(timeout, [&](double step) {
            if (mServer->checkForClient() || mServer->getClientByIndex(0) >= 0)
                return true;
            ::poll(nullptr, 0, int(step * 1000.0));
            return mServer->checkForClient() || mServer->getClientByIndex(0) >= 0;
        });
    }

    /// Closes the ports; a server also stops listening (its port goes with it).
    void close()
    {
        if (mClosed)
            return;
        // Makes a second call harmless, which matters because the destructor calls close() again
        // after an explicit one.
        mClosed = true;
        mClones.clear();
        if (mStream.port)
            mStream.port->close();
        mStream.owned.reset();
        mStream.port = nullptr;
        if (mServer)
            mServer->close();
        mServer.reset();
    }

    int port() const { return mPort; }
    const std::string& name() const { return mName; }

private:
    [[noreturn]] static void fail(PyObject* type, const std::string& what)
    {
        PyErr_SetString(type, what.c_str());
        throw py::error_already_set();
    }

    // Returns a nonzero given number unchanged. For 0 it asks the socket: if the system bound it
    // to 40001, the result is 40001, converted from network byte order. If that query fails, 0
    // comes back.
    static int boundPort(int fd, int given)
    {
        sockaddr_in local;
        socklen_t len = sizeof(local);
        if (given == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            return ntohs(local.sin_port);
        return given;
    }

    /// Waits at most `seconds` for input and takes what there is (without the lock).
    void poll(double seconds)
    {
        std::vector<pollfd> fds;
        auto watch = [&](Com::PortBase* p) {
            if (p && p->getDescriptor() >= 0)
                fds.push_back(pollfd{p->getDescriptor(), POLLIN, 0});
        };
        if (mServer) {
            mServer->checkForClient();
            // Clients the server passes on as separate ports move into streams that own them, each
            // with a fresh framer.
            while (mServer->mustClone()) {
                Com::PortBase* clone = mServer->getClone();
                if (!clone)
                    break;
                mClones.emplace_back(new Stream);
                mClones.back()->owned.reset(clone);
                mClones.back()->port = clone;
            }
            if (mServer->isConnected())
                watch(mServer.get());
            for (auto& c : mClones)
                watch(c->port);
            // The listening socket is watched only while no client is. With clients present, a new
            // one is noticed by checkForClient() at the start of the next slice, so during a
            // receive it waits about 50 ms at most.
            if (fds.empty())
                fds.push_back(pollfd{mServer->getDescriptor(), POLLIN, 0});
        } else {
            watch(mStream.port);
        }
        ::poll(fds.data(), fds.size(), int(seconds * 1000.0));
        if (mServer) {
            if (mServer->isConnected()) {
                mServerStream.port = mServer.get();
                if (!readStream(mServerStream))
                    mServer->disconnect();
                // Half a message from a departed client must not be joined to the first bytes of
                // the next one, so the framer starts afresh.
                if (!mServer->isConnected())
                    mServerStream.framer = SorvekTools::StreamFramer();
            }
            // A client that leaves or sends malformed data loses only its own stream; the endpoint
            // keeps serving, and mEnded stays false. erase() returns the next element, hence no
            // increment in that branch.
            for (auto it = mClones.begin(); it != mClones.end();) {
                if (!readStream(**it) || !(*it)->port->isConnected()) {
                    (*it)->port->close();
                    it = mClones.erase(it);
                } else {
                    ++it;
                }
            }
        } else if (mEp.kind == SorvekTools::Endpoint::tcpClient) {
            if (!mStream.port->isConnected()) {
                mEnded = true;
                return;
            }
            if (!readStream(mStream)) {
                mStream.port->close();
                mEnded = true;
            } else if (!mStream.port->isConnected()) {
                // Leftover bytes mean the peer closed in the middle of a message. An earlier
                // unreported error takes precedence.
                if (mStream.framer.pending() > 0 && mError.empty())
                    mError = "the stream from " + mName + " ended inside a message (" +
                             std::to_string(mStream.framer.pending()) + " bytes left over)";
                mEnded = true;
            }
        } else {
            readDatagrams();
        }
    }

    /// Takes what a stream port has; false when the stream cannot be framed any further.
    bool readStream(Stream& s)
    {
        void* block = nullptr;
        while (s.port->read(block)) {
            const int n = s.port->getTransmitSize();
            // A size of zero or less is skipped; a negative one would turn into a huge size_t.
            if (n > 0)
                s.framer.append(block, size_t(n));
            std::free(block);
            block = nullptr;
            const double now = wallNow();
            SorvekTools::MessageView view;
            std::string why;
            // One block may complete several messages and begin another, so framing repeats until
            // more bytes are needed; the rest waits in the framer.
            for (;;) {
                const SorvekTools::FrameResult r = s.framer.next(view, why);
                if (r == SorvekTools::FrameResult::needMore)
                    break;
                if (r == SorvekTools::FrameResult::malformed) {
                    if (mError.empty())
                        mError = "the stream from " + mName + " is malformed (" + why + ")";
                    return false;
                }
                mArrived.push_back(Arrival{view.protocol,
                                           std::string(reinterpret_cast<const char*>(view.data), view.size),
                                           now, mName});
            }
        }
        return true;
    }

    /// Every datagram is framed on its own; a malformed one is reported and left out.
    void readDatagrams()
    {
        void* block = nullptr;
        while (mStream.port->read(block)) {
            const double now = wallNow();
            const size_t n = size_t(std::max(0, mStream.port->getTransmitSize()));
            const uint8_t* p = static_cast<const uint8_t*>(block);
            size_t off = 0;
            // A datagram may carry several messages back to back. If 300 bytes start with a
            // message of 200, off moves to 200 and the remaining 100 are checked next; if they are
            // incomplete, the error says truncated at byte 200, while the first message stays
            // queued.
            while (off < n) {
                SorvekTools::MessageView view;
                std::string why;
                const SorvekTools::FrameResult r = SorvekTools::checkFrame(p + off, n - off, view, why);
                if (r != SorvekTools::FrameResult::complete) {
                    if (mError.empty())
                        mError = "a datagram of " + std::to_string(n) + " bytes on " + mName + " is " +
                                 (r == SorvekTools::FrameResult::needMore ? "truncated" : "malformed") +
                                 " at byte " + std::to_string(off) + (why.empty() ? "" : ": " + why);
                    break;
                }
                mArrived.push_back(Arrival{view.protocol,
                                           std::string(reinterpret_cast<const char*>(view.data), view.size),
                                           now, mName});
                off += view.size;
            }
            std::free(block);
            block = nullptr;
        }
    }

    SorvekTools::Endpoint mEp;
    std::string mName;
    int mPort = 0;
    Stream mStream;
    std::unique_ptr<Com::PortTCPServer> mServer;
    // Framing state for the client that mServer serves itself; its port is borrowed from mServer
    // and its owned pointer stays null.
    Stream mServerStream;
    std::vector<std::unique_ptr<Stream>> mClones;
    std::deque<Arrival> mArrived;
    // The first error not yet reported; later ones are dropped until receive() has raised it.
    std::string mError;
    // Set for tcp client endpoints only, once the connection is gone or its stream cannot be
    // framed.
    bool mEnded = false;
    bool mClosed = false;
};

} // namespace

// Python calls these methods with the interpreter lock held, which is why the waiting and sending
// ones release it themselves. The vector returned by receive() becomes a Python list through
// pybind11/stl.h.
void bindNet(py::module_& m)
{
    py::class_<NetEndpoint>(m, "NetEndpoint",
                            "A network endpoint in the tools' forms: tcp:HOST:PORT, tcp-server:[ADDR:]PORT, "
                            "udp:[ADDR:]PORT, mcast:GROUP:PORT[@IFACE].")
        .def(py::init<const std::string&, bool>(), py::arg("endpoint"), py::arg("sender"),
             "Opens the endpoint (as a sender: udp: and mcast: send, the others both send and receive). "
             "ValueError for a text that names no endpoint, ConnectionRefusedError or OSError when it cannot "
             "be opened.")
        .def("receive", &NetEndpoint::receive, py::arg("timeout"),
             "[(protocol, bytes, receive time, source), ...] of what arrived within `timeout` seconds "
             "(negative: no limit); ValueError for malformed input (the messages before it come first), "
             "EOFError when a tcp: source's peer has closed and everything was handed out.")
        .def("send", &NetEndpoint::send, py::arg("message"),
             "Sends one whole RDB or SCP message; ValueError for other bytes, ConnectionError when it could "
             "not be sent.")
        .def("wait_for_client", &NetEndpoint::waitForClient, py::arg("timeout"),
             "tcp-server: True once a client is connected, False at the time-out.")
        .def("close", &NetEndpoint::close, "Closes the ports.")
        .def_property_readonly("port", &NetEndpoint::port, "The port number (the one chosen for port 0).")
        .def_property_readonly("name", &NetEndpoint::name, "The endpoint as the recordings name sources.");
}

} // namespace SorvekPython
