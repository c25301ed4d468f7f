#pragma once

#include <string>
#include <vector>

#include "SorvekExport.hh"

namespace Framework {

/// Locates a data file named by a path that may not be valid on this machine.
/// If the path cannot be read as given, its file name and then progressively
/// longer tails of it are tried below every combination of a primary path
/// (root directory) and a secondary path (sub-directory below each root).
/// Only regular files count as found; checking a path never blocks.
class SORVEK_API FileFinder
{
public:
    enum FindResult
    {
        FINDER_NOT_FOUND = 0,
        FINDER_FOUND_PRIMARY = 1,   ///< readable as given
        FINDER_FOUND_PATH_LIST = 2, ///< found through the path lists
    };

    /// Lists of directories separated by `acSeparatorChar`.
    FileFinder(const std::string& arsPathListPrimary, const std::string& arsPathListSecondary,
               char acSeparatorChar);

    /// Lists from QZ_FILE_PATH (default ".") and QZ_FILE_SUB_PATH, separated by
    /// ':'. With `showDebugInfo` a missing QZ_FILE_PATH is noted on standard error.
    explicit FileFinder(bool showDebugInfo);

    virtual ~FileFinder();

    /// Returns a FindResult; when found, `arsLocation` is the readable path
    /// (otherwise it is left unchanged).
    int locateFile(const std::string& arsFilePath, std::string& arsLocation);

    /// True if `arsPath` names a regular file that can be opened for reading.
    bool isFileReadable(const std::string& arsPath) const;

    /// The lists as given.
    const std::string& getPrimaryPath() const;
    const std::string& getSecondaryPath() const;

private:
    void init(const std::string& primaryList, const std::string& secondaryList, char separator);
    bool pathsFromEnv(std::string& primaryList, std::string& secondaryList);
    void createPathVector(const std::string& list, std::vector<std::string>& vector);
    void addPathToVector(const std::string& path, std::vector<std::string>& vector);
    std::string trim(const std::string& s) const;
    void createExtendedFilenames(const std::string& path, std::vector<std::string>& names) const;

    char mcSeparator;
    std::vector<std::string> mPathVectorPrimary;   ///< normalised, each empty or ending in '/'
    std::vector<std::string> mPathVectorSecondary; ///< normalised, none begins with '/'
    std::string mPrimaryPath;
    std::string mSecondaryPath;
};

} // namespace Framework
