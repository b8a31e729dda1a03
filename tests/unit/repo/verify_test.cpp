// Verification of retrieved files: detached GnuPG signatures checked with a
// key made at test time, signify signatures, and package digests compared
// with the checksum map and the database record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/repo/verify.h"
#include "app/stdio-redirect.h"
#include "app/tolvan.h"
#include "core/i-digest.h"
#include "repo/servers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::GpgHome;
using test::EnvGuard;
using test::HttpServer;
using test::OutputCapture;
using test::readText;
using test::SignifyKey;
using test::TempDir;
using test::writeText;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies ordered pairs into a StringMap; a later pair with the same key overwrites an earlier one,
// so each table below keeps its keys unique.
StringMap toMap(const Pairs& pairs) {
    StringMap map;
    for (const auto& [key, value] : pairs) map[key] = value;
    return map;
}

// ------------------------------------------------------------ command lines

TEST(PgpCommand, FollowsTargetRootAndVerbosity) {
    struct Case {
        std::string label;
        std::string file, action;
        bool show, target;
        int verbosity;
        std::string expected;
    };
    // The expected lines follow one pattern. A target root adds --homedir with keyringFolder for
    // gpg, or -p with <systemRoot>/etc/signify/openbsd-<release>-base.pub for a .sig file checked
    // by signify. The quiet flags (-q --no-verbose for gpg, -q for signify) appear only when
    // output is not shown and verbosity is below 3. Each path is single-quoted, with an embedded
    // quote written as '\''.
    const std::vector<Case> cases = {
        {"verify, no target, quiet", "/c/f.asc", "verify", false, false, 1,
         "'/usr/bin/gpg' -q --no-verbose --verify '/c/f.asc'"},
        {"verify, target", "/c/f.asc", "verify", false, true, 1,
         "'/usr/bin/gpg' --homedir '/mnt/t/etc/tolvan/keyring/.gnupg' -q --no-verbose --verify '/c/f.asc'"},
        {"verify shown", "/c/f.asc", "verify", true, false, 1, "'/usr/bin/gpg' --verify '/c/f.asc'"},
        {"verify at verbosity 3", "/c/f.asc", "verify", false, false, 3, "'/usr/bin/gpg' --verify '/c/f.asc'"},
        {"import", "/k/it's.key", "import", true, true, 1,
         "'/usr/bin/gpg' --homedir '/mnt/t/etc/tolvan/keyring/.gnupg' --import '/k/it'\\''s.key'"},
        {"signify, target", "/c/base.tgz.sig", "verify", false, true, 1,
         "'/usr/bin/signify-openbsd' -V -p '/sys-root/etc/signify/openbsd-75-base.pub' -q -x '/c/base.tgz.sig' -m"},
        {"signify, target, shown", "/c/base.tgz.sig", "verify", true, true, 1,
         "'/usr/bin/signify-openbsd' -V -p '/sys-root/etc/signify/openbsd-75-base.pub' -x '/c/base.tgz.sig' -m"},
        {"signify, no target", "/c/base.tgz.sig", "verify", false, false, 1,
         "'/usr/bin/signify-openbsd' -V -q -x '/c/base.tgz.sig' -m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh Tolvan per case, so no setting carries over from an earlier case.
        Tolvan app;
        app.pgpTool = "/usr/bin/gpg";
        app.signifyTool = "/usr/bin/signify-openbsd";
        app.keyringFolder = "/mnt/t/etc/tolvan/keyring/.gnupg";
        // Only whether targetRoot is empty matters: the --homedir value in the expected lines is
        // keyringFolder, and the signify key sits under systemRoot, not under /mnt/t.
        app.targetRoot = c.target ? "/mnt/t" : "";
        app.systemRoot = "/sys-root";
        app.openbsdRelease = "75";
        app.verbosity = c.verbosity;
        EXPECT_EQ(std::string(app.pgpCommand(c.file, c.action, c.show)), c.expected);
    }
}

// ------------------------------------------------------------ signatures

// Two keys made once for the suite: the trusted one and a stranger's.
class Signatures : public ::testing::Test {
protected:
    // Both key homes are made once and shared by every test in the suite; the raw pointers are
    // owned here and freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        trusted = new GpgHome("Tolvan Trusted <trusted@test.invalid>");
        stranger = new GpgHome("Someone Else <else@test.invalid>");
    }
    static void TearDownTestSuite() {
        // Freed in the reverse order of creation.
        delete stranger;
        delete trusted;
    }

    void SetUp() override {
        // Stops the test at once if either key home could not be made, rather than reporting
        // misleading verification failures.
        ASSERT_TRUE(trusted->ok());
        ASSERT_TRUE(stranger->ok());
        app.pgpTool = "/usr/bin/gpg";
        // A non-empty target root makes gpg use keyringFolder as its home, per the command-line
        // test above. keyringFolder is therefore the trusted home, so only the trusted key counts.
        app.targetRoot = dir.path() + "/target";
        app.keyringFolder = trusted->path();
        app.verbosity = 0;
        package = dir.write("pkg-1.0-x86_64-1.tkg", "package bytes\n");
    }

    // Set in SetUpTestSuite and null before it runs; the case lambdas reach these statics
    // directly.
    static GpgHome* trusted;
    static GpgHome* stranger;
    TempDir dir;
    Tolvan app;
    // Full path of the package written in SetUp; each case signs it, alters it or leaves it
    // unsigned.
    std::string package;
};

