// Fuzz harness: the input as an SCP package received from a peer and as an SCP text.
// The package goes through package2string (both forms) and handlePackage; the text
// through handleCommand and, wrapped by text2msg, through handlePackage again. Every
// parse is walked to its end with sub-walks, push-back and every getter on every
// element. The input lies in a block of exactly its size.

#include "FuzzSupport.hh"

#include "NetPackage.hh"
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
        for (unsigned int i = 0; p.getAttributeAtIndex(i, name, value); ++i) {
            if (i > 100000)
                __builtin_trap();
            SorvekFuzz::touch(value.data(), value.size());
            (void)p.getUInt(name), (void)p.getInt(value);
            if (i < 8) {
                (void)p.hasAttribute(name);
                const std::string v = p.getString(name);
                SorvekFuzz::touch(v.data(), v.size());
                (void)p.getFloat(name), (void)p.getDouble(name), (void)p.getUShort(name);
                (void)p.getUChar(name), (void)p.getBool(name);
            }
        }
        p.getAllAttributes(all);
        SorvekFuzz::touch(p.getText().data(), p.getText().size());
        (void)p.getOpcodeName(code);
        (void)p.getOpcodeName(static_cast<unsigned int>(code) + 1000);
        if (p.getCurrentOpcode() != code)
            __builtin_trap(); // the opcode just returned is the current one
        const std::string& element = p.getCurrentElementName();
        SorvekFuzz::touch(element.data(), element.size());
        SorvekFuzz::touch(p.getCommand().data(), p.getCommand().size());
        SorvekFuzz::touch(p.unknownString().data(), p.unknownString().size());
        (void)p.hasText();
        (void)p.belowStartLevel();
        (void)p.nextLevelIsBelowStartLevel();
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

    // The same bytes as a package received from a port.
    Com::NetPackage pkg(nullptr, 0);
    pkg.setData(block.data());
    pkg.setSize(size);
    std::string pkgSender;
    if (parser.package2string(&pkg, pkgSender) != text || pkgSender != sender)
        __builtin_trap();
    if (parser.handlePackage(&pkg))
        walk(parser);
    pkg.setData(nullptr);
    pkg.setSize(0);
    return 0;
}
