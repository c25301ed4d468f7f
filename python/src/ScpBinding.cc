// SCP messages and texts through the library's ScpParser: building a message, taking
// one apart, and walking a text into its elements and attributes.

#include "Bindings.hh"
#include "Blocking.hh"
#include "Bytes.hh"
#include "ToolsApi.hh"

#include "ErrorBase.hh"
#include "ScpParser.hh"
#include "scpIcd.h"

#include <pybind11/stl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace py = pybind11;

namespace SorvekPython {

namespace {

/// A reporter that keeps the parser's FATAL and WARN reports instead of printing them,
/// so that they become the text of the exception.
class KeptReports : public Util::ErrorBase
{
public:
    KeptReports() : Util::ErrorBase("sorvek.scp", Util::ErrorBase::WARN) {}
    std::string text;

protected:
    // Called for each report of the parser; several are joined into one line, so "a\n" and "b\n"
    // end up as "a; b".
    void processMsgStrg(const char* str, int level) override
    {
        // Lower levels are more severe, so this lets WARN and whatever is graver through.
        if (level <= Util::ErrorBase::WARN) {
            if (!text.empty())
                text += "; ";
            text += str;
            // Trailing line ends and blanks are cut after each report, so that the separator
            // follows the words directly.
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.pop_back();
        }
    }
};

// A header field filled to its last byte has no terminating zero, so the search stops at the
// field's size.
std::string fixedText(const char* p, size_t size)
{
    return std::string(p, strnlen(p, size));
}

py::bytes message(const std::string& text, const std::string& sender, const std::string& receiver)
{
    Framework::ScpParser parser("sorvek.scp", nullptr);
    size_t size = 0;
    void* block = parser.text2msg(sender, receiver, text, size);
    if (!block)
        throw py::value_error("a text of " + std::to_string(text.size()) +
                              " bytes does not fit an SCP message");
    // The bytes object takes its own copy, after which the block from text2msg, which belongs to
    // the caller, goes back to the C allocator.
    py::bytes out(static_cast<const char*>(block), size);
    std::free(block);
    return out;
}

/// (sender, receiver, text) of one whole SCP message.
py::tuple unpack(const py::buffer& buffer)
{
    const Bytes bytes(buffer);
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    SorvekTools::MessageView view;
    std::string why;
    const SorvekTools::FrameResult r = SorvekTools::checkFrame(data, size, view, why);
    if (r == SorvekTools::FrameResult::malformed)
        malformed(why);
    if (r == SorvekTools::FrameResult::needMore)
        malformed(std::to_string(size) + " bytes are not a whole SCP message");
    // checkFrame recognises both protocols, so a whole RDB message gets this far and must be
    // turned away before its bytes are read as an SCP header.
    if (view.protocol != SorvekTools::Protocol::scp)
        malformed("an RDB message, not an SCP message");
    if (view.size != size)
        malformed(std::to_string(size - view.size) + " bytes follow the message of " +
                  std::to_string(view.size) + " bytes");
    // Needed for the receiver alone; package2string delivers the text and the sender.
    SCP_MSG_HDR_t hdr;
    std::memcpy(&hdr, data, sizeof(hdr));
    Framework::ScpParser parser("sorvek.scp", nullptr);
    std::string sender;
    const std::string text = parser.package2string(data, size, sender);
    return py::make_tuple(sender, fixedText(hdr.receiver, sizeof(hdr.receiver)), text);
}

/// The elements of a text in the parser's order: (name, opcode, [(attribute, value)], text).
std::vector<py::tuple> parse(const std::string& text)
{
    // Declared before the parser, which holds a pointer to it: locals are destroyed in reverse
    // order, so the reporter outlives the parser.
    KeptReports reports;
    Framework::ScpParser parser("sorvek.scp", &reports);
    // The parser's own reports become the exception text; the fixed sentence stands in when it
    // refused the text without reporting anything.
    if (!parser.handleCommand(text))
        malformed(reports.text.empty() ? "the text is not well-formed XML" : reports.text);
    std::vector<py::tuple> out;
    // getNextOpcode moves the parser to the next element, and the name, attribute and text calls
    // below refer to that one. They must be read before the loop goes round.
    for (;;) {
        const Framework::ScpParser::ScpOpcode code = parser.getNextOpcode();
        if (code == Framework::ScpParser::ocEOF)
            break;
        // Ignored items yield no tuple but do not end the walk; only ocEOF does.
        if (code == Framework::ScpParser::ocIgnore)
            continue;
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string name, value;
        // Attributes are read by rising index until the parser has no more. `name` and `value` are
        // reused, as emplace_back stores copies.
        for (unsigned int i = 0; parser.getAttributeAtIndex(i, name, value); ++i)
            attributes.emplace_back(name, value);
        // An element without text gets an empty string, never None.
        out.push_back(py::make_tuple(parser.getCurrentElementName(), int(code), attributes,
                                     parser.hasText() ? parser.getText() : std::string()));
    }
    return out;
}

} // namespace

void bindScp(py::module_& m)
{
    m.def("scp_message", &message, py::arg("text"), py::arg("sender"), py::arg("receiver"),
          "The SCP message of `text` as ScpParser::text2msg builds it (names cut to 63 characters).");
    m.def("scp_unpack", &unpack, py::arg("message"),
          "(sender, receiver, text) of one whole SCP message; ValueError with the reason for other bytes.");
    m.def("scp_parse", &parse, py::arg("text"),
          "The elements of an SCP text in the order ScpParser walks them: (name as written, opcode, "
          "[(attribute, value)], text). ValueError with the parser's report for text that is not "
          "well-formed.");
    m.def(
        "scp_opcode_name",
        [](unsigned int code) {
            Framework::ScpParser parser("sorvek.scp", nullptr);
            return parser.getOpcodeName(code);
        },
        py::arg("opcode"), "The lower-case element name of an opcode, \"unknown\" for codes without one.");
    // Evaluated once, when the module is set up, from a temporary parser; Python sees a plain
    // value.
    m.attr("SCP_DEFAULT_PORT") = Framework::ScpParser("sorvek.scp", nullptr).getDefaultPort();
}

} // namespace SorvekPython
