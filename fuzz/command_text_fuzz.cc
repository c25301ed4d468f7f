// Fuzz harness: a command text from a peer. Input byte 0 says how many of the
// following bytes (0..3) form a delimiter set of the caller's own; the rest is the
// text. Util::Scanner takes it apart with its default set, with the caller's set
// and alternating between both; Com::MessageParser reads the command, the argument
// list, every argument in order, every key it found with every typed getArg
// (automatic reset on and off) and a few fixed keys. Every scan must end within
// one token per character, and the position never passes the end of the text.

#include "FuzzSupport.hh"

#include "MessageParser.hh"
#include "Scanner.hh"

#include <cstdint>
#include <string>
#include <vector>

namespace {

void scan(Util::Scanner& s, const std::string& text, const std::string* own)
{
    s.init(text);
    for (size_t steps = 0;; ++steps) {
        if (steps > text.size() + 1)
            __builtin_trap(); // a token without progress
        const std::string& tok = own && steps % 2 ? s.getToken(*own) : s.getToken();
        SorvekFuzz::touch(tok.data(), tok.size());
        if (s.getPos() < 0 || static_cast<size_t>(s.getPos()) > text.size())
            __builtin_trap();
        (void)s.getLastDelimiter();
        const std::string rest = s.getRemains();
        if (rest.size() > text.size())
            __builtin_trap();
        if (tok.empty())
            break;
    }
}

void readArgs(Com::MessageParser& p, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys) {
        std::string s;
        int i = 0;
        unsigned int u = 0;
        long l = 0;
        unsigned long ul = 0;
        double d = 0;
        bool b = false;
        (void)p.getArg(key, s, "def");
        SorvekFuzz::touch(s.data(), s.size());
        (void)p.getArg(key, i, -1);
        (void)p.getArg(key, u, 7u);
        (void)p.getArg(key, l, -2L);
        (void)p.getArg(key, ul, 9ul);
        (void)p.getArg(key, d, 0.5);
        (void)p.getArg(key, b, true);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SorvekFuzz::silenceLibraryOutput();
    if (size < 1)
        return 0;
    const size_t ownSize = data[0] % 4 < size ? data[0] % 4 : size - 1;
    const std::string own(reinterpret_cast<const char*>(data + 1), ownSize);
    const std::string text(reinterpret_cast<const char*>(data + 1 + ownSize), size - 1 - ownSize);

    Util::Scanner scanner;
    scan(scanner, text, nullptr);
    if (!own.empty()) {
        scan(scanner, text, &own);
        scanner.setDelimiter(own);
        scan(scanner, text, nullptr);
    }

    Com::MessageParser parser(text);
    SorvekFuzz::touch(parser.getCommand().data(), parser.getCommand().size());
    SorvekFuzz::touch(parser.getArgList().data(), parser.getArgList().size());
    if (parser.getCommand().size() > text.size() || parser.getArgList().size() > text.size())
        __builtin_trap();
    std::vector<std::string> keys;
    std::string key, value;
    for (size_t n = 0; parser.getNextArg(key, value); ++n) {
        if (n > text.size())
            __builtin_trap(); // an argument list that does not end
        if (keys.size() < 16)
            keys.push_back(key);
    }
    keys.push_back("id");
    keys.push_back("");
    parser.reset();
    readArgs(parser, keys);
    parser.autoResetOff();
    readArgs(parser, keys);
    readArgs(parser, keys);
    parser.autoResetOn();
    parser.init(text + ")");
    readArgs(parser, keys);
    return 0;
}
