/*
 * Gives a test its own uniquely named directory under TMPDIR, or /tmp when that is unset or empty,
 * and deletes the tree with the object. If creation fails, mPath stays empty and the destructor
 * has nothing to remove.
 */
#include "support/TempDir.hh"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace SorvekTest {

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

void makeParents(const std::string& path)
{
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        mkdir(path.substr(0, pos).c_str(), 0755);
}
} // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sorvek-test-XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    if (made)
        mPath = made;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits the contents before their directory, so remove() finds each directory
    // empty; FTW_PHYS keeps the walk from following symbolic links out of the tree.
    if (!mPath.empty())
        nftw(mPath.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool TempDir::writeFile(const std::string& name, const std::string& content) const
{
    std::string full = file(name);
    makeParents(full);
    std::ofstream out(full, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}

std::string TempDir::readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace SorvekTest
