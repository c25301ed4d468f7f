#include "ScpParser.hh"

#include "Error.hh"
#include "ErrorBase.hh"
#include "ScpMessage.hh"
#include "ScpParserScan.hh"
#include "scpIcd.h"

#include <tinyxml2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace Framework {

namespace {

/// Every parsed text is held in a document of this name; error reports name it.
const char* const kDocumentName = "tmpdoc.xml";

// One named element of the operation list; initOpcodes() turns these entries into the lookups in
// both directions.
struct ElementEntry
{
    unsigned int code;
    const char* name;
};

// clang-format off
#define SCP_TABLE_ELEMENT(enumerator, value, name) ElementEntry{value, name},
// Codes listed without an element name expand to nothing here, so kElements holds just the codes
// that a tag can produce.
#define SCP_TABLE_CODE(enumerator, value)
constexpr ElementEntry kElements[] = {SORVEK_SCP_OPCODE_LIST(SCP_TABLE_ELEMENT, SCP_TABLE_CODE)};
#undef SCP_TABLE_ELEMENT
#undef SCP_TABLE_CODE

// Both kinds of list entry yield their code here, since the order check and the table size below
// must cover the nameless codes too.
#define SCP_ALL_ELEMENT(enumerator, value, name) value,
#define SCP_ALL_CODE(enumerator, value) value,
constexpr unsigned int kAllCodes[] = {SORVEK_SCP_OPCODE_LIST(SCP_ALL_ELEMENT, SCP_ALL_CODE)};
#undef SCP_ALL_ELEMENT
#undef SCP_ALL_CODE
// clang-format on

/// The list is written in ascending order of codes, so no code appears twice.
constexpr bool codesAscend()
{
    // The comparison is strict, so a repeated code fails just as a descending one does: 3, 3 stops
    // at the second entry.
    for (size_t i = 1; i < sizeof(kAllCodes) / sizeof(kAllCodes[0]); ++i)
        if (kAllCodes[i] <= kAllCodes[i - 1])
            return false;
    return true;
}
static_assert(codesAscend(), "the operation codes must be listed once each, in ascending order");

// Relies on the ascending order asserted above: the last code is the highest. For codes 0, 1 and 5
// the limit is 6, enough for a table indexed by code, with empty places at 2 to 4.
constexpr unsigned int kCodeLimit = kAllCodes[sizeof(kAllCodes) / sizeof(kAllCodes[0]) - 1] + 1;

/// The value a node is shown with: the document's name for the document.
const char* nodeValue(const tinyxml2::XMLNode* node)
{
    // tinyxml2 gives a document no value of its own, so it is recognised before Value() is asked.
    if (node->ToDocument())
        return kDocumentName;
    const char* value = node->Value();
    return value ? value : "";
}

/// The reader files every "<?...?>" as a declaration; only those that begin with
/// "xml" (in any case) are XML declarations, the others are unknown entries.
bool isXmlDeclaration(const tinyxml2::XMLDeclaration* decl)
{
    const char* v = decl->Value();
    // Each character is read only after the one before it matched, so a value shorter than three
    // characters ends the test at its zero byte. Only the beginning counts: "xml-stylesheet"
    // passes as well.
    return v && std::tolower(static_cast<unsigned char>(v[0])) == 'x' &&
           std::tolower(static_cast<unsigned char>(v[1])) == 'm' &&
           std::tolower(static_cast<unsigned char>(v[2])) == 'l';
}

/// The scan format "0x%x" applied to `value`, with the range checked: the value
/// must begin with "0x"; then come optional blanks and sign and hexadecimal digits,
/// as the format's conversion accepts them. No digits, or a magnitude beyond 32
/// bits, give 0; a negative value wraps as the format stores it.
unsigned int readHex(const std::string& value)
{
    if (value.compare(0, 2, "0x") != 0)
        return 0;
    const char* p = value.c_str() + 2;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // strtoull would itself skip further blanks and take a second sign, so a digit is demanded
    // first: "0x+-5" gives 0 instead of a wrapped 5.
    if (!std::isxdigit(static_cast<unsigned char>(*p)))
        return 0;
    // strtoull leaves errno alone on success; without this reset an ERANGE left by an earlier call
    // would turn a good value into 0.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, nullptr, 16);
    if (errno == ERANGE || magnitude > UINT_MAX)
        return 0;
    const unsigned int result = static_cast<unsigned int>(magnitude);
    // Unsigned subtraction wraps: "0x-1" becomes 4294967295, which getInt() then returns as -1.
    return negative ? 0u - result : result;
}

// Reads as far as the digits go: "12abc" gives 12, and a value without leading digits gives 0.
// Numbers beyond the range of long stop at its limit.
long readDecimal(const std::string& value)
{
    return std::strtol(value.c_str(), nullptr, 10);
}

/// The whole of a regular file; false for anything else or a read error.
bool readRegularFile(const std::string& filename, std::string& text)
{
    const int fd = open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    text.clear();
    char chunk[65536];
    while (ok) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0)
            text.append(chunk, size_t(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            ok = false;
    }
    close(fd);
    return ok;
}

/// A description of the first element of `text` with more attributes than an element
/// may have, or null. Valid until the next call.
const char* crowdedElement(const std::string& text)
{
    static thread_local std::string description;
    ScpScan::CrowdedElement where;
    if (!ScpScan::findCrowdedElement(text.data(), text.size(), ScpScan::kMaxAttributesPerElement, where))
        return nullptr;
    description = "element <" + where.name + "> at offset " + std::to_string(where.offset) +
                  " has more than " + std::to_string(ScpScan::kMaxAttributesPerElement) + " attributes";
    return description.c_str();
}

/// Null prints as "0", as a stream prints a null pointer.
void printAddress(const void* p)
{
    if (p)
        std::fprintf(stderr, "%p", p);
    else
        std::fputs("0", stderr);
}

} // namespace

