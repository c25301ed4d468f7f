// A library that exports a plug-in class but not the factory.
#include "Plugin.hh"

namespace {

class Orphan : public Framework::Plugin
{
public:
    bool init() override { return true; }
    int setData(const unsigned long&, Framework::Iface*, bool) override { return 0; }
    int update(const unsigned long&, Framework::Iface*) override { return 0; }
};

} // namespace

extern "C" Framework::Plugin* makeOrphan()
{
    return new Orphan;
}
