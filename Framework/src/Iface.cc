/*
 * Stores a name at construction and returns it by reference.
 */
#include "Iface.hh"

namespace Framework {

Iface::Iface(const std::string& name) : mName(name) {}

Iface::~Iface() = default;

const std::string& Iface::getName() const
{
    return mName;
}

} // namespace Framework
