// Checksum lists: line syntax, names, staleness by modification time, the
// load into the checksum map, the repository key check with its one-time
// import (real gpg), and fetching lists from a local HTTP server and from a
// folder, with the signature checked before a list is used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/repo/checksums.h"
#include "app/repo/sources.h"
#include "app/stdio-redirect.h"
#include "app/tolvan.h"
#include "repo/servers.h"
#include "repo/source-fixture.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::readAll;

// Each digest is one letter repeated, so entries can be told apart by value. There are 32
// characters for md5 lists and 64 for sha256.
const std::string md5a(32, 'a');
const std::string md5b(32, 'b');
const std::string sha256c(64, 'c');

// `lstat` reports on a symbolic link itself rather than on its target. A path that cannot be read
// gives 0.
time_t mtimeOf(const std::string& path) {
    struct stat record {};
    return ::lstat(path.c_str(), &record) == 0 ? record.st_mtime : 0;
}

// ------------------------------------------------------------ pure helpers

TEST(ChecksumLines, DigestWhiteSpaceAndPath) {
    // Each case gives a line, whether it parses, and the expected digest and path. A failed parse
    // must leave both outputs empty.
    struct Case {
        const char* line;
        bool ok;
        const char* digest;
        const char* path;
    };
    // The accepted cases show that an upper-case digest is lower-cased, a tab works as the
    // separator and trailing blanks are trimmed. A leading `*` before the path is dropped, and
    // leading blanks and a blank inside the path are allowed. Prose, comments, a short digest, a
    // digest without a path and a digest glued to the next character are refused.
    const std::vector<Case> cases = {
        {"d41d8cd98f00b204e9800998ecf8427e  ./slackware64/a/bash-5.0-x86_64-1.txz", true,
         "d41d8cd98f00b204e9800998ecf8427e", "./slackware64/a/bash-5.0-x86_64-1.txz"},
        {"D41D8CD98F00B204E9800998ECF8427E\t./x.tgz  ", true, "d41d8cd98f00b204e9800998ecf8427e", "./x.tgz"},
        {"da39a3ee5e6b4b0d3255bfef95601890afd80709 *bin.tkg", true, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "bin.tkg"},
        {"  e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  ./a b.txz", true,
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "./a b.txz"},
        {"These are the MD5 message digests for the files in this directory.", false, "", ""},
        {"# d41d8cd98f00b204e9800998ecf8427e  ./x.tgz", false, "", ""},
        {"d41d8cd98f00b204e9800998ecf8427  ./short.tgz", false, "", ""},
        {"d41d8cd98f00b204e9800998ecf8427e", false, "", ""},
        {"d41d8cd98f00b204e9800998ecf8427e   ", false, "", ""},
        {"d41d8cd98f00b204e9800998ecf8427ex ./glued.tgz", false, "", ""},
        {"", false, "", ""},
    };
    // `digest` and `path` start as "x" and "y" so the test shows that a refused line clears them.
    for (const Case& c : cases) {
        String digest = "x";
        String path = "y";
        EXPECT_EQ(parseChecksumLine(c.line, digest, path), c.ok) << c.line;
        EXPECT_EQ(digest, c.digest) << c.line;
        EXPECT_EQ(path, c.path) << c.line;
    }
}

