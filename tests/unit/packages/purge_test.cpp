// Listing and purging folders, removing package folders and temporary
// files, entering the target root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <string>

#include "app/packages/package-files.h"
#include "package-support.h"

namespace corvel {
namespace {

using test::exists;
using test::outputOf;
using test::treeOf;

class PurgeTest : public test::PackageFixture {
protected:
    // The mkdir result is ignored, so a folder that already exists is fine.
    std::string dir(const std::string& name) {
        const std::string path = tmp.file(name);
        mkdir(path.c_str(), 0755);
        return path;
    }
    void link(const std::string& target, const std::string& name) {
        // A failed ASSERT inside this void helper only leaves the helper. The test then goes on
        // with the link missing.
        ASSERT_EQ(symlink(target.c_str(), tmp.file(name).c_str()), 0);
    }
    // Returns purgeFolder's verdict with its output captured and discarded.
    bool purge(const std::string& folder, const std::string& prefix, bool recursive) {
        bool ok = false;
        outputOf([&] { ok = app.purgeFolder(folder, prefix, recursive); });
        return ok;
    }
};

TEST_F(PurgeTest, ListsEntriesWithOrWithoutTheFolder) {
    tmp.write("f/a", "1");
    tmp.write("f/sub/b", "2");
    StringList full, bare;
    // With `true` the entries come back as full paths, and the trailing slash given here adds no
    // extra '/'. With `false` only bare names come back. Listing is one level deep, so "sub/b"
    // does not appear.
    ASSERT_TRUE(listFolder(tmp.file("f") + "/", full, true));
    ASSERT_TRUE(listFolder(tmp.file("f"), bare, false));
    EXPECT_EQ(std::set<std::string>(full.begin(), full.end()),
              (std::set<std::string>{tmp.file("f/a"), tmp.file("f/sub")}));
    EXPECT_EQ(std::set<std::string>(bare.begin(), bare.end()), (std::set<std::string>{"a", "sub"}));

    StringList none;
    EXPECT_FALSE(listFolder(tmp.file("missing"), none, true));
    // Listing fails on a missing path and on a regular file.
    EXPECT_FALSE(listFolder(tmp.file("f/a"), none, true));
    link(tmp.file("f"), "linked");
    // A link to a folder is refused even with a trailing slash, which would otherwise make the
    // system follow it.
    EXPECT_FALSE(listFolder(tmp.file("linked") + "/", none, true));
    // None of the failed listings may add entries.
    EXPECT_TRUE(none.empty());
}

TEST_F(PurgeTest, PrefixSelectsThePackagesFiles) {
    // The folder name itself looks like a package file of gcc.
    const std::string folder = dir("gcc-cache");
    // Prefix "gcc" removes "gcc-9.1.txz", "gcc_9.1.tkg" and "GCC-10.txz", so the match ignores
    // case and needs a '-' or '_' right after the prefix. "libgcc…", "gccgo…" and a bare "gcc"
    // therefore stay.
    for (const char* name : {"gcc-9.1.txz", "gcc_9.1.tkg", "GCC-10.txz", "libgcc-9.1.txz", "gccgo-1.txz", "gcc",
                             "other-1.txz"})
        tmp.write(std::string("gcc-cache/") + name, "x");
    tmp.write("gcc-cache/gcc-build/gcc-1.o", "x");
    ASSERT_TRUE(purge(folder, "gcc", false));
    // The gcc-build folder and its gcc-1.o survive because the purge is not recursive.
    EXPECT_EQ(treeOf(folder), (std::set<std::string>{"libgcc-9.1.txz", "gccgo-1.txz", "gcc", "other-1.txz",
                                                      "gcc-build", "gcc-build/gcc-1.o"}));
}

TEST_F(PurgeTest, PrefixIsTakenLiterally) {
    const std::string folder = dir("cache");
    for (const char* name : {"gtk+2-2.24.txz", "gtkk2-1.txz", "gtk2-1.txz", "libstdc++-1.txz", "libstdc-1.txz"})
        tmp.write(std::string("cache/") + name, "x");
    // '+' is matched as a plain character. As a regular expression "gtk+2" would also match "gtk2"
    // and "gtkk2", and both are expected to stay.
    ASSERT_TRUE(purge(folder, "gtk+2", false));
    ASSERT_TRUE(purge(folder, "libstdc++", false));
    EXPECT_EQ(treeOf(folder), (std::set<std::string>{"gtkk2-1.txz", "gtk2-1.txz", "libstdc-1.txz"}));
}

TEST_F(PurgeTest, PurgesFilesAndLinksButNeverFollowsLinks) {
    const std::string folder = dir("cache");
    tmp.write("outside/keep", "keep");
    tmp.write("cache/a.txz", "x");
    tmp.write("cache/sub/b.txz", "x");
    link(tmp.file("outside/keep"), "cache/file-link");
    link(tmp.file("outside"), "cache/dir-link");
    link(tmp.file("nowhere"), "cache/dangling");

    // With an empty prefix every file and link goes, dangling or not, while the subfolder stays.
    // Neither link target outside the folder is touched.
    ASSERT_TRUE(purge(folder, "", false));
    EXPECT_EQ(treeOf(folder), (std::set<std::string>{"sub", "sub/b.txz"}));
    EXPECT_EQ(test::readAll(tmp.file("outside/keep")), "keep");

    link(tmp.file("outside"), "cache/sub/dir-link");
    // A recursive purge removes the folder itself, and with it the link inside sub, without
    // entering the folder it points at.
    ASSERT_TRUE(purge(folder + "/", "", true));
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(treeOf(tmp.file("outside")), (std::set<std::string>{"keep"}));
}

TEST_F(PurgeTest, RecursivePurgeWithPrefix) {
    const std::string folder = dir("build");
    tmp.write("build/foo-1.0/foo.o", "x");
    tmp.write("build/foo-1.0/foo-config.h", "x");
    tmp.write("build/foo_2/foo-x", "x");
    tmp.write("build/bar-1.0/foo-1.o", "x");
    // foo-config.h and the whole foo_2 folder go, but foo.o has no separator after "foo", so
    // foo-1.0 cannot be removed and the call reports failure. bar-1.0 does not start with the
    // prefix, and its foo-1.o survives.
    ASSERT_FALSE(purge(folder, "foo", true));  // foo-1.0 keeps foo.o, so it stays
    EXPECT_EQ(treeOf(folder),
              (std::set<std::string>{"foo-1.0", "foo-1.0/foo.o", "bar-1.0", "bar-1.0/foo-1.o"}));
    EXPECT_TRUE(exists(folder));
}

TEST_F(PurgeTest, FailsOnFoldersItCannotList) {
    EXPECT_FALSE(purge(tmp.file("missing"), "", false));
    tmp.write("outside/keep", "keep");
    link(tmp.file("outside"), "linked");
    // A link to a folder is refused, with or without a trailing slash, and its target keeps its
    // contents.
    EXPECT_FALSE(purge(tmp.file("linked"), "", true));
    EXPECT_FALSE(purge(tmp.file("linked") + "/", "", true));
    EXPECT_TRUE(exists(tmp.file("outside/keep")));
}

TEST_F(PurgeTest, AnnouncesThePurgeWhenVerbose) {
    const std::string folder = dir("cache");
    app.verbosity = 2;
    // The announcement is printed only from verbosity 2 up. Its wording depends on whether a
    // prefix was given.
    std::string out = outputOf([&] { app.purgeFolder(folder, "gcc", false); });
    EXPECT_EQ(out, "Purging package from folder " + folder + " ...\n");
    out = outputOf([&] { app.purgeFolder(folder, "", false); });
    EXPECT_EQ(out, "Purging all files from folder " + folder + " ...\n");
    app.verbosity = 1;
    out = outputOf([&] { app.purgeFolder(folder, "", false); });
    EXPECT_EQ(out, "");
}

TEST_F(PurgeTest, PurgeFolderFilesKeepsOrRemovesSubfolders) {
    const std::string folder = dir("pkg");
    tmp.write("pkg/meta.xml", "x");
    tmp.write("pkg/install/doinst.sh", "x");
    dir("pkg/empty");
    link(tmp.file("pkg/meta.xml"), "pkg/link");
    // Without the flag, files and links are removed and every subfolder stays, even an empty one.
    ASSERT_TRUE(purgeFolderFiles(folder, false));
    EXPECT_EQ(treeOf(folder), (std::set<std::string>{"install", "install/doinst.sh", "empty"}));
    // With the flag, empty subfolders are removed too, but one that still holds files makes the
    // call return false.
    EXPECT_FALSE(purgeFolderFiles(folder, true));  // install/ is not empty
    EXPECT_EQ(treeOf(folder), (std::set<std::string>{"install", "install/doinst.sh"}));
    EXPECT_FALSE(purgeFolderFiles(tmp.file("missing"), false));
}

TEST_F(PurgeTest, RemovesThePackageFolderWhole) {
    // packageFolder only builds the path, so it can be taken before the folder exists.
    const std::string folder = app.packageFolder("foo");
    tmp.write("cache/packages/foo/meta.xml", "x");
    tmp.write("cache/packages/foo/archive.txz", "x");
    tmp.write("cache/packages/foo/install/doinst.sh", "x");
    tmp.write("cache/packages/foo/scripts/post-install", "x");
    tmp.write("cache/packages/bar/meta.xml", "x");
    EXPECT_TRUE(app.removePackageFolder(folder));
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(exists(tmp.path() + "/cache/packages/bar/meta.xml"));
    // Removing a folder that is already gone counts as success.
    EXPECT_TRUE(app.removePackageFolder(folder));    // already gone counts as removed
    EXPECT_FALSE(app.removePackageFolder(""));       // no folder: nothing is touched
    EXPECT_TRUE(exists(tmp.path() + "/cache/packages/bar/meta.xml"));
}

TEST_F(PurgeTest, RemovesTemporaryFiles) {
    tmp.write("t/a", "x");
    tmp.write("t/b", "x");
    dir("t/folder");
    link(tmp.file("t/b"), "t/link");
    // The list mixes a file, a link, a missing path and a folder.
    for (const char* name : {"t/a", "t/link", "t/missing", "t/folder"}) app.temporaryFiles.push_back(tmp.file(name));
    app.removeTemporaryFiles();
    EXPECT_TRUE(app.temporaryFiles.empty());
    // The link goes but its target b stays, and the folder is left in place. The missing entry
    // causes no trouble, and the list is cleared afterwards.
    EXPECT_EQ(treeOf(tmp.file("t")), (std::set<std::string>{"b", "folder"}));
}

// Saves the working folder on construction and changes back to it on destruction, so a test that
// changes folder does not move later tests. If getcwd fails, nothing is restored.
class CwdGuard {
public:
    CwdGuard() {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof buffer)) _saved = buffer;
    }
    ~CwdGuard() {
        if (!_saved.empty() && chdir(_saved.c_str()) != 0) _saved.clear();
    }
    // Copying is deleted, so the saved folder is restored once only.
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    std::string _saved;
};

std::string currentFolder() {
    char buffer[PATH_MAX];
    // Gives "" when getcwd fails, for example on a path longer than PATH_MAX.
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

TEST_F(PurgeTest, EntersTheTargetRoot) {
    CwdGuard guard;
    app.targetRoot = tmp.path();
    ASSERT_TRUE(app.enterTargetRoot());
    EXPECT_EQ(currentFolder(), tmp.path());

    app.targetRoot.clear();
    // An empty target root means the system root "/".
    ASSERT_TRUE(app.enterTargetRoot());
    EXPECT_EQ(currentFolder(), "/");

    app.targetRoot = tmp.file("missing");
    std::string out = outputOf([&] { EXPECT_FALSE(app.enterTargetRoot()); });
    EXPECT_EQ(out, "Cannot chdir to installation root folder !\n\n");
    // The failed change leaves the working folder where the previous step put it.
    EXPECT_EQ(currentFolder(), "/");
}

}  // namespace
}  // namespace corvel
