// The umbrella header names every public header of the library: a header added to one
// of the include folders but not to the umbrella fails here.
#include "SorvekFramework.hh"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

namespace {
std::string umbrella()
{
    std::ifstream in(SORVEK_SOURCE_DIR "/Framework/inc/SorvekFramework.hh");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace

TEST(UmbrellaHeaderTest, IncludesEveryPublicHeader)
{
    const std::string text = umbrella();
    ASSERT_FALSE(text.empty());
    for (const char* dir :
         {"/inc", "/Libs/CommonLibs/Util/inc", "/Libs/CommonLibs/Com/inc", "/Framework/inc"}) {
        std::string path = std::string(SORVEK_SOURCE_DIR) + dir;
        DIR* d = opendir(path.c_str());
        ASSERT_NE(d, nullptr) << path;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            bool header = name.size() > 2 &&
                          (name.rfind(".hh") == name.size() - 3 || name.rfind(".h") == name.size() - 2);
            if (!header || name == "SorvekFramework.hh")
                continue;
            EXPECT_NE(text.find("#include \"" + name + "\""), std::string::npos) << name;
        }
        closedir(d);
    }
}
