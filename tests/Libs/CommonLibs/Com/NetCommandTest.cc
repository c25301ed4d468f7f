/*
 * Builds command texts with NetCommand and compares them character by character with the expected
 * wire form, including quotes, separators and number formats. One test hands the result to
 * MessageParser, which ties the writer and the reader to the same syntax. The locale test runs in
 * a child process, since it switches the locale of the whole process.
 */
#include "NetCommand.hh"
#include "MessageParser.hh"

#include "LocaleSupport.hh"
#include "support/ChildProcess.hh"
#include "support/TempDir.hh"

#include <gtest/gtest.h>
#include <string>

TEST(NetCommandTest, ArgumentsAreSeparatedOnlyBetweenEachOtherAndClearDropsThem)
{
    Com::NetCommand cmd("ping");
    EXPECT_EQ(cmd.getText(), "ping()");
    EXPECT_EQ(cmd.getCommand(), "ping");
    cmd.addArg("a", 1);
    cmd.addArg("b", "x");
    EXPECT_EQ(cmd.getText(), "ping(a=1, b=\"x\")");
    // clear() drops the arguments but keeps the name, while init() below replaces the name as
    // well.
    cmd.clear();
    EXPECT_EQ(cmd.getText(), "ping()");
    cmd.init("other");
    EXPECT_EQ(cmd.getText(), "other()");
    EXPECT_EQ(cmd.getCommand(), "other");
}

TEST(NetCommandTest, ValuesAreWrittenInTheirForms)
{
    struct Case
    {
        const char* name;
        // The lambdas capture nothing and therefore convert to plain function pointers. Each row
        // picks its addArg() overload through the type of the literal or cast, so changing that
        // type tests another overload.
        void (*add)(Com::NetCommand&);
        const char* text;
    } cases[] = {
        {"null text", [](Com::NetCommand& c) { c.addArg("k", static_cast<const char*>(nullptr)); },
         "c(k=\"NULL\")"},
        {"empty text", [](Com::NetCommand& c) { c.addArg("k", std::string()); }, "c(k=\"NULL\")"},
        {"text as it is", [](Com::NetCommand& c) { c.addArg("k", std::string("a, b")); }, "c(k=\"a, b\")"},
        {"true", [](Com::NetCommand& c) { c.addArg("k", true); }, "c(k=true)"},
        {"false", [](Com::NetCommand& c) { c.addArg("k", false); }, "c(k=false)"},
        {"negative long", [](Com::NetCommand& c) { c.addArg("k", -123456789012L); }, "c(k=-123456789012)"},
        {"0.1", [](Com::NetCommand& c) { c.addArg("k", 0.1); }, "c(k=0.1)"},
        {"12345678", [](Com::NetCommand& c) { c.addArg("k", 12345678.0); }, "c(k=1.23457e+07)"},
        {"0.001", [](Com::NetCommand& c) { c.addArg("k", 0.001); }, "c(k=0.001)"},
        {"1e7", [](Com::NetCommand& c) { c.addArg("k", 1e7); }, "c(k=1e+07)"},
    };
    // Doubles come out with six significant digits: 12345678.0 becomes 1.23457e+07, so larger
    // values lose precision on the way. Null and empty texts both become "NULL" and cannot be told
    // apart by a receiver.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com::NetCommand cmd("c");
        c.add(cmd);
        EXPECT_EQ(cmd.getText(), c.text);
    }
}

TEST(NetCommandTest, ATextBuiltReadsBackThroughTheParser)
{
    Com::NetCommand cmd("PROC_EXEC_GET_PORT");
    cmd.addArg("TGT", "Sensor");
    cmd.addArg("ADDRESS", std::string("127.0.0.1"));
    cmd.addArg("NO", 48179);
    // The parser is built from the command object itself. The quotes that addArg() put around the
    // texts must be gone after reading, and the dots of the address must survive.
    Com::MessageParser p(cmd);
    std::string tgt, address;
    int no = 0;
    EXPECT_EQ(p.getCommand(), "PROC_EXEC_GET_PORT");
    EXPECT_TRUE(p.getArg("TGT", tgt, "n/a"));
    EXPECT_TRUE(p.getArg("ADDRESS", address, "n/a"));
    EXPECT_TRUE(p.getArg("NO", no, 0));
    EXPECT_EQ(tgt, "Sensor");
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(no, 48179);
}

TEST(NetCommandTest, NumbersAreWrittenWithADecimalPointWhateverTheProcessLocale)
{
    SorvekTest::TempDir dir;
    SorvekTest::ChildResult r = SorvekTest::runInChild([&] {
        if (!LocaleTest::useDecimalCommaLocale(dir.path()))
            return 77;
        Com::NetCommand cmd("c");
        // Under the German locale a comma in 1.5 would look like an argument separator to a
        // parser, and grouping would put separators into 1234567.
        cmd.addArg("d", 1.5);
        cmd.addArg("n", 1234567);
        // The text goes to stdout so that the parent can show it through r.out when the comparison
        // fails.
        std::fputs(cmd.getText().c_str(), stdout);
        return cmd.getText() == "c(d=1.5, n=1234567)" ? 0 : 1;
    });
    if (r.status == 77)
        GTEST_SKIP() << "no decimal-comma locale can be made here (localedef, de_DE sources)";
    EXPECT_EQ(r.status, 0) << r.out;
}