ScpParser::ScpParser(const std::string& name, Util::ErrorBase* myError)
    : mName(name), mError(myError), mLocalError(false), mVerbose(false), mpCurrentPos(nullptr), mLevel(0),
      mNextLevel(0), mStartLevel(0), mStartLevelBackup(0), mUnknownString("unknown"),
      mCurrentOpcode(ocIgnore), mAttribCursorIndex(0)
{
    if (!mError) {
        mError = new Util::Error(mName, Util::ErrorBase::NOTICE);
        mLocalError = true;
    }
    initOpcodes();
    clearAttributes();
}

ScpParser::~ScpParser()
{
    clearAttributes();
    if (mLocalError)
        delete mError;
}

const std::string& ScpParser::getName() const
{
    return mName;
}

void ScpParser::setName(const std::string& name)
{
    mName = name;
    // A reporter passed in by the caller keeps its own facility name.
    if (mLocalError)
        mError->setFacility(name);
}

void ScpParser::print()
{
    std::fputs("ScpParser::print():\n", stderr);
}

// ---- the element table ----

void ScpParser::initOpcodes()
{
    for (const ElementEntry& e : kElements)
        mOpcodeMap[e.name] = e.code;
    // Must come before the name table is filled: it replaces the map's entries, and mOpcodeNames
    // keeps pointers to their keys. Map entries stay in place afterwards as long as they are not
    // erased, so mOpcodeMap must not be rebuilt without refilling the table.
    prepareMap(mOpcodeMap);
    mOpcodeNames.assign(kCodeLimit, nullptr);
    for (const auto& entry : mOpcodeMap)
        mOpcodeNames[entry.second] = &entry.first;
}

// Rebuilds the map under lower-case keys. If two names differ only in case, the first in the map's
// order keeps its code and the other is dropped.
void ScpParser::prepareMap(std::map<std::string, unsigned int>& map)
{
    std::map<std::string, unsigned int> lower;
    for (const auto& entry : map)
        lower.emplace(loCase(entry.first), entry.second);
    map.swap(lower);
}

// The result refers to the shared buffer mLcString and lasts only until the next call; copy it
// before lowering a second name. This buffer is also why lookups that go through here are not
// const.
const std::string& ScpParser::loCase(const std::string& name)
{
    mLcString = name;
    for (char& c : mLcString)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return mLcString;
}

ScpParser::ScpOpcode ScpParser::getOpcodeFromElement(const std::string& name)
{
    // A tag outside the table gives ocUnknown, whereas nodes that are not elements are reported as
    // ocIgnore by getNextOpcode().
    auto it = mOpcodeMap.find(loCase(name));
    return it == mOpcodeMap.end() ? ocUnknown : static_cast<ScpOpcode>(it->second);
}

