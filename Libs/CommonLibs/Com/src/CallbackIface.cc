/*
 * Connects an object that wants messages to the process's ComHandler. Each registration writes its
 * command and port data into the object's own fields and then calls the handler, which copies them
 * through the getters, so the fields describe just the latest request. setComHandler has to come
 * before a registration, because registering without a handler aborts. Text arrives through
 * incomingMessageBasic, which lets the handler take port commands and gives the rest to
 * incomingMessage.
 */
#include "CallbackIface.hh"

#include "ComHandler.hh"
#include "ErrorBase.hh"
#include "NetMessage.hh"
#include "NetPackage.hh"

#include <cstdlib>

namespace Com {

namespace {

const char kPortRegistration[] = "unknown";

} // namespace

CallbackIface::CallbackIface() : mPortId(-1), mPort(nullptr), mComHandler(nullptr) {}

CallbackIface::~CallbackIface()
{
    // The handler may be gone already (it clears sInstance and detaches the
    // interfaces it knows when it is destroyed).
    if (mComHandler && mComHandler == ComHandler::sInstance) {
        // The ANYCMD request cancels additions still pending for this object; forgetCallback then
        // blanks its active entries and drops the removal just queued, so no list keeps a pointer
        // to it.
        unRegisterMessage(NetMessage::ANYCMD);
        mComHandler->forgetCallback(this);
    }
}

void CallbackIface::incomingMessage(const NetMessage&)
{
    Util::ErrorBase error("CallbackIface", Util::ErrorBase::NOTICE);
    error.print(Util::ErrorBase::DBG, "incomingMessage called");
}

void CallbackIface::incomingPackage(const NetPackage&)
{
    Util::ErrorBase error("CallbackIface", Util::ErrorBase::NOTICE);
    error.print(Util::ErrorBase::DBG, "incomingPackage called");
}

void CallbackIface::setComHandler(ComHandler* handler)
{
    // The first handler stays: a second call, even with null, changes nothing.
    if (mComHandler) {
        Util::ErrorBase error("CallbackIface", Util::ErrorBase::NOTICE);
        error.print(Util::ErrorBase::WARN,
                    "CallbackIface::setComHandler: handler already initialized. Ignoring request.");
        return;
    }
    mComHandler = handler;
}

ComHandler* CallbackIface::getComHandler() const
{
    return mComHandler;
}

void CallbackIface::notAttached(const char* text) const
{
    Util::ErrorBase error("CallbackIface", Util::ErrorBase::NOTICE);
    error.print(Util::ErrorBase::FATAL, "%s", text);
    abort();
}

void CallbackIface::registerMessage(const std::string& msg)
{
    mCommand = msg;
    // -1 marks a registration by command, not by port.
    mPortId = -1;
    if (!mComHandler)
        notAttached("CallbackIface::registerMessage: ComHandler not initialized");
    mComHandler->addCallback(this, true);
}

void CallbackIface::registerPortCallback(int portNo, bool single)
{
    mPortId = portNo;
    // A registration by number clears the port pointer left by an earlier one, since both fields
    // go into the handler's entry.
    mPort = nullptr;
    mCommand = kPortRegistration;
    if (!mComHandler)
        notAttached("CallbackIface::registerPortCallback: ComHandler not initialized");
    mComHandler->addCallback(this, single);
}

void CallbackIface::registerPortCallback(int portNo)
{
    registerPortCallback(portNo, true);
}

void CallbackIface::registerPortCallback(PortBase* port, bool single)
{
    if (!port)
        return;
    mPortId = port->getId();
    mPort = port;
    mCommand = kPortRegistration;
    if (!mComHandler)
        notAttached("CallbackIface::registerPortCallback: ComHandler not initialized");
    mComHandler->addCallback(this, single);
}

void CallbackIface::unRegisterMessage(const std::string& msg)
{
    // Overwrites the command of the last registration; without a handler nothing else happens.
    mCommand = msg;
    if (mComHandler)
        mComHandler->deleteCallback(this);
}

const std::string& CallbackIface::getCommand() const
{
    return mCommand;
}

int CallbackIface::getPortId() const
{
    return mPortId;
}

PortBase* CallbackIface::getPort() const
{
    return mPort;
}

void CallbackIface::incomingMessageBasic(const NetMessage& msg)
{
    if (!mComHandler)
        notAttached("CallbackIface::incomingMessageBasic: ComHandler not initialized");
    if (mComHandler->isPortCommand(msg)) {
        mComHandler->executePortCommand(msg);
        return;
    }
    incomingMessage(msg);
}

} // namespace Com
