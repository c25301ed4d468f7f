/*
 * Runs FileFinder against real files and checks both the result code and the exact location string
 * it hands back. A test creates files below a temporary root, builds a finder from two lists and a
 * separator, or from environment variables, and asks it for a path through `locate`. Tests whose
 * lists name the working directory enter the root through `WorkingDirectory` first, which must
 * outlive the lookups because the locations found are then relative. Environment guards and the
 * stderr capture have to exist before the finder, whose constructor reads the variables and writes
 * its note.
 */
#include "FileFinder.hh"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "support/ChildProcess.hh"
#include "support/EnvGuard.hh"
#include "support/StderrCapture.hh"
#include "support/TempDir.hh"

using Framework::FileFinder;
using SorvekTest::EnvGuard;
using SorvekTest::runInChild;
using SorvekTest::StderrCapture;
using SorvekTest::TempDir;

namespace {

/// Changes the working directory for one test and goes back afterwards.
class WorkingDirectory
{
public:
    // The old directory is stored before the change, since afterwards it could no longer be asked
    // for. A failed change is only recorded: gtest's ASSERT macros cannot be used in a
    // constructor, so the test has to check `changed()` itself.
    explicit WorkingDirectory(const std::string& path)
    {
        if (getcwd(mOld, sizeof(mOld)) == nullptr)
            mOld[0] = '\0';
        mChanged = chdir(path.c_str()) == 0;
    }
    ~WorkingDirectory()
    {
        // An empty `mOld` means getcwd failed and there is nowhere to go back to. As a local of
        // the test body this object dies before the fixture's `mRoot`, so the process leaves the
        // temporary directory first.
        if (mOld[0] != '\0' && chdir(mOld) != 0)
            ADD_FAILURE() << "cannot return to " << mOld;
    }
    bool changed() const { return mChanged; }

private:
    char mOld[PATH_MAX];
    bool mChanged;
};

class FileFinderTest : public ::testing::Test
{
protected:
    /// Creates the files, named relative to the temporary root.
    void makeFiles(const std::vector<std::string>& names)
    {
        // ASSERT_TRUE leaves only this helper: after a failed write the test is marked failed, but
        // its body goes on.
        for (const std::string& name : names)
            ASSERT_TRUE(mRoot.writeFile(name, "content of " + name)) << name;
    }
    /// The temporary root directory.
    std::string root() const { return mRoot.path(); }

    struct Located
    {
        int result;
        std::string location;
    };
    static Located locate(FileFinder& finder, const std::string& path)
    {
        // The placeholder shows whether `locateFile` wrote to its output argument; for a path that
        // is not found it must come back as "unchanged".
        Located l{0, "unchanged"};
        l.result = finder.locateFile(path, l.location);
        return l;
    }

    TempDir mRoot;
};

} // namespace

TEST_F(FileFinderTest, APathReadableAsGivenIsTheFirstChoice)
{
    makeFiles({"given/a.xml", "list/a.xml"});
    FileFinder finder(root() + "/list", "", ':');
    Located l = locate(finder, root() + "/given/a.xml");
    EXPECT_EQ(l.result, FileFinder::FINDER_FOUND_PRIMARY);
    EXPECT_EQ(l.location, root() + "/given/a.xml");
}

