// The handler's own message, which grows in a kept block and remembers where it ends,
// against the class-level composition that walks the message every time.

#include "RDBHandler.hh"

#include "RdbTestSupport.hh"
#include "support/StderrCapture.hh"

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using Framework::RDBHandler;
using RdbTest::MsgPtr;

namespace {

/// One addition: package, count, form, trailing size, custom flag.
struct Add
{
    unsigned int pkgId;
    unsigned int n;
    bool ext;
    unsigned long trailing;
    bool custom;
};

// Additions chosen so that merges happen (same package and size), fail on the size or
// the package, and take a new extended flag at an equal element size (wheel base form
// with 60 trailing bytes is as large as the extended form).
const Add kChoices[] = {
    {RDB_PKG_ID_START_OF_FRAME, 1, false, 0, false}, {RDB_PKG_ID_END_OF_FRAME, 1, false, 0, false},
    {RDB_PKG_ID_OBJECT_STATE, 1, true, 0, false},    {RDB_PKG_ID_OBJECT_STATE, 3, false, 0, false},
    {RDB_PKG_ID_WHEEL, 2, true, 0, false},           {RDB_PKG_ID_WHEEL, 1, false, 60, false},
    {RDB_PKG_ID_IMAGE, 1, false, 9, false},          {12060, 2, false, 12, true},
    {RDB_PKG_ID_CAMERA, 1, false, 0, false},         {RDB_PKG_ID_OBJECT_STATE, 0, true, 0, false},
};

std::string bytesOf(const void* msg)
{
    if (!msg)
        return std::string();
    const RDB_MSG_HDR_t h = RdbTest::hdrOf(msg);
    return std::string(static_cast<const char*>(msg), size_t(h.headerSize) + h.dataSize);
}

/// Writes `count` pseudo-random bytes at `p`, the same on both sides.
void scribble(void* p, size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < count; ++i)
        b[i] = static_cast<unsigned char>(rng());
}

size_t elementBytes(const Add& a)
{
    return size_t(a.n) * ((a.custom ? 0 : RDBHandler::pkgId2size(a.pkgId, a.ext)) + a.trailing);
}

/// Lets a test change the handler's message behind its back, as a derived class may.
class OwnMessageHandler : public RDBHandler
{
public:
    void* addThroughTheClassOperation(const Add& a)
    {
        return RDBHandler::addPackage(mMsg, 0.0, 0, a.pkgId, a.n, a.ext, a.trailing, a.custom);
    }
    void dropLastEntryByHand(size_t entryBytes)
    {
        RDB_MSG_HDR_t h = RdbTest::hdrOf(mMsg);
        h.dataSize -= uint32_t(entryBytes);
        std::memcpy(mMsg, &h, sizeof h);
    }
};

} // namespace

TEST(RDBHandlerComposeTest, TheOwnMessageEqualsTheGeneralCompositionByteForByteFrameAfterFrame)
{
    std::mt19937 rng(20261225);
    RDBHandler h;
    for (int frame = 0; frame < 60; ++frame) {
        SCOPED_TRACE(frame);
        MsgPtr ref;
        h.initMsg();
        const double t = 0.25 * frame;
        const int additions = 1 + int(rng() % 40);
        for (int i = 0; i < additions; ++i) {
            const Add& a = kChoices[rng() % (sizeof kChoices / sizeof kChoices[0])];
            // custom packages also through addCustomPackage, which takes the same path
            void* mine = a.custom && (rng() & 1)
                             ? h.addCustomPackage(t, unsigned(frame), a.pkgId, a.n, a.trailing)
                             : h.addPackage(t, unsigned(frame), a.pkgId, a.n, a.ext, a.trailing, a.custom);
            void* theirs = RDBHandler::addPackage(ref.msg, t, unsigned(frame), a.pkgId, a.n, a.ext,
                                                  a.trailing, a.custom);
            ASSERT_EQ(mine == nullptr, theirs == nullptr);
            ASSERT_EQ(bytesOf(h.getMsg()), bytesOf(ref.msg)); // new elements zeroed
            if (mine) {
                ASSERT_EQ(static_cast<unsigned char*>(mine) - reinterpret_cast<unsigned char*>(h.getMsg()),
                          static_cast<unsigned char*>(theirs) - reinterpret_cast<unsigned char*>(ref.msg));
                const uint32_t seed = rng();
                scribble(mine, elementBytes(a), seed);
                scribble(theirs, elementBytes(a), seed);
            }
            ASSERT_EQ(bytesOf(h.getMsg()), bytesOf(ref.msg));
        }
        EXPECT_EQ(h.getMsgTotalSize(), bytesOf(ref.msg).size());
    }
}

