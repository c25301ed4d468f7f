// A library whose factory symbol exists but resolves to a null address: the
// symbol is an indirect function whose resolver yields null.
#include "Plugin.hh"

extern "C" {

using MakeModuleFunc = Framework::Plugin* (*)();

MakeModuleFunc resolveMakeModule()
{
    return nullptr;
}

Framework::Plugin* makeModule() __attribute__((ifunc("resolveMakeModule")));
}
