#include "Scanner.hh"

namespace Util {

namespace {

constexpr char kBlank = ' ';
constexpr char kQuote = '"';

void trimBlanks(std::string& text)
{
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(kBlank);
    text = text.substr(first, last - first + 1);
}

} // namespace

Scanner::Scanner() : mStartIdx(0), mQuoted(false), mLastDelim(0) {}

Scanner::Scanner(const std::string& text) : mStartIdx(0), mQuoted(false), mLastDelim(0)
{
    init(text);
}

Scanner::~Scanner() = default;

void Scanner::init(const std::string& text)
{
    mText = text;
    reset();
}

void Scanner::reset()
{
    mStartIdx = 0;
    mQuoted = false;
    mLastDelim = 0;
}

void Scanner::setDelimiter(const std::string& delims)
{
    mDelimSet = delims;
}

std::string& Scanner::getToken()
{
    return getToken(mDelimSet);
}

void Scanner::advance(size_t count)
{
    // No position ever lies past the end of the text.
    mStartIdx = (count > mText.size() - mStartIdx) ? mText.size() : mStartIdx + count;
}

size_t Scanner::findEnd(const std::string& delimSet) const
{
    if (mQuoted)
        return mText.find(kQuote, mStartIdx);
    size_t start = mStartIdx;
    for (;;) {
        const size_t d = mText.find_first_of(delimSet, start);
        if (d == std::string::npos)
            return d;
        const size_t q = mText.find(kQuote, start);
        if (q == std::string::npos || q >= d)
            return d; // no quote before the delimiter, or the quote is the delimiter
        const size_t c = mText.find(kQuote, q + 1);
        if (c == std::string::npos || c < d)
            return d;
        start = c; // the delimiter lies inside quotes: search on from the closing quote
    }
}

void Scanner::scanOnce(const std::string& delimSet, bool& retry)
{
    retry = false;
    if (!mQuoted) {
        while (mStartIdx < mText.size() && mText[mStartIdx] == kBlank)
            ++mStartIdx;
    }
    if (mStartIdx >= mText.size()) {
        mRetStr.clear();
        return;
    }

    const size_t end = findEnd(delimSet);
    const bool ended = (end == std::string::npos);
    mLastDelim = ended ? 0 : mText[end];
    const size_t stop = ended ? mText.size() : end;
    mRetStr = mText.substr(mStartIdx, stop - mStartIdx);
    mStartIdx = stop;

    if (!mQuoted && mLastDelim == kQuote) {
        // A quoted value: everything in front of the opening quote is dropped, the
        // value is the text up to the closing quote, and the separator behind the
        // closing quote is passed over.
        advance(1);
        mQuoted = true;
        bool unused = false;
        scanOnce(std::string(1, kQuote), unused);
        advance(1);
        mQuoted = false;
        return;
    }
    if (!ended)
        advance(1);
    if (mQuoted)
        return;
    trimBlanks(mRetStr);
    if (mRetStr.empty())
        retry = true;
}

std::string& Scanner::getToken(const std::string& delimSet)
{
    bool retry = false;
    scanOnce(delimSet, retry);
    // Empty fields are skipped one after the other with the scanner's own set; a
    // loop, so that a long run of separators cannot exhaust the stack.
    while (retry)
        scanOnce(mDelimSet, retry);
    return mRetStr;
}

char Scanner::getLastDelimiter() const
{
    return mLastDelim;
}

int Scanner::getPos() const
{
    return static_cast<int>(mStartIdx);
}

std::string Scanner::getRemains() const
{
    if (mStartIdx >= mText.size())
        return std::string();
    return mText.substr(mStartIdx);
}

} // namespace Util