TEST(ChecksumLines, PackageEntriesAndRelativePaths) {
    struct Case {
        const char* path;
        bool package;
    };
    // Extensions are compared without regard to case (a.TXZ). Only the listed package endings
    // count, so ".tar.gz", ".asc" and ".md5" are refused.
    const std::vector<Case> cases = {
        {"a.tgz", true},   {"a.tbz", true},      {"a.tbz2", true}, {"a.bz2", true},   {"a.TXZ", true},
        {"a.tkg", true},   {"a.zip", true},      {"a.txt", false}, {"a.txz.asc", false}, {"README", false},
        {"a.tar.gz", false}, {"a.txz.md5", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPackageListEntry(c.path), c.package) << c.path;
    // Surrounding blanks and a leading "./" are removed.
    EXPECT_EQ(repositoryRelativePath("  ./a/b.txz "), "a/b.txz");
    EXPECT_EQ(repositoryRelativePath("a/b.txz"), "a/b.txz");
}

TEST(RepositoryKeyNames, FollowTheArchitectureAndRelease) {
    struct Case {
        const char* arch;
        const char* version;
        std::vector<std::string> names;
    };
    // amd64 gets dev-slack64, and every other architecture gets dev-slack32. slacky is added only
    // for i486 at release 1.2.
    const std::vector<Case> cases = {
        {"amd64", "1.3", {"corvelos", "salix", "slackware", "slackbuilds", "dev-slack64"}},
        {"amd64", "1.1", {"corvelos", "salix", "slackware", "slackbuilds", "dev-slack64"}},
        {"i486", "1.2", {"corvelos", "salix", "slackware", "slackbuilds", "slacky", "dev-slack32"}},
        {"i486", "1.3", {"corvelos", "salix", "slackware", "slackbuilds", "dev-slack32"}},
        {"aarch64", "1.3", {"corvelos", "salix", "slackware", "slackbuilds", "dev-slack32"}},
    };
    for (const Case& c : cases) {
        const StringList names = repositoryKeyNames(c.arch, c.version);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.names) << c.arch << " " << c.version;
    }
}

// ------------------------------------------------------------ names, staleness, load

class ChecksumLists : public test::SourceFixture {
protected:
    // The local list path is the checksums cache, the lower-case canonical variant name and
    // ".checksums".
    std::string list(const std::string& name) const { return app.checksumsCache + name + ".checksums"; }
};

TEST_F(ChecksumLists, LocalAndRemoteNames) {
    // "corvel" and any capitalisation map to corvelos, and the empty name maps to slackware.
    EXPECT_EQ(checksumListPath(app, "corvel"), list("corvelos"));
    EXPECT_EQ(checksumListPath(app, "CorvelOS"), list("corvelos"));
    EXPECT_EQ(checksumListPath(app, ""), list("slackware"));
    EXPECT_EQ(checksumListPath(app, "Salix"), list("salix"));

    struct Case {
        const char* variant;
        const char* type;
        const char* url;
    };
    // Only the own distribution's URL follows `checksumType`. The other variants use fixed md5
    // names, and salix's list is gzip-compressed.
    const std::vector<Case> cases = {
        {"corvelos", "sha256", "http://b/distfiles/slackware/amd64/1.3/CHECKSUMS.sha256"},
        {"corvel", "sha1", "http://b/distfiles/slackware/amd64/1.3/CHECKSUMS.sha1"},
        {"slackware", "sha256", "http://b/slackware64-14.2/CHECKSUMS.md5"},
        {"salix", "sha256", "http://b/x86_64/14.2/CHECKSUMS.md5.gz"},
        {"slackbuilds", "sha256", "http://b/14.2/CHECKSUMS.md5"},
    };
    for (const Case& c : cases) {
        app.checksumType = c.type;
        EXPECT_EQ(checksumListUrl(app, c.variant, "http://b"), c.url) << c.variant;
    }
}

