// The operations of ScpParser that take a Com::NetPackage: they hand its bytes to the
// forms that take a block. The package class belongs to the messaging layer; these
// are built whenever its header is part of the tree.
#include "ScpParser.hh"

#if __has_include("NetPackage.hh")
#include "NetPackage.hh"

namespace Framework {

std::string ScpParser::package2string(const Com::NetPackage* pkg)
{
    return pkg ? package2string(pkg->getData(), pkg->getSize()) : std::string();
}

std::string ScpParser::package2string(const Com::NetPackage* pkg, std::string& sender)
{
    if (!pkg) {
        sender.clear();
        return std::string();
    }
    return package2string(pkg->getData(), pkg->getSize(), sender);
}

bool ScpParser::handlePackage(const Com::NetPackage* pkg)
{
    return pkg ? handlePackage(pkg->getData(), pkg->getSize()) : false;
}

} // namespace Framework
#endif