TEST(RDBHandlerComposeTest, AMessageChangedBetweenAdditionsIsWalkedAgain)
{
    struct Case
    {
        const char* name;
        bool byClassOperation; ///< else the last entry is dropped by hand
    };
    const Case cases[] = {{"entry added by the class operation", true}, {"last entry dropped", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnMessageHandler h;
        MsgPtr ref;
        const Add wheel{RDB_PKG_ID_WHEEL, 1, true, 0, false};
        const Add camera{RDB_PKG_ID_CAMERA, 1, false, 0, false};
        ASSERT_NE(h.addPackage(0.0, 0, wheel.pkgId, wheel.n, wheel.ext), nullptr);
        ASSERT_NE(RDBHandler::addPackage(ref.msg, 0.0, 0, wheel.pkgId, wheel.n, wheel.ext), nullptr);
        if (c.byClassOperation) {
            ASSERT_NE(h.addThroughTheClassOperation(camera), nullptr);
            ASSERT_NE(RDBHandler::addPackage(ref.msg, 0.0, 0, camera.pkgId, camera.n), nullptr);
        } else {
            ASSERT_NE(h.addPackage(0.0, 0, camera.pkgId, camera.n), nullptr);
            h.dropLastEntryByHand(16 + RDBHandler::pkgId2size(RDB_PKG_ID_CAMERA));
        }
        // The next wheel merges into the wheel entry only if that is the last entry now.
        ASSERT_NE(h.addPackage(0.0, 0, wheel.pkgId, wheel.n, wheel.ext), nullptr);
        ASSERT_NE(RDBHandler::addPackage(ref.msg, 0.0, 0, wheel.pkgId, wheel.n, wheel.ext), nullptr);
        EXPECT_EQ(bytesOf(h.getMsg()), bytesOf(ref.msg));
    }
}

TEST(RDBHandlerComposeTest, AFailedAdditionLeavesTheOwnMessageAsItWas)
{
    RDBHandler h;
    ASSERT_NE(h.addPackage(1.0, 2, RDB_PKG_ID_START_OF_FRAME), nullptr);
    ASSERT_NE(h.addPackage(1.0, 2, RDB_PKG_ID_OBJECT_STATE, 4, true), nullptr);
    const std::string before = bytesOf(h.getMsg());
    SorvekTest::StderrCapture capture;
    EXPECT_EQ(h.addPackage(1.0, 2, RDB_PKG_ID_OBJECT_STATE, 0xFFFFFFFFu, true), nullptr);
    EXPECT_EQ(h.addPackage(1.0, 2, RDB_PKG_ID_OBJECT_STATE, 0), nullptr);
    const std::string err = capture.stop();
    EXPECT_NE(err.find("RDBHandler::addPackage: "), std::string::npos) << err;
    EXPECT_EQ(bytesOf(h.getMsg()), before);
    // and the next addition still goes behind the last entry
    ASSERT_NE(h.addPackage(1.0, 2, RDB_PKG_ID_OBJECT_STATE, 1, true), nullptr);
    EXPECT_EQ(h.getMsgTotalSize(), before.size() + RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE, true));
}

TEST(RDBHandlerComposeTest, ATrailingSizeBeyond32BitsIsRefusedAlsoWhenItComesAgain)
{
    // Its element size wraps round to that of the last entry (object states in base
    // form), and the message's block has room for one more.
    RDBHandler h;
    ASSERT_NE(h.addPackage(1.0, 2, RDB_PKG_ID_OBJECT_STATE, 1, false), nullptr);
    const std::string before = bytesOf(h.getMsg());
    const unsigned long wrapping = 0ul - (RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE, true) -
                                          RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE));
    SorvekTest::StderrCapture capture;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(h.addPackage(1.0, 2, RDB_PKG_ID_OBJECT_STATE, 1, true, wrapping), nullptr);
        EXPECT_EQ(bytesOf(h.getMsg()), before);
    }
    capture.stop();
}

TEST(RDBHandlerComposeTest, TheInlineAdditionsStayExportedForModulesBuiltAgainstAnOlderHeader)
{
    // A module built when the own message's additions were not inline calls them in the
    // library: they must be there, and compose what the inline ones compose.
    Dl_info where;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&RDBHandler::pkgId2size), &where), 0);
    void* lib = dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << where.dli_fname;
    // The members as such a module calls them: the handler first, then the arguments.
    typedef void* (*AddPackage)(RDBHandler*, double, unsigned int, unsigned int, unsigned int, bool,
                                unsigned long, bool);
    typedef void* (*AddCustomPackage)(RDBHandler*, double, unsigned int, unsigned int, unsigned int,
                                      unsigned long);
    void* addSym = dlsym(lib, "_ZN9Framework10RDBHandler10addPackageEdjjjbmb");
    void* customSym = dlsym(lib, "_ZN9Framework10RDBHandler16addCustomPackageEdjjjm");
    ASSERT_NE(addSym, nullptr);
    ASSERT_NE(customSym, nullptr);
    AddPackage add;
    AddCustomPackage addCustom;
    std::memcpy(&add, &addSym, sizeof add);
    std::memcpy(&addCustom, &customSym, sizeof addCustom);

    RDBHandler theirs, mine;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(add(&theirs, 1.5, 7, RDB_PKG_ID_OBJECT_STATE, 1, true, 0, false), nullptr);
        ASSERT_NE(mine.addPackage(1.5, 7, RDB_PKG_ID_OBJECT_STATE, 1, true), nullptr);
    }
    ASSERT_NE(addCustom(&theirs, 1.5, 7, 12070, 2, 20), nullptr);
    ASSERT_NE(mine.addCustomPackage(1.5, 7, 12070, 2, 20), nullptr);
    EXPECT_EQ(bytesOf(theirs.getMsg()), bytesOf(mine.getMsg()));
    dlclose(lib);
}