TEST_F(ChecksumLists, StalenessFollowsTheModificationTimeInWholeDays) {
    // Colours are switched on so the warning's escape sequences are part of the comparison.
    app.setColors(true);
    const std::string path = target.write("var/cache/tolvan/checksums/slackware.checksums", md5a + "  ./a.txz\n");
    struct Case {
        int ageDays;
        int limit;
        bool stale;
    };
    // The boundary cases show that a list is stale once its age in days reaches the limit: 15/15
    // is stale and 14/15 is not.
    const std::vector<Case> cases = {{20, 15, true}, {3, 15, false}, {3, 2, true}, {15, 15, true}, {14, 15, false}};
    for (const Case& c : cases) {
        // `ageFile` moves the file's modification time back by the given number of days.
        ageFile(path, c.ageDays);
        app.minDaysChecksumRetr = c.limit;
        // `stale` starts at the opposite of the expected value, so a call that never assigns it
        // fails the check.
        bool stale = !c.stale;
        const std::string text = stdoutOf([&] { stale = app.isListStale("checksums", "slackware"); });
        EXPECT_EQ(stale, c.stale) << c.ageDays << "/" << c.limit;
        const std::string line = "\033[1;36mCurrent checksums are older than " + std::to_string(c.limit) +
                                 " days !\033[0m\n";
        EXPECT_EQ(text, c.stale ? line : "") << c.ageDays << "/" << c.limit;
    }

    // An empty variant is the source distribution; verbosity 0 is silent.
    app.minDaysChecksumRetr = 15;
    ageFile(path, 20);
    app.verbosity = 0;
    // With the empty name, the slackware list written above is found stale, and verbosity 0
    // suppresses the warning.
    std::string text = stdoutOf([&] { EXPECT_TRUE(app.isListStale("checksums", "")); });
    EXPECT_EQ(text, "");
}

TEST_F(ChecksumLists, MissingEmptyLinkedOrUnknownListsAreStale) {
    // A list that does not exist counts as stale.
    EXPECT_TRUE(app.isListStale("checksums", "salix"));
    const std::string empty = target.write("var/cache/tolvan/checksums/salix.checksums", "");
    // An empty list counts as stale.
    EXPECT_TRUE(app.isListStale("checksums", "salix"));

    const std::string real = target.write("elsewhere.checksums", md5a + "  ./a.txz\n");
    ::unlink(empty.c_str());
    // A symbolic link pointing at a valid list still counts as stale.
    ASSERT_EQ(::symlink(real.c_str(), empty.c_str()), 0);
    EXPECT_TRUE(app.isListStale("checksums", "salix"));

    // The "ports" kind looks for a ".ports.tgz" file under ports/. A kind that the function does
    // not know counts as stale even when a fresh checksums list exists.
    target.write("var/cache/tolvan/ports/slackbuilds.ports.tgz", "archive");
    EXPECT_FALSE(app.isListStale("ports", "slackbuilds"));
    target.write("var/cache/tolvan/checksums/slackbuilds.checksums", md5a + "  ./a.txz\n");
    EXPECT_TRUE(app.isListStale("other", "slackbuilds"));
    EXPECT_FALSE(app.isListStale("checksums", "slackbuilds"));
}

TEST_F(ChecksumLists, OwnListsAreMergedWholeOtherListsOnlyForPackageFiles) {
    target.write("var/cache/tolvan/checksums/corvelos.checksums",
                 sha256c + "  ./amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg\n" + sha256c + "  ./amd64/1.3/README.txt\n");
    target.write("var/cache/tolvan/checksums/slackware.checksums",
                 "These are the MD5 message digests for the files in this directory.\n\n" + md5a +
                     "  ./slackware64/a/bash-5.0-x86_64-1.txz\n" + md5b + "  ./slackware64/a/bash-5.0-x86_64-1.txt\n" +
                     md5b + "  ./slackware64/a/bash-5.0-x86_64-1.txz.asc\n" + md5b + "  ./slackware64/a/README\n" +
                     md5b + "  ./extra/x-1-noarch-1.tgz\n");
    // Entries already in the map remain unless a loaded list overwrites them.
    app.checksums.set("extra/x-1-noarch-1.tgz", "old");
    app.checksums.set("kept", "yes");

    // The message shows the canonical name corvelos for the argument "corvel".
    std::string text = stdoutOf([&] { EXPECT_TRUE(app.loadChecksumList("corvel")); });
    EXPECT_EQ(text, "Refreshing metadata and checksums [corvelos] ...\n");
    text = stdoutOf([&] { EXPECT_TRUE(app.loadChecksumList("slackware")); });
    EXPECT_EQ(text, "Refreshing metadata and checksums [slackware] ...\n");

    // The own list is merged whole: keys keep "./" and README.txt stays. From the slackware list
    // only package entries are kept, with "./" removed, and the extra entry replaces "old".
    StringMap expected;
    expected.set("./amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg", sha256c);
    expected.set("./amd64/1.3/README.txt", sha256c);
    expected.set("slackware64/a/bash-5.0-x86_64-1.txz", md5a);
    expected.set("extra/x-1-noarch-1.tgz", md5b);
    expected.set("kept", "yes");
    EXPECT_EQ(static_cast<const StringMap::Base&>(app.checksums), static_cast<const StringMap::Base&>(expected));
    // `listedFiles` gets the relative path of every package entry from both lists.
    EXPECT_EQ(app.listedFiles, (std::set<String>{"amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg",
                                                 "slackware64/a/bash-5.0-x86_64-1.txz", "extra/x-1-noarch-1.tgz"}));

    // A missing or unusable list loads nothing and says nothing.
    text = stdoutOf([&] { EXPECT_FALSE(app.loadChecksumList("salix")); });
    EXPECT_EQ(text, "");
    // A list with no parseable line fails like a missing one.
    target.write("var/cache/tolvan/checksums/salix.checksums", "no digests here\n");
    app.verbosity = 0;
    EXPECT_FALSE(app.loadChecksumList("salix"));
}

