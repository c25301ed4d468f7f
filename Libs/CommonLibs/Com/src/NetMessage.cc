/*
 * Holds one message as plain values: text, command, names, number, flags and a time. It sends
 * nothing itself: ComHandler fills in sender, number and flags for each frame, and NetPackage
 * turns the message into bytes and back. Command, time and the fake-sender mark are not part of
 * those bytes.
 */
#include "NetMessage.hh"

#include "Clock.hh"

#include <iostream>

namespace Com {

const char NetMessage::GUI[] = "GUI";
const char NetMessage::PROCMGR[] = "ProcMgr";
const char NetMessage::SMMGR[] = "SmMgr";
const char NetMessage::PARAMSERVER[] = "ParamServer";
const char NetMessage::MSGLOG[] = "MsgLog";
const char NetMessage::ANYCMD[] = "ANY_CMD";

NetMessage::NetMessage() : mNo(0), mFlags(0), mTime(0.0), mFake(false) {}

// The original receiver starts equal to the receiver; the constructor that takes just a text
// leaves both empty.
NetMessage::NetMessage(const std::string& receiver, const std::string& text)
    : mText(text), mReceiver(receiver), mOrigReceiver(receiver), mNo(0), mFlags(0), mTime(0.0), mFake(false)
{
}

NetMessage::NetMessage(const std::string& text) : mText(text), mNo(0), mFlags(0), mTime(0.0), mFake(false) {}

NetMessage::~NetMessage() = default;

void NetMessage::setSender(const std::string& sender)
{
    mSender = sender;
}

// Leaves the original receiver alone, which redirection needs in order to keep the first name.
void NetMessage::setReceiver(const std::string& receiver)
{
    mReceiver = receiver;
}

void NetMessage::setOrigReceiver(const std::string& receiver)
{
    mOrigReceiver = receiver;
}

void NetMessage::setText(const std::string& text)
{
    mText = text;
}

void NetMessage::setCommand(const std::string& command)
{
    mCommand = command;
}

void NetMessage::setNo(int no)
{
    mNo = no;
}

const std::string& NetMessage::getSender() const
{
    return mSender;
}

const std::string& NetMessage::getReceiver() const
{
    return mReceiver;
}

const std::string& NetMessage::getOrigReceiver() const
{
    return mOrigReceiver;
}

const std::string& NetMessage::getText() const
{
    return mText;
}

const std::string& NetMessage::getCommand() const
{
    return mCommand;
}

int NetMessage::getNo() const
{
    return mNo;
}

// Adds bits to those already set; to set an exact value, call clearFlags first, as NetPackage does
// when unwrapping.
void NetMessage::setFlag(int flag)
{
    mFlags |= flag;
}

void NetMessage::clearFlag(int flag)
{
    mFlags &= ~flag;
}

void NetMessage::clearFlags()
{
    mFlags = 0;
}

// All bits of `flag` must be set: with flags 5, asking for 4 is true and asking for 6 is false.
bool NetMessage::hasFlag(int flag) const
{
    return (mFlags & flag) == flag;
}

int NetMessage::getFlags() const
{
    return mFlags;
}

bool NetMessage::fromQueue() const
{
    return hasFlag(FLAG_FROM_QUEUE);
}

bool NetMessage::timedOut() const
{
    return hasFlag(FLAG_TIMED_OUT);
}

void NetMessage::setTime(double timeVal)
{
    mTime = timeVal;
}

// Before setTime is called the stored time is 0.0, so the result is then the clock's full reading.
double NetMessage::getAge() const
{
    return Util::Clock::getTime() - mTime;
}

// The mark makes ComHandler keep this name when sending. A later setSender changes the name but
// not the mark.
void NetMessage::fakeSender(const std::string& name)
{
    mSender = name;
    mFake = true;
}

bool NetMessage::senderIsFake() const
{
    return mFake;
}

void NetMessage::print() const
{
    std::cerr << "NetMessage::print(): no            = " << mNo << std::endl;
    std::cerr << "NetMessage::print(): sender        = " << mSender << std::endl;
    std::cerr << "NetMessage::print(): receiver      = " << mReceiver << std::endl;
    std::cerr << "NetMessage::print(): orig receiver = " << mOrigReceiver << std::endl;
    // std::dec guards against a hexadecimal setting left on the shared stream.
    std::cerr << "NetMessage::print(): flags         = " << std::dec << mFlags << std::endl;
    std::cerr << "NetMessage::print(): text          = " << mText << std::endl;
    std::cerr << "NetMessage::print(): command       = " << mCommand << std::endl;
}

} // namespace Com
