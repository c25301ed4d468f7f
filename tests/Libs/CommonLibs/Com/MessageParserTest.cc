/*
 * Feeds fixed command texts such as name(key=value, ...) to a MessageParser and checks the
 * command, the argument list and the typed values it yields. Lookups by key through getArg() and a
 * walk with getNextArg() share one reading position, whose automatic reset decides where the next
 * lookup starts. A failed lookup returns false and leaves the caller's default in the output
 * variable. The last test changes the locale of the process, so its body runs in a child process.
 */
#include "MessageParser.hh"
#include "NetMessage.hh"

#include "LocaleSupport.hh"
#include "support/ChildProcess.hh"
#include "support/TempDir.hh"

#include <gtest/gtest.h>
#include <string>

TEST(MessageParserTest, CommandAndArgumentListAreTakenApart)
{
    struct Case
    {
        // Blanks around the name and just inside the brackets are expected to be gone, while
        // brackets inside quotes belong to the value. A text without brackets is a command with an
        // empty list.
        const char* text;
        const char* command;
        const char* argList;
    } cases[] = {
        {"ping()", "ping", ""},
        {"  cmd ( a = 1 )", "cmd", "a = 1"},
        {"load(file=\"a.xml\", n=5)", "load", "file=\"a.xml\", n=5"},
        {"x(a=\"(b)\")", "x", "a=\"(b)\""},
        {"bare", "bare", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Com::MessageParser p(c.text);
        EXPECT_EQ(p.getText(), c.text);
        EXPECT_EQ(p.getCommand(), c.command);
        EXPECT_EQ(p.getArgList(), c.argList);
    }
}

TEST(MessageParserTest, ParsesTheTextOfAMessage)
{
    Com::NetMessage msg("peer", "go(speed=3)");
    Com::MessageParser p(msg);
    int speed = 0;
    EXPECT_EQ(p.getCommand(), "go");
    EXPECT_TRUE(p.getArg("speed", speed, -1));
    EXPECT_EQ(speed, 3);
}

TEST(MessageParserTest, TextValuesKeepQuotedSeparatorsAndBlanksAreTrimmed)
{
    Com::MessageParser p("cmd(a=\"x, y\", b=2)");
    std::string a, b;
    EXPECT_TRUE(p.getArg("a", a, "def"));
    EXPECT_EQ(a, "x, y");
    EXPECT_TRUE(p.getArg("b", b, "def"));
    EXPECT_EQ(b, "2");

    // The key is found although blanks surround the brackets and the equals sign, so callers need
    // not normalise a text first.
    Com::MessageParser blanks("cmd ( a = 1 )");
    int one = 0;
    EXPECT_TRUE(blanks.getArg("a", one, 0));
    EXPECT_EQ(one, 1);
}

TEST(MessageParserTest, TypedGettersConvertOrFallBackToTheirDefaults)
{
    Com::MessageParser p("c(i=-12, u=7, l=123456789012, d=1.5, t=true, f=false, y=yes, junk=abc, k=n)");
    // The start values differ from what the getters should store, so a getter that returns true
    // without writing is noticed: f starts as true and must become false.
    int i = 0, missing = 0;
    unsigned int u = 0;
    long l = 0;
    unsigned long ul = 0;
    double d = 0;
    bool t = false, f = true, y = true;
    EXPECT_TRUE(p.getArg("i", i, 0));
    EXPECT_EQ(i, -12);
    EXPECT_TRUE(p.getArg("u", u, 0u));
    EXPECT_EQ(u, 7u);
    EXPECT_TRUE(p.getArg("l", l, 0L));
    EXPECT_EQ(l, 123456789012L);
    // The key u is read a second time, now as unsigned long. This works because the automatic
    // reset is on, and the type comes from the variable passed in, not from the text.
    EXPECT_TRUE(p.getArg("u", ul, 0UL));
    EXPECT_EQ(ul, 7UL);
    EXPECT_TRUE(p.getArg("d", d, 0.0));
    EXPECT_DOUBLE_EQ(d, 1.5);
    EXPECT_TRUE(p.getArg("t", t, false));
    EXPECT_TRUE(t);
    EXPECT_TRUE(p.getArg("f", f, true));
    EXPECT_FALSE(f);
    EXPECT_FALSE(p.getArg("y", y, true)); // neither "true" nor "false"
    EXPECT_TRUE(y);
    EXPECT_FALSE(p.getArg("nothere", missing, 7));
    EXPECT_EQ(missing, 7);
    // The variable starts at 5 and the default is 9, so the 0 can come from neither of them: a key
    // that is present counts as found even when its value does not convert.
    int junk = 5;
    EXPECT_TRUE(p.getArg("junk", junk, 9)); // found, but no digits: 0
    EXPECT_EQ(junk, 0);
    double dmissing = 0;
    EXPECT_FALSE(p.getArg("nothere", dmissing, 2.5));
    EXPECT_DOUBLE_EQ(dmissing, 2.5);
    std::string s;
    EXPECT_FALSE(p.getArg("nothere", s, "dflt"));
    EXPECT_EQ(s, "dflt");
}

TEST(MessageParserTest, AValueEqualToAKeyIsPassedOverAndKeysAreCaseSensitive)
{
    // The first k in the text is the value of x. A search that matched it as a key would give
    // something other than 2.
    Com::MessageParser p("c(x=k, k=2, K=3)");
    std::string k, upper;
    EXPECT_TRUE(p.getArg("k", k, ""));
    EXPECT_EQ(k, "2");
    EXPECT_TRUE(p.getArg("K", upper, ""));
    EXPECT_EQ(upper, "3");
}

TEST(MessageParserTest, WithoutAutomaticResetRepeatedKeysAreReadInTurn)
{
    Com::MessageParser p("c(k=1, k=2)");
    // From here on a lookup continues behind the previous match: k gives 1, then 2, then nothing
    // until reset() goes back to the start.
    p.autoResetOff();
    int v = 0;
    EXPECT_TRUE(p.getArg("k", v, 0));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(p.getArg("k", v, 0));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(p.getArg("k", v, 9));
    p.reset();
    EXPECT_TRUE(p.getArg("k", v, 0));
    EXPECT_EQ(v, 1);
    p.autoResetOn();
    EXPECT_TRUE(p.getArg("k", v, 0));
    EXPECT_EQ(v, 1);
}

TEST(MessageParserTest, NextArgWalksTheListAndSkipsEmptyValues)
{
    // The walk yields the pairs a/b and c/t. The 2 is passed over, because b has already been used
    // up as the value of a.
    Com::MessageParser p("c(a=, b=2, c=\"t\")");
    std::string key, arg;
    ASSERT_TRUE(p.getNextArg(key, arg));
    EXPECT_EQ(key, "a");
    EXPECT_EQ(arg, "b"); // the empty value is skipped: the next token is read
    ASSERT_TRUE(p.getNextArg(key, arg));
    EXPECT_EQ(key, "c");
    EXPECT_EQ(arg, "t");
    EXPECT_FALSE(p.getNextArg(key, arg));
    // At the end of the list both strings are emptied, so the c and t of the previous call do not
    // linger.
    EXPECT_EQ(key, "");
    EXPECT_EQ(arg, "");
}

TEST(MessageParserTest, AnEmptyParserFindsNothing)
{
    Com::MessageParser p;
    std::string s;
    EXPECT_EQ(p.getCommand(), "");
    EXPECT_FALSE(p.getArg("a", s, "d"));
    EXPECT_EQ(s, "d");
}

TEST(MessageParserTest, NumbersAreReadInTheCLocaleWhateverTheProcessChose)
{
    SorvekTest::TempDir dir;
    // The child keeps the changed locale and LOCPATH away from the other tests. Its exit code is 0
    // for a correct value, 1 for a wrong one and 77 when the locale cannot be set up.
    SorvekTest::ChildResult r = SorvekTest::runInChild([&] {
        if (!LocaleTest::useDecimalCommaLocale(dir.path()))
            return 77;
        Com::MessageParser p("c(d=1.5)");
        double d = 0;
        p.getArg("d", d, 0.0);
        return d == 1.5 ? 0 : 1;
    });
    // A machine without the locale sources skips the test instead of failing it.
    if (r.status == 77)
        GTEST_SKIP() << "no decimal-comma locale can be made here (localedef, de_DE sources)";
    EXPECT_EQ(r.status, 0) << "1.5 was not read as one and a half under a decimal-comma locale";
}
