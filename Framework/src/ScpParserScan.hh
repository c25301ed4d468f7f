#pragma once
// Internal: one pass over an SCP text before it reaches the XML reader, so that no
// text costs the reader more than linear time. The reader checks every attribute of
// an element against the ones before it for duplicates, which costs the square of
// their count; the pass refuses an element with more attributes than the bound. Not
// installed.

#include <cstddef>
#include <string>

namespace Framework {
namespace ScpScan {

/// Attributes one element may have.
constexpr size_t kMaxAttributesPerElement = 256;

/// The first element with more attributes than the bound.
struct CrowdedElement
{
    std::string name;  ///< as written, at most 64 characters of it
    size_t offset = 0; ///< of its '<' in the text
};

/// Scans the `size` bytes at `text` once, skipping comments, CDATA sections,
/// processing instructions and other markup declarations, and counts the attributes
/// of every start tag (a '=' outside quotes). True, with `where` set, if a start tag
/// holds more than `limit`. Text that is not well-formed is left to the reader.
bool findCrowdedElement(const char* text, size_t size, size_t limit, CrowdedElement& where);

} // namespace ScpScan
} // namespace Framework