TEST_F(FileFinderTest, TheBareFileNameIsTriedInEveryDirectoryBeforeLongerTails)
{
    // The table is written with this fixture's root as a prefix, which `rebase` below swaps for
    // the directory of the single case. Requests stay as they are and name places outside that
    // directory. For "a/b/c/f.xml" the candidates below an entry are f.xml, c/f.xml, b/c/f.xml and
    // then a/b/c/f.xml.
    const std::string r = root();
    const struct
    {
        const char* what;
        std::vector<std::string> files;
        std::string primary;
        std::string secondary;
        std::string request;
        std::string expected; // "" when nothing is found
    } cases[] = {
        {"the tail below the primary entry",
         {"data/scen/a.xml"},
         r + "/data/",
         "",
         "/home/u/proj/scen/a.xml",
         r + "/data/scen/a.xml"},
        {"the bare name comes first",
         {"data/a.xml", "data/scen/a.xml"},
         r + "/data/",
         "",
         "/home/u/proj/scen/a.xml",
         r + "/data/a.xml"},
        {"the bare name in a later root before a tail in the first",
         {"one/scen/a.xml", "two/a.xml"},
         r + "/one:" + r + "/two",
         "",
         "/x/scen/a.xml",
         r + "/two/a.xml"},
        {"shorter tails before longer ones",
         {"d/c/f.xml", "d/b/c/f.xml"},
         r + "/d",
         "",
         "a/b/c/f.xml",
         r + "/d/c/f.xml"},
        {"a longer tail when the shorter is missing",
         {"d/b/c/f.xml"},
         r + "/d",
         "",
         "a/b/c/f.xml",
         r + "/d/b/c/f.xml"},
        {"a relative path is tried whole",
         {"d/a/b/c/f.xml"},
         r + "/d",
         "",
         "a/b/c/f.xml",
         r + "/d/a/b/c/f.xml"},
        {"the first slash of an absolute path counts too",
         {"d/a/b/f.xml"},
         r + "/d",
         "",
         "/a/b/f.xml",
         r + "/d/a/b/f.xml"},
        {"roots in list order",
         {"one/a.xml", "two/a.xml"},
         r + "/one:" + r + "/two",
         "",
         "/no/where/a.xml",
         r + "/one/a.xml"},
        {"sub-directories in list order below each root",
         {"d/s2/a.xml", "d/s1/a.xml", "e/s1/a.xml"},
         r + "/d:" + r + "/e",
         "s1:s2",
         "/no/a.xml",
         r + "/d/s1/a.xml"},
        {"every sub-directory of a root before the next root",
         {"d/s2/a.xml", "e/s1/a.xml"},
         r + "/d:" + r + "/e",
         "s1:s2",
         "/no/a.xml",
         r + "/d/s2/a.xml"},
        {"the tail behind a sub-directory named in the path comes before the slash tails",
         {"d/scenarios/a/b/f.xml", "d/scenarios/b/f.xml"},
         r + "/d",
         "scenarios",
         "/home/u/scenarios/a/b/f.xml",
         r + "/d/scenarios/a/b/f.xml"},
        {"the last occurrence of the sub-directory counts",
         {"d/scenarios/b/f.xml", "d/scenarios/a/scenarios/b/f.xml"},
         r + "/d",
         "scenarios",
         "/scenarios/a/scenarios/b/f.xml",
         r + "/d/scenarios/b/f.xml"},
        {"a sub-directory beginning with a dot only prefixes",
         {"d/.hidden/a/b/f.xml", "d/.hidden/b/f.xml"},
         r + "/d",
         ".hidden",
         "/x/.hidden/a/b/f.xml",
         r + "/d/.hidden/b/f.xml"},
        {"blanks and doubled slashes in the request are ignored for the tails",
         {"d/b/c/f.xml"},
         r + "/d",
         "",
         " a// b/c/f.xml",
         r + "/d/b/c/f.xml"},
        {"nothing found", {"d/other.xml"}, r + "/d", "", "/x/y/a.xml", ""},
        {"a path ending in a slash is never found through the lists",
         {"d/x/keep"},
         r + "/d",
         "",
         "/a/x/",
         ""},
        {"a path of blanks is not found", {"d/keep"}, r + "/d", "", "   ", ""},
        {"an empty path is not found", {"d/keep"}, r + "/d", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory of its own keeps out the files of earlier cases, which could otherwise win
        // as a shorter tail.
        TempDir fresh;
        for (const std::string& f : c.files)
            ASSERT_TRUE(fresh.writeFile(f, f));
        // Replaces each occurrence, because a list such as `r + "/one:" + r + "/two"` holds the
        // root twice. The search resumes behind the inserted path, so text just put in is not
        // searched again.
        auto rebase = [&](std::string s) {
            for (size_t at = s.find(r); at != std::string::npos; at = s.find(r, at + fresh.path().size()))
                s.replace(at, r.size(), fresh.path());
            return s;
        };
        FileFinder finder(rebase(c.primary), rebase(c.secondary), ':');
        Located l = locate(finder, c.request);
        if (c.expected.empty()) {
            EXPECT_EQ(l.result, FileFinder::FINDER_NOT_FOUND);
            EXPECT_EQ(l.location, "unchanged");
        } else {
            // This code, and not FINDER_FOUND_PRIMARY, shows that the hit came through the lists
            // and not from a file that happens to exist under the requested path.
            EXPECT_EQ(l.result, FileFinder::FINDER_FOUND_PATH_LIST);
            EXPECT_EQ(l.location, rebase(c.expected));
        }
    }
}

TEST_F(FileFinderTest, PathEntriesAreNormalisedAndDuplicatesTriedOnce)
{
    makeFiles({"opt/x/a.xml", "data/b.xml"});
    const std::string r = root();
    // /data, /data/ (duplicate), the empty entry, and opt/x written with blanks and doubled slashes.
    FileFinder finder(r + "/data:" + r + "/data/::" + " " + r + "//opt/ /x ", "", ':');
    // The blank between two slashes in "//opt/ /x " leaves a doubled slash once it is removed, so
    // both clean-ups have to work together to give /opt/x. The string comparison matters: the file
    // system itself would accept doubled slashes.
    EXPECT_EQ(locate(finder, "/nowhere/a.xml").location, r + "/opt/x/a.xml");
    EXPECT_EQ(locate(finder, "/nowhere/b.xml").location, r + "/data/b.xml");
    EXPECT_EQ(finder.getPrimaryPath(), r + "/data:" + r + "/data/::" + " " + r + "//opt/ /x ");
}

TEST_F(FileFinderTest, SecondaryEntriesLoseBlanksAndTheirLeadingSlash)
{
    makeFiles({"d/models/a.xml", "d/scenarios/b.xml"});
    // "/scenarios/ " becomes scenarios and " models" becomes models. An entry is joined below a
    // root, so its leading slash does not make it an absolute path.
    FileFinder finder(root() + "/d", "/scenarios/ : models", ':');
    EXPECT_EQ(locate(finder, "/x/a.xml").location, root() + "/d/models/a.xml");
    EXPECT_EQ(locate(finder, "/x/b.xml").location, root() + "/d/scenarios/b.xml");
    EXPECT_EQ(finder.getSecondaryPath(), "/scenarios/ : models");
}

TEST_F(FileFinderTest, EmptyAndDotEntriesStandForTheWorkingDirectory)
{
    makeFiles({"a.xml", "sub/b.xml"});
    WorkingDirectory cwd(root());
    ASSERT_TRUE(cwd.changed());
    // Expected locations carry no "./" prefix: the entries "", "." and "./" add nothing to the
    // name. In the last case the secondary "." means the root entry itself, which has no b.xml, so
    // the search moves on to sub.
    const struct
    {
        const char* primary;
        const char* secondary;
        const char* request;
        const char* expected;
    } cases[] = {
        {"", "", "/x/a.xml", "a.xml"},         {".", "", "/x/a.xml", "a.xml"},
        {"./", "./", "/x/a.xml", "a.xml"},     {"/nowhere:.", "", "/x/a.xml", "a.xml"},
        {".", "sub", "/x/b.xml", "sub/b.xml"}, {".", ".:sub", "/x/b.xml", "sub/b.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.primary) + " | " + c.secondary);
        FileFinder finder(c.primary, c.secondary, ':');
        Located l = locate(finder, c.request);
        EXPECT_EQ(l.result, FileFinder::FINDER_FOUND_PATH_LIST);
        EXPECT_EQ(l.location, c.expected);
    }
}

TEST_F(FileFinderTest, AnotherSeparatorSplitsTheLists)
{
    makeFiles({"two/s/a.xml"});
    // Root one and sub-directory t do not exist, so the file is found just at the last pairing,
    // two with s.
    FileFinder finder(root() + "/one;" + root() + "/two", "t;s", ';');
    EXPECT_EQ(locate(finder, "/x/a.xml").location, root() + "/two/s/a.xml");
}

TEST_F(FileFinderTest, NonAsciiCharactersInPathsAreKept)
{
    // The bytes are UTF-8, above 0x7F and thus negative where char is signed. A hex escape
    // swallows the hex digits that follow it, so the next character here has to be something like
    // t, a slash or a dot.
    makeFiles({"d\xc3\xa4t\xc3\xa4/\xc3\xbc.xml"});
    FileFinder finder(root() + "/d\xc3\xa4t\xc3\xa4", "", ':');
    Located l = locate(finder, "/x/\xc3\xbc.xml");
    EXPECT_EQ(l.result, FileFinder::FINDER_FOUND_PATH_LIST);
    EXPECT_EQ(l.location, root() + "/d\xc3\xa4t\xc3\xa4/\xc3\xbc.xml");
}

TEST_F(FileFinderTest, OnlyRegularFilesCountAsReadable)
{
    makeFiles({"file.txt"});
    ASSERT_EQ(mkdir(mRoot.file("dir").c_str(), 0700), 0);
    // A link counts by what it points to: the one to the file is readable, those to a directory
    // and to the missing `gone` are not.
    ASSERT_EQ(symlink(mRoot.file("file.txt").c_str(), mRoot.file("link").c_str()), 0);
    ASSERT_EQ(symlink(mRoot.file("dir").c_str(), mRoot.file("dirlink").c_str()), 0);
    ASSERT_EQ(symlink(mRoot.file("gone").c_str(), mRoot.file("dangling").c_str()), 0);
    FileFinder finder("", "", ':');
    const struct
    {
        std::string path;
        bool readable;
    } cases[] = {
        {mRoot.file("file.txt"), true},
        {mRoot.file("link"), true},
        {mRoot.file("dir"), false},
        {mRoot.file("dirlink"), false},
        {mRoot.file("dangling"), false},
        {mRoot.file("missing"), false},
        {"", false},
        {mRoot.path() + "/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(finder.isFileReadable(c.path), c.readable);
    }
}

TEST_F(FileFinderTest, AFifoNeitherBlocksNorCountsAsFound)
{
    makeFiles({"two/a.xml"});
    ASSERT_EQ(mkdir(mRoot.file("one").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(mRoot.file("one/a.xml").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(mRoot.file("three").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(mRoot.file("three/a.xml").c_str(), 0700), 0);
    const std::string r = root();
    // A blocking open of the FIFO would hang; the child is killed after the time-out then.
    auto child = runInChild(
        [&r] {
            // The return codes 10, 11 and 12 tell the parent which check failed, as gtest failures
            // recorded in a child process would not reach it. The request is itself the FIFO, so
            // it is met twice: as the given path and again through the entry one.
            FileFinder finder(r + "/one:" + r + "/three:" + r + "/two", "", ':');
            if (finder.isFileReadable(r + "/one/a.xml"))
                return 10;
            std::string location;
            if (finder.locateFile(r + "/one/a.xml", location) != FileFinder::FINDER_FOUND_PATH_LIST)
                return 11;
            return location == r + "/two/a.xml" ? 0 : 12;
        },
        5000);
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.status, 0);
}

TEST_F(FileFinderTest, WithoutEnvironmentTheWorkingDirectoryIsSearchedAndTheGapNoted)
{
    EnvGuard path("QZ_FILE_PATH", nullptr);
    EnvGuard sub("QZ_FILE_SUB_PATH", nullptr);
    makeFiles({"a.xml"});
    WorkingDirectory cwd(root());
    ASSERT_TRUE(cwd.changed());
    {
        StderrCapture err;
        FileFinder finder(true);
        EXPECT_EQ(err.text(),
                  "FileFinder::FileFinder: environment settings for file search path are missing. "
                  "Using default path \".\"\n");
        EXPECT_EQ(finder.getPrimaryPath(), ".");
        EXPECT_EQ(finder.getSecondaryPath(), "");
        Located l = locate(finder, "/somewhere/else/a.xml");
        EXPECT_EQ(l.result, FileFinder::FINDER_FOUND_PATH_LIST);
        EXPECT_EQ(l.location, "a.xml");
    }
    {
        StderrCapture err;
        // The environment is still missing here; only the constructor argument keeps the finder
        // silent.
        FileFinder quiet(false);
        EXPECT_EQ(err.text(), "");
    }
}

TEST_F(FileFinderTest, TheEnvironmentGivesBothListsSeparatedByColons)
{
    makeFiles({"two/models/a.xml"});
    const std::string primary = root() + "/one:" + root() + "/two";
    EnvGuard path("QZ_FILE_PATH", primary.c_str());
    EnvGuard sub("QZ_FILE_SUB_PATH", "scenarios:models");
    StderrCapture err;
    FileFinder finder(true);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(finder.getPrimaryPath(), primary);
    EXPECT_EQ(finder.getSecondaryPath(), "scenarios:models");
    // The file lies below the second root and the second sub-directory, so both lists must have
    // been split at their colons.
    EXPECT_EQ(locate(finder, "/x/a.xml").location, root() + "/two/models/a.xml");
}