// Static data members need a definition outside the class.
GpgHome* Signatures::trusted = nullptr;
GpgHome* Signatures::stranger = nullptr;

TEST_F(Signatures, PackageSignatureChecks) {
    struct Case {
        std::string label;
        // Receives the package path and creates, damages or omits the .asc beside it.
        std::function<void(const std::string&)> prepare;  // given the package path
        bool ok;
        // An empty message means only the boolean result is checked.
        std::string message;
    };
    // An empty .asc is reported like a missing one. An HTML page in its place reaches gpg and
    // fails as a bad signature.
    const std::vector<Case> cases = {
        {"good signature", [](const std::string& p) { trusted->sign(p, p + ".asc"); }, true, ""},
        {"wrong key", [](const std::string& p) { stranger->sign(p, p + ".asc"); }, false,
         "GnuPG verification of 'pkg' failed !"},
        {"tampered file",
         [](const std::string& p) {
             // Signing first and rewriting afterwards leaves a signature that no longer matches
             // the bytes.
             trusted->sign(p, p + ".asc");
             writeText(p, "package bytes, changed\n");
         },
         false, "GnuPG verification of 'pkg' failed !"},
        {"missing .asc", [](const std::string&) {}, false, "The '.asc' GnuPG signature file is missing !"},
        {"empty .asc", [](const std::string& p) { writeText(p + ".asc", ""); }, false,
         "The '.asc' GnuPG signature file is missing !"},
        {"HTML in place of .asc",
         [](const std::string& p) { writeText(p + ".asc", "<!DOCTYPE HTML>\n<html><body>404</body></html>\n"); },
         false, "GnuPG verification of 'pkg' failed !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from the original bytes and no .asc, since an earlier case may have
        // rewritten the package or left a signature behind.
        writeText(package, "package bytes\n");
        fs::remove(package + ".asc");
        c.prepare(package);
        OutputCapture capture(1);
        // capture.text() is then searched for the case's message.
        EXPECT_EQ(app.verifyPackageSignature("pkg", package), c.ok);
        if (!c.message.empty()) {
            EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        }
    }
}

TEST_F(Signatures, WithoutTargetRootTheDefaultHomeIsUsedAndOutputHiddenBelowVerbosity2) {
    ASSERT_TRUE(trusted->sign(package, package + ".asc"));
    // With an empty target root no --homedir is passed, so gpg falls back on GNUPGHOME. The guard
    // points it at the trusted home and restores the old value at scope end.
    app.targetRoot = "";
    app.keyringFolder = "/nonexistent/keyring";  // would fail if it were used
    EnvGuard home("GNUPGHOME", trusted->path());
    for (int verbosity : {1, 2}) {
        SCOPED_TRACE(verbosity);
        app.verbosity = verbosity;
        OutputCapture out(1);
        OutputCapture err(2);
        EXPECT_TRUE(app.verifyDetachedSignature(package + ".asc", package, false));
        const std::string shown = out.text() + err.text();
        // Both streams are captured because gpg's report may go to either. "Good signature" must
        // show exactly when verbosity is at least 2, so it appears at 2 and not at 1.
        EXPECT_EQ(shown.find("Good signature") != std::string::npos, verbosity >= 2) << shown;
    }
}

TEST_F(Signatures, ImportKeyLeavesAMarker) {
    TempDir keyring;
    ::chmod(keyring.path().c_str(), 0700);
    app.keyringFolder = keyring.path();
    // The import marker is expected under configRoot at etc/tolvan/.imported, named after the
    // imported key file.
    app.configRoot = dir.path() + "/target";
    fs::create_directories(dir.path() + "/target/etc/tolvan");
    {
        // The captures live only in this block, so import output is discarded and ends before the
        // verification below.
        OutputCapture quiet(1);
        OutputCapture quietErr(2);
        EXPECT_TRUE(app.importKey(trusted->publicKey()));
    }
    EXPECT_TRUE(fs::is_regular_file(dir.path() + "/target/etc/tolvan/.imported/public.asc"));
    // The imported key now verifies the trusted signature.
    ASSERT_TRUE(trusted->sign(package, package + ".asc"));
    // This passes only through the fresh keyring: keyringFolder now points at it and targetRoot
    // from SetUp is still set.
    EXPECT_TRUE(app.verifyDetachedSignature(package + ".asc", package, false));

    OutputCapture capture(1);
    OutputCapture quietErr(2);
    // A missing key file and a file holding no key must both fail. Neither may leave a marker or
    // print anything to standard output.
    EXPECT_FALSE(app.importKey(dir.file("no-such.key")));
    const std::string garbage = dir.write("garbage.key", "not a key\n");
    EXPECT_FALSE(app.importKey(garbage));
    EXPECT_FALSE(fs::exists(dir.path() + "/target/etc/tolvan/.imported/garbage.key"));
    EXPECT_EQ(capture.text(), "");
    // Runs while the keyring folder still exists, before the TempDir destructor removes it at
    // scope end.
    test::gpgKill(keyring.path());
}

TEST_F(Signatures, SignifySignatureUsesTheReleaseBaseKey) {
    SignifyKey key, other;
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(other.ok());
    app.signifyTool = "/usr/bin/signify-openbsd";
    // The public key is placed at <systemRoot>/etc/signify/openbsd-75-base.pub. That is the path
    // the command-line test shows signify reading with -p when a target root is set, and
    // targetRoot from SetUp is non-empty.
    app.systemRoot = dir.path() + "/sys";
    app.openbsdRelease = "75";
    fs::create_directories(dir.path() + "/sys/etc/signify");
    fs::copy_file(key.publicKey(), dir.path() + "/sys/etc/signify/openbsd-75-base.pub");
    const std::string file = dir.write("base75.tgz", "openbsd set\n");
    // The .sig suffix routes the check to signify rather than gpg.
    const std::string signature = dir.file("base75.tgz.sig");

    ASSERT_TRUE(key.sign(file, signature));
    EXPECT_TRUE(app.verifyDetachedSignature(signature, file, false));
    writeText(file, "openbsd set, changed\n");
    EXPECT_FALSE(app.verifyDetachedSignature(signature, file, false));
    // Restoring the exact bytes leaves the signing key as the only difference in the last check.
    writeText(file, "openbsd set\n");
    ASSERT_TRUE(other.sign(file, signature));
    EXPECT_FALSE(app.verifyDetachedSignature(signature, file, false));
}

// fetchVerifiedSignature against a real server.
class FetchedSignatures : public Signatures {
protected:
    void SetUp() override {
        // The base SetUp runs first, so the trusted keyring and the target root are in place
        // before the server starts.
        Signatures::SetUp();
        ::chmod(served.path().c_str(), 0755);
        // Serves the files in the served folder over HTTP; the folder is opened to 0755 just
        // before this.
        server = std::make_unique<HttpServer>(served.path());
        ASSERT_TRUE(server->ok());
        test::handToService(out.path());
        app.wgetTool = "/usr/bin/wget";
        // At verbosity 1 the progress line "Verifying GnuPG signature ..." is printed; the good
        // case searches for it.
        app.verbosity = 1;
        document = served.write("meta/index.xml", "<index/>\n");
        local = out.file("index.xml");
        // The local copy matches the served document byte for byte, so a signature made on the
        // served file also verifies the local one.
        writeText(local, "<index/>\n");
    }
    TempDir served, out;
    std::unique_ptr<HttpServer> server;
    std::string document, local;
};

TEST_F(FetchedSignatures, GoodMissingHtmlAndBadSignatures) {
    struct Case {
        std::string label;
        std::function<void(const std::string&)> prepare;  // given the served document
        bool ok;
        std::string message;
    };
    // An HTML page in place of the .asc counts as "not found". A real signature from the wrong key
    // counts as "could not verify".
    const std::vector<Case> cases = {
        {"good", [](const std::string& d) { trusted->sign(d, d + ".asc"); }, true,
         "Verifying GnuPG signature of 'index.xml' ..."},
        {"missing", [](const std::string&) {}, false, "GnuPG signature of 'index.xml' was not found !"},
        {"HTML page",
         [](const std::string& d) { writeText(d + ".asc", "<!DOCTYPE html>\n<title>Not here</title>\n"); }, false,
         "GnuPG signature of 'index.xml' was not found !"},
        {"wrong key", [](const std::string& d) { stranger->sign(d, d + ".asc"); }, false,
         "Could not verify GnuPG signature of 'index.xml' !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both the served and the local .asc are removed, so no signature from an earlier case
        // remains at either end.
        fs::remove(document + ".asc");
        fs::remove(local + ".asc");
        c.prepare(document);
        // Makes any new signature readable by all, matching the 0755 served folder.
        if (fs::exists(document + ".asc")) ::chmod((document + ".asc").c_str(), 0644);
        OutputCapture capture(1);
        OutputCapture quietErr(2);
        EXPECT_EQ(app.fetchVerifiedSignature(server->url("/meta/index.xml"), local), c.ok);
        // Every case checks a message; on failure the captured text is printed.
        EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
    }
}

// ------------------------------------------------------------ digests

TEST(ChecksumMap, KeysAreTriedInOrder) {
    struct Case {
        std::string label;
        Pairs map;
        DigestKeyInput in;
        std::string expected;
    };
    // Every case starts from these fields; altKey stays unset here.
    DigestKeyInput base;
    base.baseName = "foo-1.0-x86_64-1.txz";
    base.kind = "hashes";
    base.sourceDistro = "slackware";
    base.family = "slackware";
    base.archivePath = "slackware64/ap/foo-1.0-x86_64-1.txz";
    base.repositoryPath = "amd64/2.3/All/foo-1.0-x86_64-1.tkg";

    // Copies base and applies one change, so each case states only how it differs.
    auto with = [&](auto change) {
        DigestKeyInput in = base;
        change(in);
        return in;
    };
    // The cases fix this order: the base name, then altKey, then the ./-prefixed listing path. The
    // listing path is skipped for kind signature and for a source distribution other than
    // slackware. Last comes the repository path's folder joined with the base name: amd64/2.3/All
    // plus foo-1.0-x86_64-1.txz gives the ff key. An empty value counts as absent.
    const std::vector<Case> cases = {
        {"base name first", {{"foo-1.0-x86_64-1.txz", "aa"}, {"listing/foo", "bb"}},
         with([](DigestKeyInput& in) { in.altKey = "listing/foo"; }), "aa"},
        {"alternative key second", {{"listing/foo", "bb"}, {"./slackware64/ap/foo-1.0-x86_64-1.txz", "cc"}},
         with([](DigestKeyInput& in) { in.altKey = "listing/foo"; }), "bb"},
        {"first key with the same base name", {{"./slackware64/ap/foo-1.0-x86_64-1.txz", "cc"},
                                               {"./zz/foo-1.0-x86_64-1.txz", "dd"}},
         base, "cc"},
        {"no base-name search for kind signature", {{"./slackware64/ap/foo-1.0-x86_64-1.txz", "cc"}},
         with([](DigestKeyInput& in) { in.kind = "signature"; }), ""},
        {"no base-name search for another source distribution", {{"./slackware64/ap/foo-1.0-x86_64-1.txz", "cc"}},
         with([](DigestKeyInput& in) { in.sourceDistro = "devuan"; }), ""},
        {"salix listing key", {{"./x86_64/ap/foo-1.0-x86_64-1.txz", "ee"}},
         with([](DigestKeyInput& in) {
             in.family = "salix";
             in.archivePath = "x86_64/ap/foo-1.0-x86_64-1.txz";
             in.baseName = "foo-1.0-x86_64-1.txz";
         }),
         "ee"},
        {"folder of the repository path last", {{"amd64/2.3/All/foo-1.0-x86_64-1.txz", "ff"}},
         with([](DigestKeyInput& in) {
             in.kind = "signature";
             in.sourceDistro = "devuan";
         }),
         "ff"},
        {"empty values are skipped", {{"foo-1.0-x86_64-1.txz", ""}, {"listing/foo", "bb"}},
         with([](DigestKeyInput& in) { in.altKey = "listing/foo"; }), "bb"},
        {"nothing", {{"other.txz", "00"}}, base, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty string means no key matched.
        EXPECT_EQ(std::string(checksumMapDigest(toMap(c.map), c.in)), c.expected);
    }
}

// SHA-1 is expected only for i486 at releases 1.1 and 1.2; i486 1.3 and the other architectures
// get SHA-256.
TEST(DefaultDigest, Sha1OnlyForOldI486Releases) {
    struct Case {
        std::string arch, release;
        int code;
    };
    const std::vector<Case> cases = {
        {"i486", "1.2", DigestSHA1}, {"i486", "1.1", DigestSHA1},  {"i486", "1.3", DigestSHA256},
        {"amd64", "1.0", DigestSHA256}, {"aarch64", "2.3", DigestSHA256},
    };
    for (const auto& c : cases) {
        Tolvan app;
        app.arch = c.arch;
        app.releaseVersion = c.release;
        EXPECT_EQ(app.defaultDigestCode(), c.code) << c.arch << " " << c.release;
    }
}

// The database record the digest checks read, set per test.
StringMap recordForTest;
// Read by recordSource, and reset in each Digests::SetUp so no test sees the previous test's
// record.
bool recordFound = false;

// Answers 254 while recordFound is false. Otherwise it copies recordForTest into the caller's map
// and answers 0. It is installed as packageRecordSource, so checkPackageDigest reads the database
// record from here.
int recordSource(Tolvan&, const String&, const String&, const String&, StringMap& record) {
    if (!recordFound) return 254;
    record = recordForTest;
    return 0;
}

// Digests computed by the system tools, independent of the code under test.
std::string toolDigest(const std::string& tool, const std::string& path) {
    // sha256sum and md5sum print "digest  path", so the text before the first space is the hex
    // digest.
    const std::string out = test::commandOutput(tool + " " + test::quoted(path));
    return out.substr(0, out.find(' '));
}

class Digests : public ::testing::Test {
protected:
    void SetUp() override {
        recordForTest.clear();
        recordFound = false;
        app.packageRecordSource = recordSource;
        // The expected failure tests find this URL recorded in integrityFailures.
        app.currentBaseUrl = "https://mirror.test.invalid/corvel";
        app.sourceDistro = "slackware";
        app.arch = "amd64";
        app.verbosity = 1;
        // 5000 bytes under the base name the checksum tables use as their key.
        file = dir.write("foo-1.0-x86_64-1.txz", std::string(5000, 'p'));
        sha256 = toolDigest("sha256sum", file);
        md5 = toolDigest("md5sum", file);
    }

    TempDir dir;
    Tolvan app;
    std::string file, sha256, md5;
};

TEST_F(Digests, PassesOnEitherSource) {
    struct Case {
        std::string label;
        Pairs map;
        bool found;
        Pairs record;
        std::string kind;
        int code;
        std::string altKey;
        std::string message;
    };
    // 64 zeros, a SHA-256 hex digest that cannot match the file.
    const std::string wrong(64, '0');
    // In the first case the list entry matches while the database sha256sum is wrong, and the
    // check still passes. The MD5 case expects the "MD5SUM: " line instead of the archive message.
    const std::vector<Case> cases = {
        {"list matches, database differs", {{"foo-1.0-x86_64-1.txz", ""}}, true, {{"sha256sum", wrong}}, "hashes",
         DigestSHA256, "", "Archive of [foo] has a valid checksum !"},
        {"database only", {}, true, {{"sha256sum", ""}, {"archive-sha256sum", ""}}, "hashes", DigestSHA256, "",
         "Archive of [foo] has a valid checksum !"},
        {"alternative key (listing path)", {{"slackware64/ap/foo-1.0-x86_64-1.txz", ""}}, false, {}, "hashes",
         DigestSHA256, "slackware64/ap/foo-1.0-x86_64-1.txz", "Archive of [foo] has a valid checksum !"},
        {"own package against its signature field", {}, true, {{"signature", ""}}, "signature", DigestSHA256, "",
         "Package [foo] has a valid checksum !"},
        {"MD5 list entry", {{"foo-1.0-x86_64-1.txz", ""}}, false, {}, "hashes", DigestMD5, "",
         "MD5SUM: " },
    };
    // Taken by value because the loops below fill in the case's own copy.
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        const std::string expected = c.code == DigestMD5 ? md5 : sha256;
        // Empty values in the table stand for the file's real digest.
        for (auto& [key, value] : c.map)
            if (value.empty()) value = expected;
        // sha256sum is left empty, so the database-only case can pass only through
        // archive-sha256sum.
        for (auto& [key, value] : c.record)
            if (value.empty() && key != "sha256sum") value = expected;
        app.checksums = toMap(c.map);
        recordForTest = toMap(c.record);
        recordFound = c.found;
        // Failure entries planted beforehand; a passing check must clear both.
        app.failureReasons["foo"] = "retrieval";
        app.htmlFailures["foo"] = "x";
        app.verifiedPackages.clear();
        OutputCapture capture(1);
        EXPECT_TRUE(app.checkPackageDigest("foo", "1.0", file, c.kind, c.code, c.altKey));
        EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        // The file's real digest must appear in the output.
        EXPECT_NE(capture.text().find(expected), std::string::npos);
        EXPECT_EQ(app.failureReasons.count("foo"), 0u);
        EXPECT_EQ(app.htmlFailures.count("foo"), 0u);
        EXPECT_TRUE(app.verifiedPackages["foo"]);
    }
}

TEST_F(Digests, NoChecksumAnywhere) {
    OutputCapture capture(1);
    // Nothing is found: the checksum map is empty and recordSource answers 254 because recordFound
    // is false.
    EXPECT_FALSE(app.checkPackageDigest("foo", "1.0", file, "hashes", DigestSHA256, ""));
    EXPECT_NE(capture.text().find("No checksums found for package [foo_1.0] !"), std::string::npos);
    // The failure is recorded against the current mirror URL.
    EXPECT_EQ(std::string(app.integrityFailures["foo"]), "https://mirror.test.invalid/corvel");
}

TEST_F(Digests, MismatchIsRecordedAndHtmlIsRecognised) {
    struct Case {
        std::string label;
        std::string content;
        std::string kind;
        bool html;
    };
    const std::vector<Case> cases = {
        {"tampered archive", std::string(5000, 'q'), "hashes", false},
        {"HTML page saved as the package",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<HTML><body>Not Found</body></HTML>\n", "hashes",
         true},
        {"own package, out-of-date checksums", std::string(5000, 'r'), "signature", false},
        {"own package as HTML", "junk\n<html>\n<body>error</body></html>\n", "signature", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        app.integrityFailures.clear();
        app.htmlFailures.clear();
        app.verifiedPackages.clear();
        // The map and the record hold the good file's SHA-256, so every case here is a mismatch.
        recordForTest = toMap({{"signature", sha256}, {"sha256sum", sha256}});
        recordFound = true;
        app.checksums = toMap({{"foo-1.0-x86_64-1.txz", sha256}});
        // Same file name in another folder, so the base-name key still selects the good digest.
        const std::string bad = dir.write("bad/foo-1.0-x86_64-1.txz", c.content);
        OutputCapture capture(1);
        EXPECT_FALSE(app.checkPackageDigest("foo", "1.0", bad, c.kind, DigestSHA256, ""));
        const std::string text = capture.text();
        EXPECT_NE(text.find("Integrity check of package [foo] failed !"), std::string::npos) << text;
        EXPECT_NE(text.find("Checksum '" + sha256 + "' was expected !"), std::string::npos) << text;
        // The HTML note appears only for HTML content. The out-of-date note appears only for kind
        // signature.
        EXPECT_EQ(text.find("Archive's file type is HTML -- octet-type expected !") != std::string::npos, c.html);
        EXPECT_EQ(text.find("Package checksums may be out-of-date.") != std::string::npos, c.kind == "signature");
        EXPECT_EQ(std::string(app.integrityFailures["foo"]), "https://mirror.test.invalid/corvel");
        EXPECT_EQ(app.htmlFailures.count("foo"), c.html ? 1u : 0u);
        EXPECT_FALSE(app.verifiedPackages["foo"]);
    }
}

TEST_F(Digests, MissingOrEmptyFile) {
    const std::string empty = dir.write("empty-1.0.txz", "");
    // A missing path and a zero-byte file both produce the "No such file" report.
    for (const std::string& path : {dir.file("none-1.0.txz"), empty}) {
        OutputCapture capture(1);
        EXPECT_FALSE(app.checkPackageDigest("foo", "1.0", path, "hashes", DigestSHA256, ""));
        EXPECT_NE(capture.text().find("No such file -- '" + fs::path(path).filename().string() + "' !"),
                  std::string::npos)
            << capture.text();
    }
}

TEST_F(Digests, OwnAndForeignChecksSkipAndChooseTheirDigest) {
    // The record knows the MD5 and the SHA-256 under different fields; which
    // one matches shows which digest each check used.
    recordForTest = toMap({{"md5sum", md5}, {"sha256sum", sha256}, {"signature", sha256}});
    recordFound = true;
    OutputCapture capture(1);

    app.sourceDistro = "slackware";
    // With source distribution slackware the foreign check uses MD5. With devuan it uses SHA-256.
    // capture keeps accumulating, so each find also sees earlier output.
    EXPECT_TRUE(app.verifyForeignPackage("foo", "1.0", file, ""));
    EXPECT_NE(capture.text().find("MD5SUM: "), std::string::npos);
    app.sourceDistro = "devuan";
    EXPECT_TRUE(app.verifyForeignPackage("foo", "1.0", file, ""));
    EXPECT_NE(capture.text().find("SHA256SUM: "), std::string::npos);
    // The own-package check passes through the signature field, which holds the SHA-256.
    EXPECT_TRUE(app.verifyOwnPackage("foo", "1.0", file, ""));

    // A file that matches nothing passes only when the check is excluded.
    const std::string other = dir.write("other/foo-1.0-x86_64-1.txz", "other");
    struct Case {
        uint32_t exclude;
        bool own, foreign;
    };
    // CheckPkg excuses only the own-package check. Hashes excuses both. Verify excuses neither.
    const std::vector<Case> cases = {
        {0, false, false},
        {exclude::CheckPkg, true, false},
        {exclude::Hashes, true, true},
        {exclude::Verify, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exclude);
        app.excludeBits = c.exclude;
        EXPECT_EQ(app.verifyOwnPackage("foo", "1.0", other, ""), c.own);
        EXPECT_EQ(app.verifyForeignPackage("foo", "1.0", other, ""), c.foreign);
    }
}

TEST_F(Digests, FetchedPackageIsCheckedAgainstTheListDigest) {
    // A real download followed by the digest check, the digest taken from a
    // checksum list entry made by md5sum.
    TempDir served, out;
    ::chmod(served.path().c_str(), 0755);
    // 3000 bytes under a listing-style path, fetched over HTTP below.
    const std::string source = served.write("slackware64/ap/bar-2.0-x86_64-1.txz", std::string(3000, 'b'));
    HttpServer server(served.path());
    ASSERT_TRUE(server.ok());
    test::handToService(out.path());
    app.wgetTool = "/usr/bin/wget";
    app.verbosity = 0;
    const std::string destination = out.file("bar-2.0-x86_64-1.txz");
    // Zero is the expected result of a successful fetch.
    ASSERT_EQ(app.fetchIntoCache("bar", server.url("/slackware64/ap/bar-2.0-x86_64-1.txz"), destination, "http"), 0);
    // The only digest source is this list entry: recordFound stays false from SetUp. MD5 is used
    // because the source distribution is slackware, as the test above shows.
    app.checksums = toMap({{"./slackware64/ap/bar-2.0-x86_64-1.txz", toolDigest("md5sum", source)}});
    OutputCapture capture(1);
    EXPECT_TRUE(app.verifyForeignPackage("bar", "2.0", destination, ""));

    // The server now sends an error page under the package's name.
    server.behave(R"({"/slackware64/ap/bar-2.0-x86_64-1.txz": {"kind": "html"}})");
    app.command = cmd::Fetch;
    // The fetch of the HTML page still answers 0; only the digest check below rejects it.
    ASSERT_EQ(app.fetchIntoCache("bar", server.url("/slackware64/ap/bar-2.0-x86_64-1.txz"), destination, "http"), 0);
    EXPECT_FALSE(app.verifyForeignPackage("bar", "2.0", destination, ""));
    EXPECT_NE(capture.text().find("Archive's file type is HTML -- octet-type expected !"), std::string::npos);
    // An HTML download is recorded under the package name.
    EXPECT_EQ(app.htmlFailures.count("bar"), 1u);
}

}  // namespace
}  // namespace corvel
