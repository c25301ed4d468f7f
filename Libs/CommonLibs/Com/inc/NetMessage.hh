#pragma once

#include <string>

#include "SorvekExport.hh"

namespace Com {

/// One text message between named partners: sender, receiver, the receiver the
/// sender named before a redirection, the text (as a rule a command text), the
/// number the sending handler gave it and its flag bits. The command and the
/// time of receipt are filled in by the receiving handler and never travel.
/// A plain value; copies take every field.
class SORVEK_API NetMessage
{
public:
    static constexpr int FLAG_COMPLETE = 2;   ///< the frame ends its message
    static constexpr int FLAG_FROM_QUEUE = 4; ///< delivered again from the handler's queue
    static constexpr int FLAG_TIMED_OUT = 8;  ///< set by users only

    static const char GUI[];
    static const char PROCMGR[];
    static const char SMMGR[];
    static const char PARAMSERVER[];
    static const char MSGLOG[];
    /// Command wildcard of the callback registry.
    static const char ANYCMD[];

    NetMessage();
    /// Sets the text, the receiver and the orig receiver (to the same receiver).
    NetMessage(const std::string& receiver, const std::string& text);
    /// Sets the text only.
    explicit NetMessage(const std::string& text);
    virtual ~NetMessage();

    void setSender(const std::string& sender);
    void setReceiver(const std::string& receiver);
    void setOrigReceiver(const std::string& receiver);
    void setText(const std::string& text);
    void setCommand(const std::string& command);
    void setNo(int no);

    const std::string& getSender() const;
    const std::string& getReceiver() const;
    const std::string& getOrigReceiver() const;
    const std::string& getText() const;
    const std::string& getCommand() const;
    int getNo() const;

    void setFlag(int flag);
    void clearFlag(int flag);
    void clearFlags();
    /// True when all bits of `flag` are set.
    bool hasFlag(int flag) const;
    int getFlags() const;
    bool fromQueue() const;
    bool timedOut() const;

    /// Time of receipt in seconds (Util::Clock::getTime).
    void setTime(double timeVal);
    /// Seconds since the time of receipt.
    double getAge() const;

    /// Sets the sender and marks it as chosen by the caller: the handler then
    /// sends it unchanged.
    void fakeSender(const std::string& name);
    bool senderIsFake() const;

    /// Seven labelled lines (number, sender, receiver, orig receiver, flags,
    /// text, command) on the standard error stream.
    void print() const;

protected:
    std::string mText;
    std::string mReceiver;
    std::string mOrigReceiver;
    std::string mSender;
    std::string mCommand;
    int mNo;
    int mFlags;
    double mTime;
    bool mFake;
};

} // namespace Com