// ------------------------------------------------------------ repository keys

class RepositoryKeys : public test::SourceFixture {
protected:
    // One GnuPG home for the whole suite supplies the public key stored under each repository
    // name.
    static void SetUpTestSuite() { gpg = new test::GpgHome("Repository key <keys@corvelos.org>"); }
    static void TearDownTestSuite() {
        delete gpg;
        gpg = nullptr;
    }

    void SetUp() override {
        SourceFixture::SetUp();
        ASSERT_TRUE(gpg->ok());
        // The keyring folder is created and limited to its owner before any import.
        fs::create_directories(app.keyringFolder.c_str());
        ::chmod(app.keyringFolder.c_str(), 0700);
        // The GnuPG tool is a wrapper that records every run.
        log = sys.file("gpg.log");
        // The wrapper appends its arguments to the log and then runs the real gpg. This is what
        // lets `importRuns` count imports.
        app.pgpTool = sys.write("bin/gpg-wrapper", "#!/bin/sh\necho \"$*\" >> " + test::quoted(log) +
                                                      "\nexec /usr/bin/gpg \"$@\"\n");
        ::chmod(app.pgpTool.c_str(), 0755);
        app.verbosity = 0;
    }
    void TearDown() override {
        // Stops any GnuPG agent started for the test keyring so it does not outlive the test.
        std::system(("GNUPGHOME=" + test::quoted(app.keyringFolder) + " gpgconf --kill all >/dev/null 2>&1").c_str());
    }

    // The same public key is written under each given name as "<name>.asc" in the configuration
    // folder.
    void storeKeys(const std::vector<std::string>& names) {
        const std::string key = readAll(gpg->publicKey());
        for (const std::string& name : names) writeConf(name + ".asc", key);
    }

    // Counts the logged runs that carried "--import".
    int importRuns() const { return countOf(readAll(log), "--import"); }

    static test::GpgHome* gpg;
    std::string log;
};

test::GpgHome* RepositoryKeys::gpg = nullptr;

