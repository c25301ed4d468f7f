/*
 * Checks how a scanner cuts a text into tokens at a set of delimiter characters. The table-driven
 * test drains a scanner through a helper and compares the tokens and the delimiter that ended each
 * one; the other tests call the scanner step by step and look at its position and remaining text.
 * An empty token means the end of the text, which works as a stop signal only because empty fields
 * are skipped.
 */
#include "Scanner.hh"

#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

// The quote belongs to the set and the blank does not, yet blanks around unquoted tokens are still
// trimmed.
const std::string kArgDelims = "(),=\"";

struct TokenCase
{
    const char* name;
    std::string text;
    std::vector<std::string> tokens; ///< in order, before the empty end token
    // 0 stands for a token ended by the end of the text, '"' for one ended by its closing quote.
    std::vector<char> delims;        ///< last delimiter after each token
};

std::vector<std::string> allTokens(Util::Scanner& s, std::vector<char>& delims)
{
    std::vector<std::string> out;
    // The cap turns a scanner that never returns an empty token into a failed comparison instead
    // of a hang.
    for (int guard = 0; guard < 100; ++guard) {
        const std::string token = s.getToken();
        if (token.empty())
            break;
        out.push_back(token);
        delims.push_back(s.getLastDelimiter());
    }
    return out;
}

} // namespace

TEST(ScannerTest, TokensFollowTheRulesOfBlanksQuotesAndEmptyFields)
{
    // In k="v"xy the closing quote ends v, the x is swallowed and scanning resumes at y.
    const TokenCase cases[] = {
        {"plain", "a=1, b=2", {"a", "1", "b", "2"}, {'=', ',', '=', 0}},
        {"blanks are trimmed", "  cmd ( a = 1 )", {"cmd", "a", "1"}, {'(', '=', ')'}},
        {"quoted value keeps delimiters and blanks",
         "a=\" x, y \", b=2",
         {"a", " x, y ", "b", "2"},
         {'=', '"', '=', 0}},
        {"empty fields are skipped", "a=,,, ,b=2", {"a", "b", "2"}, {'=', '=', 0}},
        {"quoted last value", "k=\"v\"", {"k", "v"}, {'=', '"'}},
        {"missing closing quote runs to the end", "k=\"open", {"k", "open"}, {'=', 0}},
        {"text before an opening quote is dropped",
         "k=ab\"cd\", z=1",
         {"k", "cd", "z", "1"},
         {'=', '"', '=', 0}},
        {"character behind a closing quote is lost",
         "k=\"v\"xy, z=1",
         {"k", "v", "y", "z", "1"},
         {'=', '"', ',', '=', 0}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Util::Scanner s(c.text);
        s.setDelimiter(kArgDelims);
        std::vector<char> delims;
        // This call also fills delims, so it must come before the next comparison.
        EXPECT_EQ(allTokens(s, delims), c.tokens);
        EXPECT_EQ(delims, c.delims);
        // A negative position would fail too, as the cast makes it huge.
        EXPECT_LE(static_cast<size_t>(s.getPos()), c.text.size());
        EXPECT_EQ(s.getRemains(), "");
    }
}

TEST(ScannerTest, AQuotedLastValueNeverMovesThePositionPastTheEnd)
{
    // Eight characters, the closing quote being the last: stepping over one more behind it would
    // give 9.
    const std::string text = "a=\"last\"";
    Util::Scanner s(text);
    s.setDelimiter(kArgDelims);
    EXPECT_EQ(s.getToken(), "a");
    EXPECT_EQ(s.getToken(), "last");
    EXPECT_EQ(s.getPos(), static_cast<int>(text.size()));
    EXPECT_EQ(s.getRemains(), "");
    EXPECT_EQ(s.getToken(), "");
    EXPECT_EQ(s.getPos(), static_cast<int>(text.size()));
}

TEST(ScannerTest, AHundredThousandCommasAreSkippedWithoutRecursion)
{
    // Scanned on a thread with a small stack: a recursive skip of empty fields
    // would need 100000 nested calls here and overflow it.
    struct Run
    {
        std::string first, second, third;
        static void* body(void* arg)
        {
            Run* run = static_cast<Run*>(arg);
            Util::Scanner s("a=" + std::string(100000, ',') + "b");
            s.setDelimiter(kArgDelims);
            run->first = s.getToken();
            run->second = s.getToken();
            run->third = s.getToken();
            return nullptr;
        }
    } run;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 524288 bytes leave about 5 bytes for each of 100000 nested calls.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &Run::body, &run), 0);
    // The results are in run on this stack, so they may be read only after the join.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.first, "a");
    EXPECT_EQ(run.second, "b");
    EXPECT_EQ(run.third, "");
}

TEST(ScannerTest, ParenthesisInsideQuotesDoesNotEndTheToken)
{
    Util::Scanner s("x, \"(y)\" z) tail");
    // The quote is no delimiter in this call, so it stays in the token but still shields the
    // parentheses.
    EXPECT_EQ(s.getToken("()"), "x, \"(y)\" z");
    EXPECT_EQ(s.getLastDelimiter(), ')');
    EXPECT_EQ(s.getRemains(), " tail");
}

TEST(ScannerTest, ResetAndInitStartAgain)
{
    Util::Scanner s;
    EXPECT_EQ(s.getToken(), "");
    s.init("a b");
    s.setDelimiter(" ");
    EXPECT_EQ(s.getToken(), "a");
    // The text and the delimiter set survive the reset, so the same tokens come again.
    s.reset();
    EXPECT_EQ(s.getPos(), 0);
    EXPECT_EQ(s.getLastDelimiter(), 0);
    EXPECT_EQ(s.getToken(), "a");
    EXPECT_EQ(s.getToken(), "b");
}