int ScpParser::getDefaultPort() const
{
    return SCP_DEFAULT_PORT;
}

const std::string& ScpParser::getOpcodeName(unsigned int opcode) const
{
    // Names come back in lower case, as the map keeps them. Codes past the table, in a gap or
    // without an element name give "unknown".
    if (opcode < mOpcodeNames.size() && mOpcodeNames[opcode])
        return *mOpcodeNames[opcode];
    return mUnknownString;
}

// ---- messages ----

void* ScpParser::text2msg(const std::string& sender, const std::string& receiver, const std::string& text,
                          size_t& msgSize)
{
    // The size is worked out here only so that an overlong text is reported; build() sets msgSize
    // itself. With the 136-byte header, "abc" makes a message of 136 + 3 + 1 = 140 bytes. The
    // block comes from calloc, so the caller releases it with free(); null without a warning means
    // that memory ran out.
    size_t size = 0;
    if (!ScpMessage::messageSize(text.size(), size)) {
        mError->print(Util::ErrorBase::WARN,
                      "ScpParser::text2msg: text of <%zu> bytes is too long for a message", text.size());
        msgSize = 0;
        return nullptr;
    }
    return ScpMessage::build(sender, receiver, text, msgSize);
}

std::string ScpParser::package2string(const void* data, size_t size)
{
    return ScpMessage::packageText(data, size, nullptr);
}

std::string ScpParser::package2string(const void* data, size_t size, std::string& sender)
{
    return ScpMessage::packageText(data, size, &sender);
}

bool ScpParser::handlePackage(const void* data, size_t size)
{
    std::string text;
    const ScpMessage::Check result = ScpMessage::packageXml(data, size, text);
    // An empty package returns before anything is touched, so a document loaded earlier keeps its
    // position.
    if (result == ScpMessage::CHECK_NO_DATA)
        return false;
    if (result != ScpMessage::CHECK_OK) {
        // as for a text that does not parse: a caller that misses the result must not
        // walk the previous document again
        dropDocument();
        return false;
    }
    return handleCommand(text);
}

// ---- parsing ----

void ScpParser::dropDocument()
{
    // The position points into the document, so it is cleared before the document is freed. Text
    // and attributes of the last element are copies and survive.
    mpCurrentPos = nullptr;
    mLevel = 0;
    mCmd.clear();
    mpDocument.reset();
}

bool ScpParser::handleCommand(const std::string& cmd)
{
    if (mVerbose)
        mError->print(Util::ErrorBase::NOTICE, "ScpParser::handleCommand: got <%s>", cmd.c_str());

    dropDocument();

    if (const char* crowded = crowdedElement(cmd)) {
        mError->print(Util::ErrorBase::FATAL, "ScpParser::handleCommand: %s, text refused", crowded);
        return false;
    }
    // Whitespace in text is collapsed (leading and trailing removed, runs made one
    // blank); attribute values keep theirs. The reader bounds the nesting depth.
    auto doc = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (doc->Parse(cmd.data(), cmd.size()) != tinyxml2::XML_SUCCESS) {
        mError->print(Util::ErrorBase::FATAL, "ScpParser::handleCommand: error in %s: %s, cmd = $$ %s $$",
                      kDocumentName, doc->ErrorStr(), cmd.c_str());
        return false;
    }
    mpDocument = std::move(doc);
    mpCurrentPos = mpDocument.get();
    mCmd = cmd;
    return true;
}

bool ScpParser::handleFile(const std::string& filename)
{
    mpCurrentPos = nullptr;
    mLevel = 0;
    mpDocument.reset();

    // Only a regular file is read: opening does not wait (a FIFO without a writer
    // would stall the caller's frame) and anything else is refused. The whole file is
    // read and scanned first, as a text is; the reader then parses it from memory
    // (encoding marks are handled there as when it reads the file itself).
    bool loaded = false;
    auto doc = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::COLLAPSE_WHITESPACE);
    std::string text;
    if (readRegularFile(filename, text)) {
        if (const char* crowded = crowdedElement(text))
            std::fprintf(stderr, "ScpParser::handleFile: %s in <%s>\n", crowded, filename.c_str());
        else
            loaded = doc->Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
    }
    if (!loaded) {
        std::fprintf(stderr, "ScpParser::handleFile: error loading <%s>\n", filename.c_str());
        return false;
    }
    mpDocument = std::move(doc);
    mpCurrentPos = mpDocument.get();
    return true;
}

