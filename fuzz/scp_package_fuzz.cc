// Fuzz harness: the input as an SCP package received from a peer and as an SCP text.
// The package goes through package2string (both forms) and handlePackage; the text
// through handleCommand and, wrapped by text2msg, through handlePackage again. Every
// parse is walked to its end with sub-walks, push-back and every getter on every
// element. The input lies in a block of exactly its size.

#include "FuzzSupport.hh"

#include "ScpParser.hh"

#include <cstdint>
#include <cstdlib>
#include <string>

using Framework::ScpParser;

namespace {

void walk(ScpParser& p)
{
    static const char* const names[] = {"name", "id", "x", "value", "enable", "type"};
    unsigned int steps = 0;
    for (ScpParser::ScpOpcode code = p.getNextOpcode(); code != ScpParser::ocEOF; code = p.getNextOpcode()) {
        if (++steps > 100000)
            __builtin_trap(); // a walk that does not end
        if (code == ScpParser::ocIgnore)
            continue;
        for (const char* n : names) {
            (void)p.hasAttribute(n);
            (void)p.getString(n);
            (void)p.getFloat(n);
            (void)p.getDouble(n);
            (void)p.getUInt(n);
            (void)p.getInt(n);
            (void)p.getUShort(n);
            (void)p.getUChar(n);
            (void)p.getBool(n);
        }
        std::string name, value, all;
        for (unsigned int i = 0; p.getAttributeAtIndex(i, name, value); ++i)
            (void)p.getUInt(name), (void)p.getInt(value);
        p.getAllAttributes(all);
        SorvekFuzz::touch(p.getText().data(), p.getText().size());
        (void)p.getOpcodeName(code);
        if (steps % 5 == 0) {
            p.setStartLevel(0);
            p.pushStartLevel();
            p.flushLevel();
            p.popStartLevel();
        }
        if (steps % 3 == 0) {
            p.pushOpcode(code);
            (void)p.getNextOpcode();
        }
    }
    p.flush();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SorvekFuzz::silenceLibraryOutput();
    static ScpParser parser("fuzz", nullptr);
    SorvekFuzz::Block block(size, data);

    std::string sender;
    const std::string text = parser.package2string(block.data(), size);
    const std::string again = parser.package2string(block.data(), size, sender);
    if (text != again || sender.size() > 64)
        __builtin_trap();
    if (parser.handlePackage(block.data(), size))
        walk(parser);

    const std::string asText(reinterpret_cast<const char*>(block.data()), size);
    if (parser.handleCommand(asText))
        walk(parser);

    size_t msgSize = 0;
    void* msg = parser.text2msg(asText, asText, asText, msgSize);
    if (!msg || msgSize != size + 137)
        __builtin_trap();
    SorvekFuzz::Block wrapped(msgSize, msg);
    std::free(msg);
    if (parser.package2string(wrapped.data(), msgSize).size() > size)
        __builtin_trap();
    if (parser.handlePackage(wrapped.data(), msgSize))
        walk(parser);
    return 0;
}
