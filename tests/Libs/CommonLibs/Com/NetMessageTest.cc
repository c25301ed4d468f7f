/*
 * Checks how a NetMessage keeps its fields: what the constructors fill in, how flag bits combine,
 * what a copy carries over, how the age is derived and what print() writes. Each test builds its
 * own messages, so none depends on another. Plain numbers stand beside the flag constants, which
 * pins the numeric values as well as the behaviour.
 */
#include "NetMessage.hh"

#include "Clock.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

TEST(NetMessageTest, ConstructorsSetTheirFieldsAndNothingElse)
{
    Com::NetMessage empty;
    EXPECT_EQ(empty.getFlags(), 0);
    EXPECT_EQ(empty.getNo(), 0);
    EXPECT_FALSE(empty.senderIsFake());
    EXPECT_EQ(empty.getText(), "");

    Com::NetMessage addressed("Peer", "go()");
    EXPECT_EQ(addressed.getReceiver(), "Peer");
    EXPECT_EQ(addressed.getOrigReceiver(), "Peer");
    EXPECT_EQ(addressed.getText(), "go()");
    EXPECT_EQ(addressed.getSender(), "");

    Com::NetMessage textOnly("t()");
    EXPECT_EQ(textOnly.getText(), "t()");
    EXPECT_EQ(textOnly.getReceiver(), "");
    EXPECT_EQ(textOnly.getOrigReceiver(), "");
}

TEST(NetMessageTest, FlagsAreBitsAndHasFlagNeedsAllOfThem)
{
    Com::NetMessage m;
    m.setFlag(Com::NetMessage::FLAG_COMPLETE);
    // FLAG_COMPLETE is bit 2. The mask 6 also needs bit 4, so it fails until the next setFlag()
    // adds its bits to the one already set: 2 | 12 = 14.
    EXPECT_TRUE(m.hasFlag(2));
    EXPECT_FALSE(m.hasFlag(6));
    EXPECT_FALSE(m.fromQueue());
    m.setFlag(Com::NetMessage::FLAG_FROM_QUEUE | Com::NetMessage::FLAG_TIMED_OUT);
    EXPECT_TRUE(m.hasFlag(6));
    EXPECT_TRUE(m.fromQueue());
    EXPECT_TRUE(m.timedOut());
    EXPECT_EQ(m.getFlags(), 14);
    m.clearFlag(Com::NetMessage::FLAG_COMPLETE);
    EXPECT_EQ(m.getFlags(), 12);
    m.clearFlags();
    EXPECT_EQ(m.getFlags(), 0);
}

TEST(NetMessageTest, CopiesTakeEveryFieldAndTheFakeSenderSticks)
{
    Com::NetMessage m("R", "x()");
    m.fakeSender("Somebody");
    m.setNo(42);
    m.setCommand("x");
    m.setTime(12.5);
    m.setFlag(8);
    Com::NetMessage copy(m);
    EXPECT_EQ(copy.getSender(), "Somebody");
    EXPECT_TRUE(copy.senderIsFake());
    EXPECT_EQ(copy.getNo(), 42);
    EXPECT_EQ(copy.getCommand(), "x");
    EXPECT_EQ(copy.getFlags(), 8);
    // The copied time 12.5 gives an age of the clock reading minus 12.5, which lies above the
    // bound of the reading minus 14. The spare 1.5 seconds cover the gap between the two clock
    // readings.
    EXPECT_GT(copy.getAge(), Util::Clock::getTime() - 13.0 - 1.0);
}

TEST(NetMessageTest, AgeIsMeasuredFromTheTimeOfReceipt)
{
    Com::NetMessage m;
    m.setTime(Util::Clock::getTime() - 10.0);
    // getAge() reads the clock after setTime() did, so the age can only have grown past 10; the
    // upper bound is loose to tolerate a slow machine.
    EXPECT_GE(m.getAge(), 10.0);
    EXPECT_LT(m.getAge(), 100.0);
}

TEST(NetMessageTest, PrintWritesSevenLabelledLines)
{
    Com::NetMessage m("Recv", "cmd(a=1)");
    m.setSender("Send");
    m.setNo(3);
    m.setFlag(2);
    m.setCommand("cmd");
    SorvekTest::StderrCapture cap;
    m.print();
    EXPECT_EQ(cap.stop(), "NetMessage::print(): no            = 3\n"
                          "NetMessage::print(): sender        = Send\n"
                          "NetMessage::print(): receiver      = Recv\n"
                          "NetMessage::print(): orig receiver = Recv\n"
                          "NetMessage::print(): flags         = 2\n"
                          "NetMessage::print(): text          = cmd(a=1)\n"
                          "NetMessage::print(): command       = cmd\n");
}