// ---- the walk ----

ScpParser::ScpOpcode ScpParser::getNextOpcode()
{
    // Pushed-back codes come first, last in first out, and move neither the position nor the
    // levels; name, text and attributes stay those of the last node read.
    if (!mPushBackBuffer.empty()) {
        mCurrentOpcode = mPushBackBuffer.back();
        mPushBackBuffer.pop_back();
        return mCurrentOpcode;
    }
    if (!mpCurrentPos) {
        // Level 0 at the end makes loops on nextLevelIsBelowStartLevel() finish. The stored
        // current opcode is not changed, so getCurrentOpcode() still gives the last real one.
        mNextLevel = 0;
        return ocEOF;
    }

    // For <a><b/></a> successive calls report the document, a and b with mLevel 0, 1, 2 and leave
    // mNextLevel at 1, 2, 0.
    mLevel = mNextLevel;
    const tinyxml2::XMLNode* node = mpCurrentPos;
    if (mVerbose)
        std::fprintf(stderr, "ScpParser::getNextOpcode: checking element [%s] \n", nodeValue(node));
    mCurrentElementName.clear();

    ScpOpcode code = ocIgnore;
    const tinyxml2::XMLDeclaration* decl = node->ToDeclaration();
    if (node->ToDocument()) {
        if (mVerbose)
            std::fputs("Document\n", stderr);
    } else if (const tinyxml2::XMLElement* element = node->ToElement()) {
        code = getOpcodeFromElement(element->Name());
        if (mVerbose)
            std::fprintf(stderr,
                         "ScpParser::getNextOpcode: reading element on level %u, tag [%s] with opcode %d..\n",
                         mLevel, element->Name(), static_cast<int>(code));
        // Also empties mText, so the text read below belongs to this element. Comments and text
        // nodes that follow do not clear either, and both last until the next element.
        fillAttributeList(element);
        mCurrentElementName = element->Name();
        const tinyxml2::XMLNode* first = element->FirstChild();
        // Only a text that is the very first child is taken: <a>hi<b/></a> gives "hi",
        // <a><b/>hi</a> gives none. The text node is still visited later as ocIgnore.
        if (first && first->ToText()) {
            mText = nodeValue(first);
            if (mVerbose)
                std::fprintf(stderr, "adding Text [%s]\n", mText.c_str());
        }
    } else if (const tinyxml2::XMLComment* comment = node->ToComment()) {
        if (mVerbose)
            std::fprintf(stderr, "Comment [%s]\n", nodeValue(comment));
    } else if (node->ToUnknown() || (decl && !isXmlDeclaration(decl))) {
        std::fputs("detected unknown entry \n", stderr);
    } else if (decl) {
        if (mVerbose)
            std::fputs("Declaration\n", stderr);
    }

    // Moving on comes last because the branches above read the current node, and it sets
    // mNextLevel for the look-ahead.
    advance();
    if (mVerbose) {
        std::fprintf(stderr, "ScpParser::getNextOpcode: next level %u mpCurrentPos = ", mNextLevel);
        printAddress(mpCurrentPos);
        std::fputs("\n", stderr);
    }
    mCurrentOpcode = code;
    return code;
}

// Depth first, without recursion: down to the first child, else on to the next
// sibling, else up until an ancestor has a next sibling. Only steps to a node that
// exists change the level, so the level never drops below the document's 0.
void ScpParser::advance()
{
    // Needs a position that is not null, which getNextOpcode() has checked.
    tinyxml2::XMLNode* node = mpCurrentPos;
    if (tinyxml2::XMLNode* child = node->FirstChild()) {
        mpCurrentPos = child;
        ++mNextLevel;
        return;
    }
    if (tinyxml2::XMLNode* sibling = node->NextSibling()) {
        mpCurrentPos = sibling;
        return;
    }
    // In <a><b><c/></b><d/></a>, c is on level 3 with nothing after it; one step up to b lowers
    // the level to 2, and b's sibling d is next. If no ancestor has a sibling, the climb ends
    // above the document with the level at 0.
    for (tinyxml2::XMLNode* parent = node->Parent(); parent; parent = parent->Parent()) {
        --mNextLevel;
        if (tinyxml2::XMLNode* sibling = parent->NextSibling()) {
            mpCurrentPos = sibling;
            return;
        }
    }
    mpCurrentPos = nullptr;
}

