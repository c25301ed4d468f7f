#pragma once
// The message handler's own state that is no part of its public class, and the
// helpers its files share. Internal; not installed.

#include "ComHandler.hh"
#include "ErrorBase.hh"
#include "NetPackage.hh"
#include "PortBase.hh"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Com {

namespace WireFormat {
struct TextFrameFields;
}

/// A TCP port of any kind: bytes come as a stream, not as datagrams.
inline bool isStream(const PortBase& port)
{
    const PortBase::PortType type = port.getType();
    return type == PortBase::tcpServer || type == PortBase::tcpClient || type == PortBase::tcp;
}

/// A stream whose framing is broken cannot be resynchronised: its held bytes go
/// and a TCP connection is dropped (a datagram is only discarded).
inline void discardStream(PortBase& port)
{
    port.clearPushBack();
    if (isStream(port))
        port.disconnect();
}

/// "connection" or "datagram", for the reports of a dropped stream.
inline const char* streamUnit(const PortBase& port)
{
    return isStream(port) ? "connection" : "datagram";
}

inline bool sameRegistration(const ComHandler::CALLBACK_STRUCT& a, const ComHandler::CALLBACK_STRUCT& b)
{
    return a.iface == b.iface && a.command == b.command && a.anyCmd == b.anyCmd && a.portId == b.portId &&
           a.portPtr == b.portPtr;
}

/// A package that lends another package's bytes; it never releases them.
class View : public NetPackage
{
public:
    View() : NetPackage(nullptr, 0) {}
    ~View() override
    {
        setData(nullptr);
        setSize(0);
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
};

/// The fields of a message in place: for joining parts without copies and for
/// filling a message from the bytes of a frame into the room it already has.
struct MessageAccess : NetMessage
{
    static std::string& text(NetMessage& msg) { return msg.*(&MessageAccess::mText); }
    static std::string& sender(NetMessage& msg) { return msg.*(&MessageAccess::mSender); }
    static std::string& receiver(NetMessage& msg) { return msg.*(&MessageAccess::mReceiver); }
    static std::string& origReceiver(NetMessage& msg) { return msg.*(&MessageAccess::mOrigReceiver); }
    static std::string& command(NetMessage& msg) { return msg.*(&MessageAccess::mCommand); }
    /// Every field as a new message has it, keeping the room the strings hold.
    static void reset(NetMessage& msg)
    {
        for (std::string* field :
             {&text(msg), &sender(msg), &receiver(msg), &origReceiver(msg), &command(msg)})
            field->clear();
        msg.*(&MessageAccess::mNo) = 0;
        msg.*(&MessageAccess::mFlags) = 0;
        msg.*(&MessageAccess::mTime) = 0.0;
        msg.*(&MessageAccess::mFake) = false;
    }
};

struct ComHandler::Internal
{
    /// Which walk over the registrations is running.
    enum Walk
    {
        walkNone,
        walkText,
        walkBinary,
        walkRaw
    };

    /// Sets the walk for a scope and restores the one around it on every exit.
    class WalkScope
    {
    public:
        WalkScope(Internal& in, Walk walk) : mIn(in), mOuter(in.walk) { in.walk = walk; }
        ~WalkScope() { mIn.walk = mOuter; }
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;

    private:
        Internal& mIn;
        const Walk mOuter;
    };

    /// What became of a port the handler made.
    enum class Made
    {
        entered,    ///< opened and entered into the maps
        notEntered, ///< opened, but no map took it (deleted)
        notOpened   ///< it did not open (deleted)
    };

    /// Enters a port the handler has just made and tried to open (`opened`); a
    /// port that did not open, or that no map took, is deleted.
    static Made enterMade(ComHandler& handler, const std::string& partner, PortBase* port, bool opened)
    {
        if (!opened) {
            delete port;
            return Made::notOpened;
        }
        return handler.enterPort(partner, port) ? Made::entered : Made::notEntered;
    }

    /// Whether `port`, on which a message has just come, belongs to `partner`:
    /// the partner's own TCP port or a clone of it, or a datagram from the address
    /// of the partner's datagram send port. Never for the broadcast ports' names.
    static bool arrivedFrom(const ComHandler& handler, const std::string& partner, const PortBase& port);
    /// A port command that came on `port`: false (reported with the port and the
    /// peer's address) when its sender would be accepted by name but it did not
    /// come on a connection of that sender.
    static bool admitsPortCommand(ComHandler& handler, const NetMessage& msg, const PortBase& port);

    /// Whether an earlier registration of the list, of the same interface, matches
    /// the port as well (the interface had the package then).
    static bool calledBefore(const std::vector<CALLBACK_STRUCT>& list, size_t i, const PortBase* port,
                             bool withParent);

