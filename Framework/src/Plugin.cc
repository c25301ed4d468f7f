/*
 * Keeps a plugin's name, id, state flags and debug mask, and gives its hooks neutral results:
 * unload() and reset() report success without doing anything, handleMessage() drops its data and
 * handleSCPElement() returns false.
 */
#include "Plugin.hh"

#include "SorvekVersion.hh"

namespace Framework {

Plugin::Plugin()
    : mId(0), mDebugMask(0), mPersistent(false), mEnabled(true), mFrameComplete(true),
      mRevisionStr(SORVEK_VERSION_STRING)
{
}

Plugin::~Plugin() = default;

bool Plugin::unload()
{
    return true;
}

bool Plugin::setName(const std::string& name)
{
    mName = name;
    return true;
}

bool Plugin::reset(const double& /*simTime*/)
{
    return true;
}

void Plugin::handleMessage(void* /*data*/, size_t /*size*/, int /*protocol*/) {}

bool Plugin::handleSCPElement(Framework::ScpParser* /*parser*/)
{
    return false;
}

void Plugin::setEnabled(bool enable)
{
    mEnabled = enable;
}

bool Plugin::isFrameComplete()
{
    return mFrameComplete;
}

void Plugin::setId(unsigned long id)
{
    mId = id;
}

unsigned long Plugin::getId() const
{
    return mId;
}

void Plugin::addDebugMask(unsigned long mask, bool add)
{
    // Removal widens the mask before inverting it: where unsigned long has 32 bits, the inverse
    // would otherwise have a zero upper half and clear those bits too.
    if (add)
        mDebugMask |= mask;
    else
        mDebugMask &= ~static_cast<uint64_t>(mask);
}

void Plugin::clearDebugMask()
{
    mDebugMask = 0;
}

bool Plugin::hasDebugFlag(unsigned long flag) const
{
    // One shared bit is enough: flag 0x6 matches a mask of 0x2, while flag 0 matches nothing.
    return (mDebugMask & flag) != 0;
}

const std::string& Plugin::getName() const
{
    return mName;
}

void Plugin::setPersistent(bool enable)
{
    mPersistent = enable;
}

bool Plugin::isPersistent() const
{
    return mPersistent;
}

bool Plugin::isEnabled() const
{
    return mEnabled;
}

const std::string& Plugin::getRevisionInfo() const
{
    return mRevisionStr;
}

} // namespace Framework