ScpParser::ScpOpcode ScpParser::getCurrentOpcode() const
{
    return mCurrentOpcode;
}

ScpParser::ScpOpcode ScpParser::setCurrentOpcode(ScpOpcode opcode)
{
    mCurrentOpcode = opcode;
    return opcode;
}

void ScpParser::pushOpcode(ScpOpcode opcode)
{
    // The code is handed out again by the next getNextOpcode(), for instance when a handler has
    // read one code too many.
    mPushBackBuffer.push_back(opcode);
}

void ScpParser::flush()
{
    // Ends the walk at once: the next getNextOpcode() gives ocEOF. The document stays loaded, but
    // its position is lost until a new load.
    mPushBackBuffer.clear();
    mpCurrentPos = nullptr;
    mNextLevel = 0;
}

void ScpParser::flushLevel()
{
    // Reads and discards the rest of the subtree under the start level, stopping before the first
    // node outside it. The text and attributes then held are those of the last element skipped.
    while (nextLevelIsBelowStartLevel())
        getNextOpcode();
}

void ScpParser::setStartLevel(int modifier)
{
    // A negative modifier works through unsigned wrap-around: level 2 with -1 gives 1. It must not
    // reach below level 0, or the sum becomes a huge level that no node exceeds.
    mStartLevel = mLevel + static_cast<unsigned int>(modifier);
    if (mVerbose)
        std::fprintf(stderr, "ScpParser::setStartLevel: setting start level to %u\n", mStartLevel);
}

void ScpParser::pushStartLevel()
{
    // There is a single backup, not a stack: a second push before the pop overwrites the first, so
    // pairs cannot be nested.
    mStartLevelBackup = mStartLevel;
}

void ScpParser::popStartLevel()
{
    mStartLevel = mStartLevelBackup;
    if (mVerbose)
        std::fprintf(stderr, "ScpParser::setStartLevel: setting start level to %u\n", mStartLevel);
}

bool ScpParser::belowStartLevel() const
{
    return mLevel > mStartLevel;
}

bool ScpParser::nextLevelIsBelowStartLevel() const
{
    // "Below" means deeper, thus a larger number. With the start level set at an element on level
    // 1, this holds while its descendants, on level 2 and deeper, are still to come, and turns
    // false before its next sibling is read.
    return mNextLevel > mStartLevel;
}

const std::string& ScpParser::getCurrentElementName() const
{
    return mCurrentElementName;
}

void ScpParser::setCurrentElementName(const std::string& name)
{
    mCurrentElementName = name;
}

const std::string& ScpParser::getCommand() const
{
    return mCmd;
}

bool ScpParser::hasText() const
{
    return !mText.empty();
}

const std::string& ScpParser::getText() const
{
    return mText;
}

const std::string& ScpParser::unknownString() const
{
    return mUnknownString;
}

void ScpParser::setVerbose(bool on)
{
    mVerbose = on;
}

// ---- attributes ----

void ScpParser::fillAttributeList(const tinyxml2::XMLNode* node)
{
    // Clearing comes before the element test, so a node of another kind leaves both text and
    // attributes empty.
    clearAttributes();
    mText.clear();
    const tinyxml2::XMLElement* element = node->ToElement();
    if (!element)
        return;
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next())
        addAttribute(a->Name(), a->Value());
}

void ScpParser::addAttribute(const std::string& key, const std::string& value)
{
    mAttribMap.emplace(loCase(key), value); // of names differing only in case the first stays
    mAttribCursor = mAttribMap.end();
}

void ScpParser::clearAttributes()
{
    mAttribMap.clear();
    mAttribCursor = mAttribMap.end();
    mAttribCursorIndex = 0;
}

const std::string* ScpParser::findAttribute(const std::string& attribName)
{
    // The pointer leads into the attribute map and is good only until the next element is read.
    // Null means absent; an attribute present but empty gives a pointer to an empty string.
    auto it = mAttribMap.find(loCase(attribName));
    return it == mAttribMap.end() ? nullptr : &it->second;
}

