#pragma once

#include <string>

#include "SorvekExport.hh"

namespace Com {

class ComHandler;
class NetMessage;
class NetPackage;
class PortBase;

/// Base of everything that receives text messages or packages from the message
/// handler. An interface attaches to the handler once and registers for command
/// names ("ANY_CMD" for every command) or for ports; registrations and removals
/// take effect at the handler's next update. The handler calls incomingMessage
/// for matching text messages and incomingPackage for packages of a registered
/// port; what it hands over is valid only during the call.
///
/// Destroying an interface takes it out of the handler's lists at once (the
/// handler never calls it afterwards, also not later in a running walk).
class SORVEK_API CallbackIface
{
public:
    CallbackIface();
    /// Removes every registration of the interface from the handler.
    virtual ~CallbackIface();

    CallbackIface(const CallbackIface&) = delete;
    CallbackIface& operator=(const CallbackIface&) = delete;

    virtual void incomingMessage(const NetMessage& msg);
    virtual void incomingPackage(const NetPackage& pkg);

    /// Attaches the interface; a second call keeps the first handler (reported).
    void setComHandler(ComHandler* handler);
    ComHandler* getComHandler() const;

    /// Asks for a registration for command `msg` (added once).
    void registerMessage(const std::string& msg);
    /// Asks for a registration for every package of the port with id `portNo`.
    void registerPortCallback(int portNo, bool single);
    void registerPortCallback(int portNo);
    /// Asks for a registration for every package of `port` (and of its clones on
    /// the magic and raw paths); a null port does nothing.
    void registerPortCallback(PortBase* port, bool single);
    /// Asks for the removal of the registrations for `msg`; "ANY_CMD" removes all.
    void unRegisterMessage(const std::string& msg);

    const std::string& getCommand() const;
    int getPortId() const;
    PortBase* getPort() const;

    /// The handler's entry for text messages: the two port commands addressed to
    /// the handler go to the handler, every other message to incomingMessage.
    void incomingMessageBasic(const NetMessage& msg);

private:
    friend class ComHandler;

    /// Reports `text` at FATAL and stops the process: registering or
    /// dispatching before attaching is a programming error.
    [[noreturn]] void notAttached(const char* text) const;

    std::string mCommand;
    int mPortId;
    PortBase* mPort;
    ComHandler* mComHandler;
};

} // namespace Com
