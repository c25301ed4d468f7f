#pragma once
// A callback interface that records what the handler hands it, with optional
// actions run from inside the callbacks (registering, destroying, forcing an
// immediate update).

#include "CallbackIface.hh"
#include "NetMessage.hh"
#include "NetPackage.hh"

#include <functional>
#include <string>
#include <vector>

namespace CallbackTest {

struct Package
{
    std::string bytes;
    Com::PortBase::PortProtocol protocol;
    const Com::PortBase* portPtr;
    int portId;
    int descriptor;
};

class Recorder : public Com::CallbackIface
{
public:
    void incomingMessage(const Com::NetMessage& msg) override
    {
        messages.push_back(msg);
        if (onMessage)
            onMessage(msg);
    }
    void incomingPackage(const Com::NetPackage& pkg) override
    {
        packages.push_back(Package{std::string(static_cast<const char*>(pkg.getData()), pkg.getSize()),
                                   pkg.getProtocol(), pkg.getPortPtr(), pkg.getPort().getId(),
                                   pkg.getDescriptor()});
        if (onPackage)
            onPackage(pkg);
    }
    std::vector<Com::NetMessage> messages;
    std::vector<Package> packages;
    std::function<void(const Com::NetMessage&)> onMessage;
    std::function<void(const Com::NetPackage&)> onPackage;
};

/// A complete text message as the receive path hands it to the dispatch.
inline Com::NetMessage incoming(const std::string& sender, const std::string& receiver,
                                const std::string& text, const std::string& command)
{
    Com::NetMessage msg(receiver, text);
    msg.setSender(sender);
    msg.setCommand(command);
    msg.setFlag(Com::NetMessage::FLAG_COMPLETE);
    return msg;
}

} // namespace CallbackTest