bool ScpParser::hasAttribute(const std::string& attribName)
{
    return findAttribute(attribName) != nullptr;
}

std::string ScpParser::getString(const std::string& attribName)
{
    const std::string* value = findAttribute(attribName);
    // An absent attribute reads as "unknown", the same as one that holds this word; hasAttribute()
    // tells them apart.
    return value ? *value : mUnknownString;
}

double ScpParser::getDouble(const std::string& attribName)
{
    const std::string* value = findAttribute(attribName);
    // strtod stops at the first character that does not fit, so "1.5m" gives 1.5 and a value
    // without a number gives 0.
    return value ? std::strtod(value->c_str(), nullptr) : 0.0;
}

float ScpParser::getFloat(const std::string& attribName)
{
    const double d = getDouble(attribName);
    // A finite value beyond the float range becomes the infinity of its sign
    // rather than an undefined conversion.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        return d > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(d);
}

unsigned int ScpParser::getUInt(const std::string& attribName)
{
    const std::string* value = findAttribute(attribName);
    if (!value)
        return 0;
    // "0x" anywhere selects the hexadecimal reader, which wants it at the very start: "0x10" gives
    // 16, " 0x10" gives 0. The capital form "0X10" goes to the decimal reader and gives 0.
    if (value->find("0x") != std::string::npos)
        return readHex(*value);
    // The cast keeps the low 32 bits, so "-1" becomes 4294967295.
    return static_cast<unsigned int>(readDecimal(*value));
}

int ScpParser::getInt(const std::string& attribName)
{
    return static_cast<int>(getUInt(attribName));
}

unsigned short ScpParser::getUShort(const std::string& attribName)
{
    const std::string* value = findAttribute(attribName);
    // Decimal only, reduced to the low 16 bits: "70000" gives 4464, and "0x10" gives 0.
    return value ? static_cast<unsigned short>(readDecimal(*value)) : 0;
}

unsigned char ScpParser::getUChar(const std::string& attribName)
{
    const std::string* value = findAttribute(attribName);
    // The value is read as a number, not as a character: "7" gives 7. Only the low 8 bits remain,
    // so "300" gives 44.
    return value ? static_cast<unsigned char>(readDecimal(*value)) : 0;
}

bool ScpParser::getBool(const std::string& attribName)
{
    const std::string* value = findAttribute(attribName);
    if (!value)
        return false;
    // Any case of "true" counts; everything else, including "1" or a blank around the word, is
    // false.
    return loCase(*value) == "true";
}

// The map has no random access: a cursor remembers where the last call stood, so that
// enumerating 0, 1, 2, ... (or backwards) steps once per call. Any change of the
// attributes resets it.
bool ScpParser::getAttributeAtIndex(unsigned int index, std::string& name, std::string& value) const
{
    if (index >= mAttribMap.size())
        return false;
    if (mAttribCursorIndex > mAttribMap.size() || mAttribCursor == mAttribMap.end()) {
        mAttribCursor = mAttribMap.begin();
        mAttribCursorIndex = 0;
    }
    // from the cursor, or from the nearer end of the map
    const size_t fromCursor =
        index > mAttribCursorIndex ? index - mAttribCursorIndex : mAttribCursorIndex - index;
    if (index < fromCursor) {
        mAttribCursor = mAttribMap.begin();
        mAttribCursorIndex = 0;
    } else if (mAttribMap.size() - 1 - index < fromCursor) {
        mAttribCursor = std::prev(mAttribMap.end());
        mAttribCursorIndex = mAttribMap.size() - 1;
    }
    for (; mAttribCursorIndex < index; ++mAttribCursorIndex)
        ++mAttribCursor;
    for (; mAttribCursorIndex > index; --mAttribCursorIndex)
        --mAttribCursor;
    name = mAttribCursor->first;
    value = mAttribCursor->second;
    return true;
}

bool ScpParser::getAllAttributes(std::string& attrList) const
{
    attrList.clear();
    // Each attribute is preceded by a blank, so a list that is not empty can follow a tag name
    // directly: b="1" A="2" becomes a="2" b="1" with a blank in front. The result is true even
    // when there are none.
    for (const auto& a : mAttribMap)
        attrList += " " + a.first + "=\"" + a.second + "\"";
    return true;
}

} // namespace Framework
