#pragma once

#include <string>

#include "SorvekExport.hh"

namespace Util {
class ErrorBase;
}

namespace Framework {

/// Named base of the framework's active objects (controller, plug-in wrapper,
/// communicator, real-time monitor). An object given a reporter by its owner uses
/// it and never deletes it; an object given none creates its own Util::Error
/// (facility = its name, level NOTICE) and deletes it on destruction.
class SORVEK_API BaseClass
{
public:
    /// `myError` is not taken over; when it is null an own reporter is made.
    BaseClass(const std::string& name, Util::ErrorBase* myError);

    /// Deletes the reporter only when the object created it.
    virtual ~BaseClass();

    BaseClass(const BaseClass&) = delete;
    BaseClass& operator=(const BaseClass&) = delete;

    const std::string& getName() const;

    /// Stores the name; an own reporter takes it as its facility, a shared
    /// reporter keeps its facility.
    void setName(const std::string& name);

protected:
    std::string mName;
    Util::ErrorBase* mError; ///< never null; owned only when mLocalError is true
    bool mLocalError;        ///< true when the object created mError itself
};

} // namespace Framework
