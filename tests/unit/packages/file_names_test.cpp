// Package file names, repository listing filter, package folder paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/packages/package-files.h"
#include "app/tolvan.h"

namespace corvel {
namespace {

// One parse expectation: a file name, a distribution family and the default-build flag go in; the
// name, version and build parts plus the return value are expected out.
struct ParseCase {
    const char* file;
    const char* family;
    bool defaultBuild;
    const char* name;
    const char* version;
    const char* build;
    bool ok;
};

TEST(PackageFileNames, ParsesBothFormsIntoComparableParts) {
    // The .tkg rows show several rules. The name is lowercased and the extension's case ignored. A
    // percent escape is decoded, "%23" to '#'. The last '#' splits version from build, so
    // "1.2#rc#4" gives "1.2#rc" and "4". Extra '_' parts join the build with '-', giving "3-x". A
    // missing build becomes "0", or "1" with defaultBuild. The Slackware rows show that a build
    // suffix such as "_SBo" is kept only for the slackbuilds family, and that '_' becomes '-' in
    // name and version.
    const std::vector<ParseCase> cases = {
        // .tkg: name_version#build_arch.tkg
        {"foo_1.2#3_amd64.tkg", "slackware", false, "foo", "1.2", "3", true},
        {"/var/cache/tolvan/packages/All/foo_1.2#3_amd64.tkg", "corvelos", false, "foo", "1.2", "3", true},
        {"Gtk-Engines_2.20.2#1_amd64.tkg", "corvelos", false, "gtk-engines", "2.20.2", "1", true},
        {"FOO_1.2#3_amd64.TKG", "corvelos", false, "foo", "1.2", "3", true},
        {"foo_1.2%233_amd64.tkg", "corvelos", false, "foo", "1.2", "3", true},
        {"foo_1.2%24x#3_amd64.tkg", "corvelos", false, "foo", "1.2$x", "3", true},
        {"foo_1.2#rc#4_amd64.tkg", "corvelos", false, "foo", "1.2#rc", "4", true},
        {"foo_1.2#3.tkg", "corvelos", false, "foo", "1.2", "3", true},
        {"foo_1.2#3_x_amd64.tkg", "corvelos", false, "foo", "1.2", "3-x", true},
        {"foo_1.2_amd64.tkg", "corvelos", false, "foo", "1.2", "0", true},
        {"foo_1.2_amd64.tkg", "corvelos", true, "foo", "1.2", "1", true},
        {"foo.tkg", "corvelos", false, "foo", "", "0", false},
        // Slackware style: name-version-arch-build.ext
        {"foo-bar-1.2-x86_64-1_SBo.tgz", "slackbuilds", false, "foo-bar", "1.2", "1-SBo", true},
        {"foo-bar-1.2-x86_64-1_SBo.tgz", "corvelos", false, "foo-bar", "1.2", "0", true},
        {"foo-bar-1.2-x86_64-1_SBo.tgz", "devuan", true, "foo-bar", "1.2", "1", true},
        {"coreutils-8.32-x86_64-1.txz", "slackware", false, "coreutils", "8.32", "1", true},
        {"bzip2-1.0.8-x86_64-2.tbz", "slackware", false, "bzip2", "1.0.8", "2", true},
        {"bzip2-1.0.8-x86_64-2.tbz2", "slacky", false, "bzip2", "1.0.8", "2", true},
        {"foo-1.2-i486-3.tar.gz", "salix", false, "foo", "1.2", "3", true},
        {"foo-1.2-i486-3.tar.bz2", "salix", false, "foo", "1.2", "3", true},
        {"foo-1.2-i486-3.tar.xz", "salix", false, "foo", "1.2", "3", true},
        {"a-b-c-1.0-noarch-1jm.txz", "salix", false, "a-b-c", "1.0", "1jm", true},
        {"Python_Foo-3.1_rc1-x86_64-1.txz", "slackware", false, "python-foo", "3.1-rc1", "1", true},
        // .lz4 is no Slackware archive suffix: no build is read from it.
        {"liblz4-1.9.4-x86_64-2.lz4", "slackware", false, "liblz4", "1.9.4", "0", true},
        {"liblz4-1.9.4-x86_64-2.lz4", "slackware", true, "liblz4", "1.9.4", "1", true},
        {"foo-1.2-x86_64-1", "slackware", false, "foo", "1.2", "0", true},
        {"foo-1.2-x86_64-.txz", "slackware", false, "foo", "1.2", "0", true},
        // Too few parts: no version.
        {"foo-1.2.txz", "slackware", false, "foo-1.2", "", "0", false},
        {"", "slackware", false, "", "", "0", false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.family);
        // Each output starts as "stale", so every expectation proves that the parser overwrites
        // all three parts, even when it fails.
        String name = "stale", version = "stale", build = "stale";
        EXPECT_EQ(parsePackageFileName(c.file, name, version, build, c.defaultBuild, c.family), c.ok);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(build, c.build);
    }
}

TEST(PackageFileNames, SinglePartsKeepTheWrittenForm) {
    EXPECT_EQ(packageNameOf("foo_1.2#3_amd64.tkg"), "foo");
    // Unlike parsePackageFileName, the single-part helpers keep case and underscores: "Foo_Bar"
    // and "1.2_rc1" stay as written.
    EXPECT_EQ(packageNameOf("Foo_Bar-1.2-x86_64-1_SBo.tgz"), "Foo_Bar");
    EXPECT_EQ(packageVersionOf("foo-1.2_rc1-x86_64-1.txz"), "1.2_rc1");
    EXPECT_EQ(packageVersionOf("foo_1.2#3_amd64.tkg"), "1.2");
    EXPECT_EQ(packageBuildOf("foo-bar-1.2-x86_64-1_SBo.tgz", false, "slackbuilds"), "1_SBo");
    // The same file gives "1_SBo" for slackbuilds but "0" for openbsd, so keeping the written
    // build depends on the family.
    EXPECT_EQ(packageBuildOf("foo-bar-1.2-x86_64-1_SBo.tgz", false, "openbsd"), "0");
    // The "%23" escape is decoded here as well, giving build "3".
    EXPECT_EQ(packageBuildOf("foo_1.2%233_amd64.tkg"), "3");
    EXPECT_EQ(packageBuildOf("foo_1.2_amd64.tkg", false), "0");
    // With no build in the name, the flag picks "0" or "1".
    EXPECT_EQ(packageBuildOf("foo_1.2_amd64.tkg", true), "1");
}

// One listing expectation: a path inside a repository, the family, a name filter and whether the
// file is listed.
struct ListingCase {
    const char* path;
    const char* family;
    const char* filter;
    bool accepted;
};

TEST(PackageFileNames, RepositoryListingFilter) {
    // The rows show several rules. The corvelos and corvel families take only .tkg files under
    // "All/". Slackware takes its archives but not under "source/" or "salix/". Salix refuses
    // "sources/", while slackbuilds accepts "source/". The two "-src_" rows show that the position
    // of that text decides. A filter matches either the normalized name "gtk-engines" or the
    // written start "Gtk_".
    const std::vector<ListingCase> cases = {
        {"All/foo_1.0#1_amd64.tkg", "corvelos", "", true},
        {"All/foo_1.0#1_amd64.tkg", "corvel", "", true},
        {"extra/foo_1.0#1_amd64.tkg", "corvelos", "", false},
        {"All/foo-1.0-x86_64-1.txz", "corvelos", "", false},
        {"slackware64/a/foo_1.0#1_amd64.tkg", "slackware", "", false},
        {"slackware64/a/coreutils-8.32-x86_64-1.txz", "slackware", "", true},
        {"source/a/coreutils-8.32-x86_64-1.txz", "slackware", "", false},
        {"x/sources/foo-1-x86_64-1gv.txz", "salix", "", false},
        {"source/foo/foo-1-x86_64-1_SBo.tgz", "slackbuilds", "", true},
        {"salix/x86_64/foo-1-x86_64-1gv.txz", "salix", "", true},
        {"salix/x86_64/foo-1-x86_64-1gv.txz", "slackware", "", false},
        {"a/foo-src_1-x86_64-1.txz", "slackware", "", false},
        {"a/-src_foo-1-x86_64-1.txz", "slackware", "", true},
        {"a/Gtk_Engines-2.0-x86_64-1.txz", "slackware", "gtk-engines", true},
        {"a/Gtk_Engines-2.0-x86_64-1.txz", "slackware", "Gtk_", true},
        {"a/Gtk_Engines-2.0-x86_64-1.txz", "slackware", "qt", false},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.family + " / " + c.filter);
        EXPECT_EQ(isRepositoryPackageFile(c.path, c.family, c.filter), c.accepted);
    }
}

TEST(PackageFolders, FolderOfAPackageStaysInsideTheCache) {
    Tolvan app;
    // The cache path holds a doubled slash, and the expected folders come back with it collapsed
    // to one.
    app.packagesCache = "/mnt/new//var/cache/tolvan/packages/";
    EXPECT_EQ(app.packageFolder("foo"), "/mnt/new/var/cache/tolvan/packages/foo/");
    // A '+' is an ordinary name character and is kept.
    EXPECT_EQ(app.packageFolder("gtk+2"), "/mnt/new/var/cache/tolvan/packages/gtk+2/");
    // Each name that is empty, a dot entry, or holds a '/' yields an empty string instead of a
    // path.
    for (const char* bad : {"", ".", "..", "../etc", "a/b", "/"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(app.packageFolder(bad), "");
    }
    // With no cache set, no folder can be built at all.
    app.packagesCache.clear();
    EXPECT_EQ(app.packageFolder("foo"), "");
}

TEST(PackageFolders, DoinstPathFallsBackToTheTargetRoot) {
    Tolvan app;
    // With an empty package folder and no target root, the fallback is "/install/doinst.sh".
    EXPECT_EQ(app.doinstPath(""), "/install/doinst.sh");
    EXPECT_EQ(app.doinstPath("/var/cache/tolvan/packages/foo/"), "/var/cache/tolvan/packages/foo/install/doinst.sh");
    app.targetRoot = "/mnt/new";
    // With a target root set, the empty-folder fallback is placed under that root.
    EXPECT_EQ(app.doinstPath(""), "/mnt/new/install/doinst.sh");
    // A folder without a trailing slash gets one before "install/doinst.sh".
    EXPECT_EQ(app.doinstPath("/x/foo"), "/x/foo/install/doinst.sh");
}

}  // namespace
}  // namespace corvel
