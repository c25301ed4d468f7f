#pragma once

#include <string>

namespace SorvekTest {

/// A fresh temporary directory, removed with everything in it when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    /// path() + "/" + name
    std::string file(const std::string& name) const { return mPath + "/" + name; }

    /// Writes `content` to path()/name, creating the sub-directories; true on success.
    bool writeFile(const std::string& name, const std::string& content) const;
    /// The whole content of a file ("" when it cannot be read).
    static std::string readFile(const std::string& path);

private:
    std::string mPath;
};

} // namespace SorvekTest
