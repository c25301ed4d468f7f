#pragma once

#include <string>

#include "SorvekExport.hh"

namespace Framework {

/// Named data interface that the host hands to every plug-in each frame. The
/// host derives its own interface from it; the framework only passes the
/// pointer along and never owns it.
class SORVEK_API Iface
{
public:
    explicit Iface(const std::string& name);
    virtual ~Iface();

    const std::string& getName() const;

protected:
    std::string mName;
};

} // namespace Framework