    /// Whether the partner of a stream port is gone already (the port lost its
    /// connection or the peer closed its end): it is not told of the removal.
    static bool partnerGone(const ComHandler& handler, const std::string& name, const PortBase& port);

    /// Sets the level of the reports of failed sends for a scope.
    class FailureLevel
    {
    public:
        FailureLevel(Internal& in, int level) : mIn(in), mOuter(in.sendFailureLevel)
        {
            in.sendFailureLevel = level;
        }
        ~FailureLevel() { mIn.sendFailureLevel = mOuter; }
        FailureLevel(const FailureLevel&) = delete;
        FailureLevel& operator=(const FailureLevel&) = delete;

    private:
        Internal& mIn;
        const int mOuter;
    };

    // ---- coalescing of sends to stream ports ----
    /// Writes `size` bytes to the stream port now, or, with coalescing on, after
    /// what waits for it (written once the bound is reached). False when a write
    /// failed.
    static bool writeStream(ComHandler& handler, PortBase* port, const void* data, size_t size);
    /// Like writeStream for `size` bytes that `compose(char* at)` writes: with
    /// coalescing on they are composed straight behind what waits for the port,
    /// else in a block the handler keeps for the next send.
    template <typename Compose>
    static bool composeStream(ComHandler& handler, PortBase* port, size_t size, Compose compose);
    /// Sends a text message of one frame (`fields` numbered and flagged already)
    /// to a stream port, with the reports of sendViaPort; false when it failed.
    static bool sendTextFrame(ComHandler& handler, PortBase* port, const WireFormat::TextFrameFields& fields);
    /// Writes out what waits for `port`; false when the write failed (reported).
    static bool flushPending(ComHandler& handler, PortBase* port);
    /// Forgets what waits for a port that is being deleted.
    void forgetPending(const PortBase* port) { pending.erase(port); }

    /// Default budget of bytes that all ports together hold of messages that have
    /// not fully arrived.
    static constexpr size_t kDefaultMaxHeldBytes = 256u * 1024u * 1024u;

    /// The text path of receive(port): takes the complete frames of one read.
    static int receiveText(ComHandler& handler, PortBase* port);
    /// Unwraps, joins and dispatches one text frame's payload in `msg`, which is
    /// filled anew (the room its strings hold is used again). `now` is the time
    /// of receipt; 0 until the first message that is dispatched reads the clock.
    static void takeTextFrame(ComHandler& handler, const NetPackage& pkg, PortBase* port, NetMessage& msg,
                              double& now);
    /// After `port` was read: counts the bytes it holds now against the budget
    /// of all ports; a port whose bytes would exceed it is reported and its
    /// stream dropped.
    void checkHeld(ComHandler& handler, PortBase& port);
    /// Forgets a port that is being deleted.
    void forgetHeld(const PortBase* port);

    /// Appends `text` to the text of `msg` without copying what it holds.
    static void appendText(NetMessage& msg, const std::string& text)
    {
        MessageAccess::text(msg).append(text);
    }
    /// Gives `to` the text of `from` without copying it (`from` keeps another).
    static void takeText(NetMessage& to, NetMessage& from)
    {
        MessageAccess::text(to).swap(MessageAccess::text(from));
    }

    /// Set by immediateUpdate: the raw receive walk finds the registration list replaced.
    static bool sResetCallbacks;

    bool constructing = false; ///< inside init(): an unopenable UDP port ends the process
    std::string portServer;
    size_t maxQueueSize = 1000;
    double pauseTimeout = 30.0;
    double pauseStart = 0.0;
    unsigned int requestRetries = 500;
    std::map<std::string, unsigned int> requestTries; ///< by sender and text
    Walk walk = walkNone;
    bool receiving = false;                         ///< update() is reading the ports
    unsigned long dispatchNo = 0;                   ///< messages dispatched so far
    unsigned long currentDispatch = 0;              ///< number of the message being dispatched; 0 outside
    unsigned long portCmdDone = 0;                  ///< dispatch number whose port command ran
    size_t maxHeldBytes = kDefaultMaxHeldBytes;     ///< 0: no budget
    std::map<const PortBase*, size_t> held;         ///< ports that hold bytes, with their count
    size_t heldTotal = 0;                           ///< the sum of `held`
    bool coalesce = false;                          ///< sends to stream ports wait for a flush
    size_t coalesceBound = 0;                       ///< bytes that make a port's sends go out at once
    std::map<const PortBase*, std::string> pending; ///< coalesced bytes by port, in the order sent
    std::string sendBlock;                          ///< composeStream's block, kept while it is small
    /// Level of the report "ComHandler::send: error when sending ...".
    int sendFailureLevel = Util::ErrorBase::FATAL;
};

} // namespace Com
