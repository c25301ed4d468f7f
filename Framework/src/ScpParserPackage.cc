// The operations of ScpParser that take a Com::NetPackage: they hand its bytes to the
// forms that take a block.
#include "ScpParser.hh"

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
