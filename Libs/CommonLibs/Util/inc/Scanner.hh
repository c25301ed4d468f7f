#pragma once

#include <cstddef>
#include <string>

#include "SorvekExport.hh"

namespace Util {

/// Tokenizer of command texts. Tokens end at a character of a delimiter set;
/// blanks around unquoted tokens are trimmed and empty fields are skipped; a
/// token that ends at a double quote starts a quoted value, which is taken
/// verbatim up to the closing quote. The position never passes the end of the
/// text, and empty fields are skipped iteratively, so any text (also one of a
/// peer) is scanned in bounded stack depth.
class SORVEK_API Scanner
{
public:
    Scanner();
    explicit Scanner(const std::string& text);
    virtual ~Scanner();

    /// New text, then reset().
    void init(const std::string& text);
    /// Position 0, not quoted, last delimiter 0.
    void reset();
    /// The scanner's own delimiter set (used by getToken() and for skipping
    /// empty fields).
    void setDelimiter(const std::string& delims);

    /// The next token with the scanner's own set; an empty token means the text
    /// is exhausted. The reference stays valid until the next call.
    std::string& getToken();
    /// The next token ended by a character of `delimSet`.
    std::string& getToken(const std::string& delimSet);

    /// The delimiter that ended the last token; 0 when it ran to the end.
    char getLastDelimiter() const;
    int getPos() const;
    /// The text from the position to the end; empty at the end.
    std::string getRemains() const;

private:
    /// One scan step; `retry` is set when the token was an empty field and the
    /// caller has to read on with the scanner's own set.
    void scanOnce(const std::string& delimSet, bool& retry);
    size_t findEnd(const std::string& delimSet) const;
    void advance(size_t count);

    std::string mText;
    size_t mStartIdx;
    bool mQuoted;
    std::string mDelimSet;
    std::string mRetStr;
    char mLastDelim;
};

} // namespace Util
