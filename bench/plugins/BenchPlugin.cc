// A plug-in for the frame benchmark: it takes the frame number in setData and adds it
// up in update, so that each call does a little work that cannot be left out.
#include "PluginContract.hh"

namespace {

class BenchPlugin : public Framework::Plugin
{
public:
    bool init() override { return true; }
    int setData(const unsigned long& frameNo, Framework::Iface*, bool) override
    {
        mFrame = frameNo;
        return 0;
    }
    int update(const unsigned long&, Framework::Iface*) override
    {
        mSum = mSum + mFrame;
        return 0;
    }

private:
    unsigned long mFrame = 0;
    volatile unsigned long mSum = 0;
};

} // namespace

extern "C" Framework::Plugin* makeModule()
{
    return new BenchPlugin;
}
