#include "Scanner.hh"

#include <cstring>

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
    // One pass from the position: the first delimiter ends the token unless a
    // quote in front of it opens a pair that closes behind it; the search then
    // goes on from the closing quote. Every character is looked at a bounded
    // number of times, so a token costs time linear in its length.
    bool isDelim[256] = {};
    for (const char c : delimSet)
        isDelim[static_cast<unsigned char>(c)] = true;
    const size_t size = mText.size();
    const char* text = mText.data();
    const auto delimiter = [&](size_t at) { return isDelim[static_cast<unsigned char>(text[at])]; };
    size_t at = mStartIdx;
    for (;;) {
        // The first delimiter, or a quote in front of it.
        while (at < size && !delimiter(at) && text[at] != kQuote)
            ++at;
        if (at >= size)
            return std::string::npos;
        if (delimiter(at))
            return at;
        // A quote that is not a delimiter opens a pair: its closing quote, and the
        // first delimiter in between (memchr: a long quoted value is passed quickly).
        const void* quote = std::memchr(text + at + 1, kQuote, size - at - 1);
        const size_t close = quote ? static_cast<size_t>(static_cast<const char*>(quote) - text) : size;
        size_t inside = close;
        for (const char c : delimSet) {
            if (const void* d = std::memchr(text + at + 1, c, inside - at - 1))
                inside = static_cast<size_t>(static_cast<const char*>(d) - text);
        }
        if (inside < close) {
            // The delimiter lies inside the pair: on from the closing quote, if there is one.
            if (close >= size)
                return inside;
            at = close;
            continue;
        }
        if (close >= size)
            return std::string::npos;
        // The pair closes in front of the next delimiter, which ends the token.
        at = close + 1;
        while (at < size && !delimiter(at))
            ++at;
        return at < size ? at : std::string::npos;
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
