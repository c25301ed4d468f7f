/*
 * Finds a readable file by trying the given path first and then combinations of a primary
 * directory, a secondary subdirectory and a tail of the path. init() splits both
 * separator-delimited lists into vectors whose entries are empty or end in a slash, so
 * locateFile() can build a path by plain concatenation. The lists come from the caller or from the
 * environment.
 */
#include "FileFinder.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace Framework {

FileFinder::FileFinder(const std::string& arsPathListPrimary, const std::string& arsPathListSecondary,
                       char acSeparatorChar)
    : mcSeparator(acSeparatorChar)
{
    init(arsPathListPrimary, arsPathListSecondary, acSeparatorChar);
}

FileFinder::FileFinder(bool showDebugInfo) : mcSeparator(':')
{
    std::string primary;
    std::string secondary;
    // pathsFromEnv() has to stand first in the condition: it fills both lists, and
    // short-circuiting on showDebugInfo would skip it.
    if (!pathsFromEnv(primary, secondary) && showDebugInfo)
        std::fputs("FileFinder::FileFinder: environment settings for file search path are missing. Using "
                   "default path \".\"\n",
                   stderr);
    init(primary, secondary, ':');
}

FileFinder::~FileFinder() = default;

// Writes arsLocation only on success; the return value tells whether the path itself or the search
// lists led to the file.
int FileFinder::locateFile(const std::string& arsFilePath, std::string& arsLocation)
{
    if (isFileReadable(arsFilePath)) {
        arsLocation = arsFilePath;
        return FINDER_FOUND_PRIMARY;
    }

    size_t lastSlash = arsFilePath.rfind('/');
    std::string fileName = lastSlash == std::string::npos ? arsFilePath : arsFilePath.substr(lastSlash + 1);
    // A path that ends in a slash names no file, so the search stops here.
    if (fileName.empty())
        return FINDER_NOT_FOUND;

    std::vector<std::string> candidates{fileName};
    createExtendedFilenames(trim(arsFilePath), candidates);

    // The candidate is the outermost loop: the bare file name is tried in all directories before
    // any longer tail of the path, and the first readable hit wins.
    for (const std::string& candidate : candidates)
        for (const std::string& primary : mPathVectorPrimary)
            for (const std::string& secondary : mPathVectorSecondary) {
                std::string path = primary + secondary + candidate;
                if (isFileReadable(path)) {
                    arsLocation = path;
                    return FINDER_FOUND_PATH_LIST;
                }
            }
    return FINDER_NOT_FOUND;
}

bool FileFinder::isFileReadable(const std::string& arsPath) const
{
    if (arsPath.empty())
        return false;
    // Non-blocking, so that a FIFO (or a device) named by a peer's path cannot
    // stall the caller; only a regular file counts.
    int fd = open(arsPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // The check uses the open descriptor, so it describes the very file that was opened, even if
    // the name is changed meanwhile.
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    return regular;
}

const std::string& FileFinder::getPrimaryPath() const
{
    return mPrimaryPath;
}

const std::string& FileFinder::getSecondaryPath() const
{
    return mSecondaryPath;
}

void FileFinder::init(const std::string& primaryList, const std::string& secondaryList, char separator)
{
    // Must be set before createPathVector(), which splits at this character.
    mcSeparator = separator;
    mPrimaryPath = primaryList;
    mSecondaryPath = secondaryList;
    createPathVector(mPrimaryPath, mPathVectorPrimary);

    // Secondary entries are relative to a primary one: one leading '/' is
    // dropped, and entries that become equal are kept once.
    std::vector<std::string> secondary;
    createPathVector(mSecondaryPath, secondary);
    mPathVectorSecondary.clear();
    for (std::string entry : secondary) {
        // An entry "/data/" becomes "data/", and "/" becomes the empty entry, which stands for the
        // primary directory itself.
        if (!entry.empty() && entry[0] == '/')
            entry.erase(0, 1);
        if (std::find(mPathVectorSecondary.begin(), mPathVectorSecondary.end(), entry) ==
            mPathVectorSecondary.end())
            mPathVectorSecondary.push_back(entry);
    }
}

bool FileFinder::pathsFromEnv(std::string& primaryList, std::string& secondaryList)
{
    const char* primary = std::getenv("QZ_FILE_PATH");
    const char* secondary = std::getenv("QZ_FILE_SUB_PATH");
    primaryList = primary ? primary : ".";
    secondaryList = secondary ? secondary : "";
    // Only the primary variable decides the result; a missing secondary one just leaves that list
    // empty.
    return primary != nullptr;
}

void FileFinder::createPathVector(const std::string& list, std::vector<std::string>& vector)
{
    vector.clear();
    size_t begin = 0;
    for (;;) {
        size_t end = list.find(mcSeparator, begin);
        // The last piece is added even when it is empty, so an empty list still gives one entry
        // and the nested loops of locateFile() have something to run over.
        if (end == std::string::npos) {
            addPathToVector(list.substr(begin), vector);
            return;
        }
        addPathToVector(list.substr(begin, end - begin), vector);
        begin = end + 1;
    }
}

void FileFinder::addPathToVector(const std::string& path, std::vector<std::string>& vector)
{
    std::string entry = trim(path);
    // The current directory is stored as the empty string, while "data" becomes "data/".
    // Duplicates are dropped after this step, so "data" and "data/" count as one and keep the
    // first position.
    if (entry == "." || entry == "./")
        entry.clear();
    else if (!entry.empty() && entry.back() != '/')
        entry += '/';
    if (std::find(vector.begin(), vector.end(), entry) == vector.end())
        vector.push_back(entry);
}

std::string FileFinder::trim(const std::string& s) const
{
    std::string result;
    result.reserve(s.size());
    for (char c : s) {
        // Whitespace is removed inside the text too, not just at the ends: " a b//c" becomes
        // "ab/c".
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result += c;
    }
    return result;
}

// Appends longer tails of the path to the names. With "data/" as secondary entry,
// "x/data/sub/f.txt" adds "sub/f.txt" for the match, then "sub/f.txt" and "data/sub/f.txt" slash
// by slash, and last the whole relative path.
void FileFinder::createExtendedFilenames(const std::string& path, std::vector<std::string>& names) const
{
    if (path.empty())
        return;

    for (const std::string& secondary : mPathVectorSecondary) {
        // An empty entry would match at the very end of the path and add an empty name.
        if (secondary.empty() || secondary[0] == '.')
            continue;
        size_t at = path.rfind(secondary);
        if (at != std::string::npos)
            names.push_back(path.substr(at + secondary.size()));
    }

    size_t lastSlash = path.rfind('/');
    // With the only slash at position 0 there is no longer tail, and lastSlash - 1 is not needed.
    if (lastSlash != std::string::npos && lastSlash > 0) {
        for (size_t pos = path.rfind('/', lastSlash - 1);; pos = path.rfind('/', pos - 1)) {
            if (pos == std::string::npos)
                break;
            names.push_back(path.substr(pos + 1));
            // Stepping on from position 0 would wrap pos - 1 to the largest value and restart the
            // search at the end, without end.
            if (pos == 0)
                break;
        }
    }

    if (path[0] != '/')
        names.push_back(path);
}

} // namespace Framework
