/*
 * Checks the state a plug-in base object keeps for itself: name, id, flags, revision and debug
 * mask. A small concrete subclass gives fixed results for init, setData and update, and opens the
 * mask and the frame-complete flag to the tests. Each test builds its own object, so no state
 * passes between tests; the steps of the mask test build on one another and must stay in order.
 */
#include "Plugin.hh"

#include <gtest/gtest.h>

namespace {

class MinimalPlugin : public Framework::Plugin
{
public:
    bool init() override { return true; }
    int setData(const unsigned long&, Framework::Iface*, bool) override { return 0; }
    int update(const unsigned long&, Framework::Iface*) override { return 0; }

    uint64_t mask() const { return mDebugMask; }
    void setFrameComplete(bool complete) { mFrameComplete = complete; }
};

TEST(PluginTest, AFreshPluginIsEnabledFrameCompleteNotPersistentWithIdZeroAndRevision470)
{
    MinimalPlugin plugin;
    EXPECT_TRUE(plugin.isEnabled());
    EXPECT_TRUE(plugin.isFrameComplete());
    EXPECT_FALSE(plugin.isPersistent());
    EXPECT_EQ(plugin.getId(), 0u);
    EXPECT_EQ(plugin.mask(), 0u);
    EXPECT_EQ(plugin.getName(), "");
    EXPECT_EQ(plugin.getRevisionInfo(), "4.7.0");
}

TEST(PluginTest, DebugMaskAddsAndClearsExactlyTheGivenBits)
{
    struct Step
    {
        unsigned long mask;
        bool add;
        uint64_t expected;
    } steps[] = {{0x7, true, 0x7},
                 {0x6, false, 0x1},
                 {0x0, true, 0x1},
                 {0x8000000000000000ul, true, 0x8000000000000001ul},
                 {0x1, false, 0x8000000000000000ul}};

    MinimalPlugin plugin;
    // Each step starts from the mask the last one left: 0x7 without 0x6 is 0x1, adding 0 changes
    // nothing, and the top bit shows that all 64 bits are kept.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.mask);
        plugin.addDebugMask(s.mask, s.add);
        EXPECT_EQ(plugin.mask(), s.expected);
    }
    EXPECT_TRUE(plugin.hasDebugFlag(0x8000000000000000ul));
    // One shared bit is enough: here only the top bit is common to mask and argument, while 0x3
    // and 0 share none.
    EXPECT_TRUE(plugin.hasDebugFlag(0x8000000000000003ul));
    EXPECT_FALSE(plugin.hasDebugFlag(0x3));
    EXPECT_FALSE(plugin.hasDebugFlag(0));

    plugin.clearDebugMask();
    EXPECT_EQ(plugin.mask(), 0u);
    EXPECT_FALSE(plugin.hasDebugFlag(~0ul));
}

TEST(PluginTest, BaseOperationsStoreWhatTheyAreGivenAndAcceptByDefault)
{
    MinimalPlugin plugin;
    EXPECT_TRUE(plugin.setName("Alpha"));
    EXPECT_EQ(plugin.getName(), "Alpha");
    EXPECT_TRUE(plugin.unload());
    EXPECT_TRUE(plugin.reset(12.5));
    EXPECT_FALSE(plugin.handleSCPElement(nullptr));

    plugin.setEnabled(false);
    EXPECT_FALSE(plugin.isEnabled());
    plugin.setFrameComplete(false);
    EXPECT_FALSE(plugin.isFrameComplete());
    plugin.setId(0xfedcba9876543210ul);
    EXPECT_EQ(plugin.getId(), 0xfedcba9876543210ul);
    plugin.setPersistent(true);
    EXPECT_TRUE(plugin.isPersistent());
}

} // namespace
