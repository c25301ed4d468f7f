// A plug-in whose factory is made by SORVEK_PLUGIN, in a library built with hidden
// visibility: the factory must still be exported, and the module must report the
// library's version as its default revision.
#include "PluginContract.hh"

namespace {

class MacroPlugin : public Framework::Plugin
{
public:
    bool init() override { return true; }
    int setData(const unsigned long&, Framework::Iface*, bool) override { return 0; }
    int update(const unsigned long& frameNo, Framework::Iface*) override
    {
        return static_cast<int>(frameNo) + 1;
    }
};

} // namespace

SORVEK_PLUGIN(MacroPlugin)
