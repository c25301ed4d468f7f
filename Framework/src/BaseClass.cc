/*
 * Gives derived classes a name and an error reporter: one passed in stays the caller's, while null
 * is replaced by an own reporter that follows renames and is deleted with the object.
 */
#include "BaseClass.hh"

#include "Error.hh"

namespace Framework {

BaseClass::BaseClass(const std::string& name, Util::ErrorBase* myError)
    : mName(name), mError(myError), mLocalError(false)
{
    if (!mError) {
        mError = new Util::Error(name, Util::ErrorBase::NOTICE);
        mLocalError = true;
    }
}

BaseClass::~BaseClass()
{
    if (mLocalError)
        delete mError;
}

const std::string& BaseClass::getName() const
{
    return mName;
}

void BaseClass::setName(const std::string& name)
{
    mName = name;
    if (mLocalError)
        mError->setFacility(name);
}

} // namespace Framework
