#include "Wrapper.hh"

#include <cstdint>
#include <dlfcn.h>

#include "ErrorBase.hh"
#include "Plugin.hh"

namespace Framework {

namespace {

/// The low 32 bits of an address, as the load and unload messages print it.
unsigned int low32(const void* ptr)
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(ptr) & 0xffffffffu);
}

} // namespace

void Wrapper::LibraryCloser::operator()(void* handle) const
{
    dlclose(handle);
}

Wrapper::Wrapper(Util::ErrorBase* myError, const std::string& file, const std::string& name)
    : BaseClass(name, myError), mpMaker(nullptr), mOperable(false)
{
    mOperable = loadPlugin(file);
    if (mOperable)
        mOperable = mPlugin->setName(name);
}

Wrapper::~Wrapper()
{
    mError->print(Util::ErrorBase::DBG, "Wrapper::DTOR: called");
    unloadPlugin();
}

bool Wrapper::loadPlugin(const std::string& module)
{
    if (mDlHandle) {
        mError->print(Util::ErrorBase::WARN, "Wrapper::loadPlugin: another module exists. Closing first.");
        unloadPlugin();
    }

    // An empty name would make the loader hand out the host program itself.
    void* handle = module.empty() ? nullptr : dlopen(module.c_str(), RTLD_LAZY);
    if (!handle) {
        const char* err = module.empty() ? "empty file name" : dlerror();
        mError->print(Util::ErrorBase::FATAL,
                      "Wrapper::loadPlugin: could not open <%s> at location <%s>, errMsg = %s", mName.c_str(),
                      module.c_str(), err ? err : "unknown error");
        return false;
    }
    mDlHandle.reset(handle);

    // Clear any earlier loader error so that only this lookup is judged, and take a
    // symbol that resolves to null as missing as well: neither may ever be called.
    dlerror();
    void* symbol = dlsym(handle, MAKE_FUNC);
    const char* err = dlerror();
    if (err || !symbol) {
        // Name the library and the usual cause before the fixed last words: a factory
        // with C++ linkage (mangled name) or hidden visibility is not found either.
        mError->print(Util::ErrorBase::FATAL,
                      "Wrapper::loadPlugin: library <%s> of module <%s> does not export <%s>: the factory "
                      "must be exported with C linkage (extern \"C\"); SORVEK_PLUGIN(ClassName) of "
                      "PluginContract.hh defines it",
                      module.c_str(), mName.c_str(), MAKE_FUNC);
        mError->print(Util::ErrorBase::FATAL,
                      "Wrapper::loadPlugin: could not find function <%s> in DSO. Exiting", MAKE_FUNC);
        mError->exit(-1);
    }
    mpMaker = reinterpret_cast<MakeFunc>(symbol);

    mPlugin.reset(mpMaker());
    mError->print(Util::ErrorBase::NOTICE,
                  "Wrapper::loadPlugin: created module <%s>, ptr = 0x%x, revision = <%s>", mName.c_str(),
                  low32(mPlugin.get()), mPlugin ? mPlugin->getRevisionInfo().c_str() : "n/a");
    if (!mPlugin)
        return false;
    return mPlugin->init();
}

bool Wrapper::unloadPlugin()
{
    mError->print(Util::ErrorBase::DBG, "Wrapper::unloadPlugin: called");
    if (!mDlHandle)
        return false;

    bool result = false;
    if (mPlugin) {
        result = mPlugin->unload();
        mError->print(Util::ErrorBase::DBG, "Wrapper::unloadPlugin: should delete 0x%x now",
                      low32(mPlugin.get()));
        mPlugin.reset();
    }
    mDlHandle.reset();
    mpMaker = nullptr;
    return result;
}

int Wrapper::setData(const unsigned int& mFrameNo, Framework::Iface* data, bool force)
{
    if (!mDlHandle || !mPlugin)
        return 0;
    const unsigned long frameNo = mFrameNo;
    return mPlugin->setData(frameNo, data, force);
}

int Wrapper::update(const unsigned int& mFrameNo, Framework::Iface* data)
{
    if (!mDlHandle || !mPlugin)
        return 0;
    const unsigned long frameNo = mFrameNo;
    return mPlugin->update(frameNo, data);
}

bool Wrapper::reset(const double& simTime)
{
    if (!mDlHandle || !mPlugin)
        return false;
    return mPlugin->reset(simTime);
}

bool Wrapper::isOperable() const
{
    return mOperable;
}

Framework::Plugin* Wrapper::getPlugin() const
{
    return mPlugin.get();
}

bool Wrapper::pluginIsPersistent() const
{
    return mPlugin && mPlugin->isPersistent();
}

} // namespace Framework