// salix has no key file and dev-slack64's file is empty. Both are listed and the check fails
// without running any import.
TEST_F(RepositoryKeys, MissingKeysAreListedAndRefused) {
    storeKeys({"corvelos", "slackware", "slackbuilds"});
    writeConf("dev-slack64.asc", "");
    bool result = true;
    const std::string text = stdoutOf([&] { result = app.checkRepositoryKeys(false); });
    EXPECT_FALSE(result);
    EXPECT_EQ(text,
              "Some source repository's public keys are missing !\n\n"
              "Store the GnuPG public key as /etc/tolvan/salix.asc\n"
              "Store the GnuPG public key as /etc/tolvan/dev-slack64.asc\n"
              "\nThen, invoke 'gpg --import <key>' as root !\n\n");
    EXPECT_EQ(importRuns(), 0);
    // The marker folder is created even when keys are missing, with mode 0700.
    EXPECT_TRUE(fs::is_directory(conf() + ".imported"));
    EXPECT_EQ(fs::status(conf() + ".imported").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(RepositoryKeys, KeysAreImportedOnceAndAgainOnlyWhenForced) {
    storeKeys({"corvelos", "salix", "slackware", "slackbuilds", "dev-slack64"});
    ASSERT_TRUE(app.checkRepositoryKeys(false));
    // Five keys give five import runs, and each leaves a marker copy under ".imported".
    EXPECT_EQ(importRuns(), 5);
    for (const char* name : {"corvelos", "salix", "slackware", "slackbuilds", "dev-slack64"})
        EXPECT_TRUE(fs::exists(conf() + ".imported/" + name + ".asc")) << name;
    const std::string keys = test::commandOutput("/usr/bin/gpg --homedir " + test::quoted(app.keyringFolder) +
                                                 " --list-keys 2>/dev/null");
    EXPECT_NE(keys.find("Repository key <keys@corvelos.org>"), std::string::npos) << keys;

    // Later runs find the markers and import nothing.
    ASSERT_TRUE(app.checkRepositoryKeys(false));
    // With every marker present, the second check runs no import and the count stays 5.
    EXPECT_EQ(importRuns(), 5);

    // A removed marker brings back the import of that key alone.
    ::unlink((conf() + ".imported/salix.asc").c_str());
    // Only the key whose marker was removed is imported again: 5 → 6.
    ASSERT_TRUE(app.checkRepositoryKeys(false));
    EXPECT_EQ(importRuns(), 6);

    ASSERT_TRUE(app.checkRepositoryKeys(true));
    // Passing true imports all five keys again: 6 → 11.
    EXPECT_EQ(importRuns(), 11);
}

TEST_F(RepositoryKeys, AFailedImportIsReportedAndLeavesNoMarker) {
    storeKeys({"corvelos", "salix", "slackware", "slackbuilds", "dev-slack64"});
    // A salix file that is not a key makes the check fail and leaves no marker for salix. corvelos
    // still gets its marker.
    writeConf("salix.asc", "this is not a key\n");
    EXPECT_FALSE(app.checkRepositoryKeys(false));
    EXPECT_FALSE(fs::exists(conf() + ".imported/salix.asc"));
    EXPECT_TRUE(fs::exists(conf() + ".imported/corvelos.asc"));
}

// ------------------------------------------------------------ fetching lists

class FetchChecksumLists : public test::SourceFixture {
protected:
    // Runs once for the suite: a folder served by a local HTTP server, and a GnuPG home whose key
    // signs the served lists.
    static void SetUpTestSuite() {
        served = new test::TempDir;
        ::chmod(served->path().c_str(), 0755);
        http = new test::HttpServer(served->path());
        gpg = new test::GpgHome("Repository lists <lists@corvelos.org>");
    }
    // Objects are deleted in the reverse order of creation, so the server stops before its folder
    // is removed.
    static void TearDownTestSuite() {
        delete gpg;
        delete http;
        delete served;
    }

    void SetUp() override {
        SourceFixture::SetUp();
        ASSERT_TRUE(http->ok());
        ASSERT_TRUE(gpg->ok());
        // `serviceMayWrite` is applied to the checksums cache before any fetch writes into it.
        serviceMayWrite(app.checksumsCache);
        // The signing key is trusted in the application's keyring so that signed lists can be
        // verified.
        ASSERT_TRUE(test::trustKey(app, gpg->publicKey()));
        app.verbosity = 1;
        // The served repository is emptied before each test, so only what the test serves is
        // there.
        fs::remove_all(served->path() + "/repo");
    }
    void TearDown() override {
        std::system(("GNUPGHOME=" + test::quoted(app.keyringFolder) + " gpgconf --kill all >/dev/null 2>&1").c_str());
    }

    // Serves `text` at `path` below the repository, signed unless `sign` is
    // false, changed after signing when `tamper` is set; gzip-compressed
    // before signing when the path ends in ".gz".
    void serve(const std::string& path, const std::string& text, bool sign = true, bool tamper = false) {
        const std::string file = served->path() + "/repo/" + path;
        fs::create_directories(fs::path(file).parent_path());
        // True only when ".gz" ends the path and at least one character precedes it.
        const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
        if (gz) {
            test::writeText(file.substr(0, file.size() - 3), text);
            // gzip -n leaves the name and time out of the archive, and -f overwrites an existing
            // archive. The result sits at the ".gz" path.
            ASSERT_EQ(std::system(("gzip -nf " + test::quoted(file.substr(0, file.size() - 3))).c_str()), 0);
        } else {
            test::writeText(file, text);
        }
        if (sign) {
            // The detached signature covers the file as served, which for ".gz" is the compressed
            // archive.
            ASSERT_TRUE(gpg->sign(file, file + ".asc"));
        }
        // The content is changed after signing so the signature no longer matches. For ".gz" the
        // changed text is compressed again.
        if (tamper) {
            if (gz) {
                test::writeText(file.substr(0, file.size() - 3), text + md5b + "  ./evil-1-x86_64-1.txz\n");
                ASSERT_EQ(std::system(("gzip -nf " + test::quoted(file.substr(0, file.size() - 3))).c_str()), 0);
            } else {
                test::writeText(file, text + md5b + "  ./evil-1-x86_64-1.txz\n");
            }
        }
        // Every served folder and file is made readable by all users.
        for (const auto& entry : fs::recursive_directory_iterator(served->path()))
            ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }

    bool fetch(const std::string& variant, const std::string& base, std::string* text = nullptr) {
        bool result = false;
        const std::string printed = stdoutOf([&] { result = app.fetchChecksumList(variant, base); });
        if (text) *text = printed;
        return result;
    }

    std::string local(const std::string& name) const { return app.checksumsCache + name + ".checksums"; }
    std::string base() const { return http->url("/repo"); }

    const std::string slackList = md5a + "  ./slackware64/a/bash-5.0-x86_64-1.txz\n";
    const std::string ownList = sha256c + "  ./amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg\n";
    const std::string salixList = md5a + "  ./x86_64/14.2/aspell-0.60-x86_64-1.txz\n";

    static test::TempDir* served;
    static test::HttpServer* http;
    static test::GpgHome* gpg;
};

test::TempDir* FetchChecksumLists::served = nullptr;
test::HttpServer* FetchChecksumLists::http = nullptr;
test::GpgHome* FetchChecksumLists::gpg = nullptr;

TEST_F(FetchChecksumLists, SignedListsOfEachVariantAreFetchedAndVerified) {
    // Each variant reads its list from its own path below the base. The slackbuilds list is served
    // unsigned.
    serve("slackware64-14.2/CHECKSUMS.md5", slackList);
    serve("distfiles/slackware/amd64/1.3/CHECKSUMS.sha256", ownList);
    serve("14.2/CHECKSUMS.md5", slackList, false);

    std::string text;
    ASSERT_TRUE(fetch("slackware", base(), &text)) << text;
    EXPECT_NE(text.find("Verifying GnuPG signature of CHECKSUM file ..."), std::string::npos) << text;
    EXPECT_EQ(readAll(local("slackware")), slackList);
    // A fetched list is stored with mode 0644.
    EXPECT_EQ(fs::status(local("slackware")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The signature file is kept beside the stored list.
    EXPECT_TRUE(fs::exists(local("slackware") + ".asc"));

    ASSERT_TRUE(fetch("corvel", base(), &text)) << text;
    EXPECT_EQ(readAll(local("corvelos")), ownList);

    // slackbuilds lists are not signed.
    ASSERT_TRUE(fetch("slackbuilds", base(), &text)) << text;
    // No verification line is printed for the unsigned slackbuilds list.
    EXPECT_EQ(text.find("Verifying"), std::string::npos) << text;
    EXPECT_EQ(readAll(local("slackbuilds")), slackList);

    // The fetched list loads into the map with "./" removed from the key.
    EXPECT_TRUE(app.loadChecksumList("slackware"));
    EXPECT_EQ(app.checksums.get("slackware64/a/bash-5.0-x86_64-1.txz"), md5a);
}

TEST_F(FetchChecksumLists, ASalixListIsUnpackedAfterItsSignatureWasVerified) {
    serve("x86_64/14.2/CHECKSUMS.md5.gz", salixList);
    std::string text;
    ASSERT_TRUE(fetch("salix", base(), &text)) << text;
    EXPECT_EQ(readAll(local("salix")), salixList);
    // Only the unpacked list remains in the cache; no ".gz" copy is left there.
    EXPECT_FALSE(fs::exists(local("salix") + ".gz"));

    // A tampered archive is never unpacked over the list in use.
    serve("x86_64/14.2/CHECKSUMS.md5.gz", salixList + md5a + "  ./x86_64/14.2/b-1-x86_64-1.txz\n", true, true);
    // Verification fails, so the fetch returns false, the old list stays unchanged and no archive
    // is left behind.
    EXPECT_FALSE(fetch("salix", base(), &text));
    EXPECT_NE(text.find("GnuPG verification of CHECKSUM file failed !"), std::string::npos) << text;
    EXPECT_EQ(readAll(local("salix")), salixList);
    EXPECT_FALSE(fs::exists(local("salix") + ".gz"));
}

TEST_F(FetchChecksumLists, ATamperedListIsRefusedAndThePreviousListKept) {
    const std::string previous = target.write("var/cache/tolvan/checksums/slackware.checksums", slackList);
    // The list is aged 20 days so that any rewrite would show as a changed modification time.
    ageFile(previous, 20);
    const time_t before = mtimeOf(previous);

    serve("slackware64-14.2/CHECKSUMS.md5", slackList + md5a + "  ./slackware64/a/new-1-x86_64-1.txz\n", true, true);
    std::string text;
    EXPECT_FALSE(fetch("slackware", base(), &text));
    EXPECT_NE(text.find("GnuPG verification of CHECKSUM file failed !"), std::string::npos) << text;
    EXPECT_EQ(readAll(previous), slackList);
    // An unchanged modification time shows the list was not rewritten, and no ".prev" copy was
    // made.
    EXPECT_EQ(mtimeOf(previous), before);
    EXPECT_FALSE(fs::exists(previous + ".prev"));

    app.checksums.clear();
    app.verbosity = 0;
    EXPECT_TRUE(app.loadChecksumList("slackware"));
    EXPECT_FALSE(app.checksums.contains("evil-1-x86_64-1.txz"));
    // After a fresh load, only the one original entry is in the map.
    EXPECT_EQ(app.checksums.size(), 1u);
}

TEST_F(FetchChecksumLists, AMissingListOrSignatureFailsAndForceCmdDropsTheLocalList) {
    const std::string previous = target.write("var/cache/tolvan/checksums/slackware.checksums", slackList);
    // With nothing served, the fetch fails and the local list stays as it was.
    EXPECT_FALSE(fetch("slackware", base()));
    EXPECT_EQ(readAll(previous), slackList);

    serve("slackware64-14.2/CHECKSUMS.md5", slackList + md5b + "  ./slackware64/a/c-1-x86_64-1.txz\n", false);
    // An unsigned slackware list is refused, and the local list stays as it was.
    EXPECT_FALSE(fetch("slackware", base()));
    EXPECT_EQ(readAll(previous), slackList);

    // With `force::Cmd` set, a failed fetch also deletes the local list.
    app.forceBits = force::Cmd;
    fs::remove_all(served->path() + "/repo");
    EXPECT_FALSE(fetch("slackware", base()));
    EXPECT_FALSE(fs::exists(previous));
}

TEST_F(FetchChecksumLists, AFolderBaseIsCopiedAndVerifiedTheSameWay) {
    serve("slackware64-14.2/CHECKSUMS.md5", slackList);
    const std::string folder = served->path() + "/repo";
    // A plain folder path is fetched like an HTTP base, and verification applies too.
    ASSERT_TRUE(fetch("slackware", folder));
    EXPECT_EQ(readAll(local("slackware")), slackList);

    serve("slackware64-14.2/CHECKSUMS.md5", slackList, true, true);
    // A "file:" base is also verified, so the tampered list is refused and the stored one kept.
    EXPECT_FALSE(fetch("slackware", "file:" + folder));
    EXPECT_EQ(readAll(local("slackware")), slackList);
}

TEST_F(FetchChecksumLists, AFullRefreshFetchesEveryStaleListFromItsMirrors) {
    serve("slackware64-14.2/CHECKSUMS.md5", slackList);
    serve("own/distfiles/slackware/amd64/1.3/CHECKSUMS.sha256", ownList);
    serve("salix/x86_64/14.2/CHECKSUMS.md5.gz", salixList);
    serve("sbo/14.2/CHECKSUMS.md5", md5b + "  ./system/tool-1-x86_64-1_SBo.tgz\n", false);
    const std::string host = http->url("");
    // The ftp line must not even appear in the output. The "/nothing" path serves no list, and the
    // "/repo" line after it supplies the slackware list.
    app.mirrorLines.push_back("ftp://ignored.example /repo us stable amd64 slackware gpg");
    app.mirrorLines.push_back(host + " /nothing us stable amd64 slackware gpg");
    app.mirrorLines.push_back(host + " /repo us stable amd64 slackware gpg");
    app.mirrorLines.push_back(host + " /repo/salix us stable amd64 salix nogpg");
    app.mirrorLines.push_back(host + " /repo/sbo us stable amd64 slackbuilds gpg");
    app.mirrorLines.push_back(host + " /repo/own us stable amd64 corvelos gpg");
    // The first distfiles base serves nothing, and the second holds the own list.
    app.distfiles.push_back(http->url("/missing"));
    app.distfiles.push_back(http->url("/repo/own"));
    app.command = cmd::Install;
    app.forceBits = force::Ftp;
    // The Hashes exclude bit is set here. After the refresh `excludeBits` is 0, while `forceBits`
    // still holds exactly Ftp.
    app.excludeBits = exclude::Hashes;

    std::string text;
    const bool refreshed = [&] {
        bool result = false;
        text = stdoutOf([&] { result = app.refreshChecksumLists(); });
        return result;
    }();
    ASSERT_TRUE(refreshed) << text;
    EXPECT_NE(text.find("Fetched all updated checksums for slackware !"), std::string::npos) << text;
    EXPECT_NE(text.find("Fetched updated all checksums for corvelos !"), std::string::npos) << text;
    EXPECT_NE(text.find("Fetched all updated checksums for salix !"), std::string::npos) << text;
    EXPECT_NE(text.find("Fetched all updated checksums for slackbuilds !"), std::string::npos) << text;
    EXPECT_EQ(text.find("ignored.example"), std::string::npos) << text;
    // The refresh leaves `forceBits` as it found it.
    EXPECT_EQ(app.forceBits, force::Ftp);
    EXPECT_EQ(app.excludeBits, 0u);
    EXPECT_EQ(app.checksums.get("slackware64/a/bash-5.0-x86_64-1.txz"), md5a);
    EXPECT_EQ(app.checksums.get("./amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg"), sha256c);
    EXPECT_EQ(app.checksums.get("x86_64/14.2/aspell-0.60-x86_64-1.txz"), md5a);
    EXPECT_EQ(app.checksums.get("system/tool-1-x86_64-1_SBo.tgz"), md5b);
    // The filelist, named after the slackware release, collects the package paths of all four
    // lists, sorted and without "./".
    EXPECT_EQ(readAll(app.checksumsCache + "slackware64-14.2.filelist"),
              "amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg\nslackware64/a/bash-5.0-x86_64-1.txz\n"
              "system/tool-1-x86_64-1_SBo.tgz\nx86_64/14.2/aspell-0.60-x86_64-1.txz\n");
    // salix is recorded as fetched.
    EXPECT_TRUE(app.fetchedRepositories.get("salix"));
}

}  // namespace
}  // namespace corvel
