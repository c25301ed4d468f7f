/*
 * Walks a text from one '<' to the next and stops at the first start tag with too many attributes.
 * findCrowdedElement tells the kind of markup by its prefix, and the helpers return the position
 * behind it, where the walk resumes, so it only moves forward. A helper's npos means the text
 * ended inside the markup and ends the walk with false.
 */
#include "ScpParserScan.hh"

#include <cctype>
#include <cstring>
#include <string_view>

namespace Framework {
namespace ScpScan {

namespace {

/// Position just behind the first `close` at or after `from`, or npos.
size_t behind(std::string_view text, size_t from, std::string_view close)
{
    const size_t at = text.find(close, from);
    return at == std::string_view::npos ? at : at + close.size();
}

bool startsWith(std::string_view text, size_t at, std::string_view prefix)
{
    // compare() cuts the range at the end of the text, so a shorter tail is simply unequal; `at`
    // must not exceed the size, or it throws.
    return text.compare(at, prefix.size(), prefix) == 0;
}

bool endsName(char c)
{
    // isspace() is undefined for negative values, which a plain char can hold for bytes above 127.
    return std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '>';
}

/// Scans the start tag whose '<' is at `at`: returns the position behind its '>'
/// (npos when the text ends first) and counts its attributes in `count`, stopping
/// the count at `limit` + 1.
size_t scanStartTag(std::string_view text, size_t at, size_t limit, size_t& count)
{
    count = 0;
    size_t i = at + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '>')
            return i + 1;
        // Jumps over a quoted value whole, so that in a="x>y=z" neither the '>' ends the tag nor
        // the second '=' counts.
        if (c == '"' || c == '\'') {
            const size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos)
                return close;
            i = close + 1;
            continue;
        }
        if (c == '=' && ++count > limit)
            return i;
        ++i;
    }
    return std::string_view::npos;
}

} // namespace

bool findCrowdedElement(const char* data, size_t size, size_t limit, CrowdedElement& where)
{
    if (!data)
        return false;
    const std::string_view text(data, size);
    size_t i = 0;
    while (i < text.size()) {
        i = text.find('<', i);
        if (i == std::string_view::npos)
            return false;
        size_t next;
        // The longer prefixes go first: "<!" also matches comments and CDATA, which would then end
        // at a '>' in their content.
        if (startsWith(text, i, "<!--"))
            next = behind(text, i + 4, "-->");
        else if (startsWith(text, i, "<![CDATA["))
            next = behind(text, i + 9, "]]>");
        else if (startsWith(text, i, "<?"))
            next = behind(text, i + 2, "?>");
        else if (startsWith(text, i, "<!") || startsWith(text, i, "</"))
            next = behind(text, i + 2, ">");
        else {
            size_t count = 0;
            next = scanStartTag(text, i, limit, count);
            // Tested before npos: with a limit of 2 the third '=' returns early, so `next` is then
            // no tag end.
            if (count > limit) {
                size_t end = i + 1;
                while (end < text.size() && end - i - 1 < 64 && !endsName(text[end]))
                    ++end;
                where.name.assign(text.substr(i + 1, end - i - 1));
                where.offset = i;
                return true;
            }
        }
        if (next == std::string_view::npos)
            return false;
        i = next;
    }
    return false;
}

} // namespace ScpScan
} // namespace Framework
