// The release identity: the checks of the release files, their three uses,
// and the loading of the identity from the configuration folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/tolvan.h"
#include "release-support.h"
#include "test-support.h"

namespace corvel {
namespace {

using test::FdCapture;
using test::TempDir;

// Escape prefixes the application writes once setColors(true) is on; expected messages are built
// from them so the tests compare output byte for byte.
const std::string red = "\033[1;31m";
const std::string yellow = "\033[1;33m";
const std::string traceColour = "\033[1;29m";
const std::string reset = "\033[0m";

// Every message line ends in a newline; plain lines carry no colour and follow a coloured error as
// its hint.
std::string error(const std::string& text) { return red + text + reset + "\n"; }
std::string warning(const std::string& text) { return yellow + text + reset + "\n"; }
std::string trace(const std::string& text) { return traceColour + text + reset + "\n"; }
std::string plain(const std::string& text) { return text + "\n"; }

// Used three ways below: as a plain hint, in the trace colour after a derivative mismatch, and
// inside the repository refusal.
const std::string checkInstalled = "Check your installed /etc/tolvan/os-release !";

// A refusal may be two lines, a coloured error and an uncoloured hint, which tests expect as one
// joined text.
const std::string invalidOs =
    error("Invalid or missing OS release file !") + plain("Copy the valid one from your INSTALL media !");
const std::string invalidLsb = error("Invalid or missing LSB release file !");
const std::string baseMismatch = error("Mismatch between os-release and current base version !") +
                                 plain("The cached copy of os-release is updated on upgrades !");
const std::string notCorvel =
    error("The /etc/tolvan/os-release file is invalid !") + plain("Copy the valid one from your INSTALL media !");
const std::string noVersion = error("Missing version entry in os-release !") + plain(checkInstalled);
const std::string lsbMismatch = error("Mismatch version in os-release and lsb-release !");
const std::string missingEntries = error("Missing entries in os-release !") + plain(checkInstalled);

// The found name is shown lowercased (a mixed-case SOURCE_DISTRO is expected in lowercase) and is
// empty when the key is absent.
std::string distroMismatch(const std::string& found) {
    return error("Source distro specified in os-release is [" + found + "] !") +
           error("The invoked binary is from the [slackware] derivative !");
}

// The keys of an os-release file, in file order.
using Keys = std::vector<std::pair<std::string, std::string>>;

// A file every check accepts; VERSION matches the default lsb-release and CHECKSUM and
// SOURCE_REPOSITORY serve the identity tests.
const Keys baseKeys = {
    {"NAME", "Corvel::OS"},
    {"PRETTY_NAME", "\"Corvel::OS 1.4\""},
    {"VERSION", "1.4"},
    {"SOURCE_DISTRO", "slackware"},
    {"SOURCE_RELEASE", "slackware64-15.0"},
    {"SOURCE_VERSION", "15.0"},
    {"ARCHITECTURE", "amd64"},
    {"CHECKSUM", "sha256"},
    {"SOURCE_REPOSITORY", "stable"},
};

// The base file with some values replaced; a replaced value of nullopt drops
// the key.
std::string osReleaseText(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes = {}) {
    // Keys keep the base order; a change naming a key missing from baseKeys adds nothing, and when
    // one key is named twice the later change wins, as the inner loop overwrites shown.
    std::string text;
    for (const auto& [key, value] : baseKeys) {
        std::optional<std::string> shown = value;
        for (const auto& change : changes)
            if (change.first == key) shown = change.second;
        if (shown) text += key + "=" + *shown + "\n";
    }
    return text;
}

// The default quoted release is the one-quote form the line tests accept.
std::string lsbText(const std::string& release = "\"1.4\"") {
    return "DISTRIB_ID=Corvel\nDISTRIB_RELEASE=" + release + "\nDISTRIB_DESCRIPTION=\"Corvel::OS\"\n";
}

// One set of release files in a private folder and an application object
// with colours on, running on an x86-64 machine.
struct ReleaseBed {
    TempDir dir;
    Tolvan app;
    std::string os, lsb, cache;
    std::string output;

    // The paths are only named here; write() creates the files. arch is preset so that a check
    // which sets it visibly replaces the value.
    ReleaseBed() : os(dir.file("os-release")), lsb(dir.file("lsb-release")), cache(dir.file(".os-release")) {
        app.setColors(true);
        app.distroName = "slackware";
        app.machineArch = "amd64";
        app.arch = "amd64";
    }

    // Writes the two files and a cached copy identical to os-release.
    void write(const std::string& osText = osReleaseText(), const std::string& lsbContent = lsbText()) {
        dir.write("os-release", osText);
        dir.write("lsb-release", lsbContent);
        // The cache is written equal to os-release so the cache comparison passes unless a test
        // overwrites it afterwards.
        dir.write(".os-release", osText);
    }

    // Only standard output is captured, the stream where the refusals appear.
    bool check() {
        FdCapture out(STDOUT_FILENO);
        const bool ok = app.checkReleaseFiles(os, lsb, cache);
        output = out.text();
        return ok;
    }
};

// ---- checkReleaseFiles: refusals --------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(ReleaseBed&)> prepare;
    std::string expected;
    // Only the missing-entries cases fail after releaseVersion has been set.
    bool versionSet;  // the failure comes after the release values are set
};

// Each case starts from valid files and breaks one thing, so the expected output also shows that
// no other refusal is printed for that case.
TEST(ReleaseFiles, EachRefusalPrintsItsMessagesAndAnswersFalse) {
    const std::vector<RefusalCase> cases = {
        {"missing os-release", [](ReleaseBed& b) { b.write(); std::filesystem::remove(b.os); }, invalidOs, false},
        {"empty os-release", [](ReleaseBed& b) { b.write(); b.dir.write("os-release", ""); }, invalidOs, false},
        {"os-release is a link",
         [](ReleaseBed& b) {
             // A link to a valid file is still refused, so os-release must be a regular file.
             b.write();
             std::filesystem::rename(b.os, b.dir.file("real"));
             std::filesystem::create_symlink(b.dir.file("real"), b.os);
         },
         invalidOs, false},
        {"os-release is a folder",
         [](ReleaseBed& b) {
             b.write();
             std::filesystem::remove(b.os);
             std::filesystem::create_directory(b.os);
         },
         invalidOs, false},
        {"missing os-release during an upgrade",
         [](ReleaseBed& b) {
             b.write();
             std::filesystem::remove(b.os);
             // During an upgrade the same refusal adds a warning about the repository location.
             b.app.command = cmd::Upgrade;
         },
         invalidOs + warning("You should maybe specify a repository location !"), false},
        {"missing lsb-release", [](ReleaseBed& b) { b.write(); std::filesystem::remove(b.lsb); }, invalidLsb, false},
        {"empty lsb-release", [](ReleaseBed& b) { b.write(); b.dir.write("lsb-release", ""); }, invalidLsb, false},
        {"lsb-release is a link",
         [](ReleaseBed& b) {
             b.write();
             std::filesystem::rename(b.lsb, b.dir.file("real-lsb"));
             std::filesystem::create_symlink(b.dir.file("real-lsb"), b.lsb);
         },
         invalidLsb, false},
        {"cached copy differs",
         [](ReleaseBed& b) {
             b.write();
             // The cached copy differs only in its VERSION line, which is enough for a mismatch.
             b.dir.write(".os-release", osReleaseText({{"VERSION", "1.3"}}));
         },
         baseMismatch, false},
        {"cached copy missing", [](ReleaseBed& b) { b.write(); std::filesystem::remove(b.cache); }, baseMismatch,
         false},
        {"not a Corvel::OS release", [](ReleaseBed& b) { b.write(osReleaseText({{"NAME", "Slackware"}})); },
         notCorvel, false},
        {"other source distro",
         [](ReleaseBed& b) { b.write(osReleaseText({{"SOURCE_DISTRO", "Devuan"}})); },
         distroMismatch("devuan") + trace(checkInstalled), false},
        {"source distro missing",
         [](ReleaseBed& b) { b.write(osReleaseText({{"SOURCE_DISTRO", std::nullopt}})); },
         distroMismatch("") + trace(checkInstalled), false},
        {"empty version", [](ReleaseBed& b) { b.write(osReleaseText({{"VERSION", ""}})); }, noVersion, false},
        {"no version line, only SOURCE_VERSION",
         [](ReleaseBed& b) { b.write(osReleaseText({{"VERSION", std::nullopt}})); }, noVersion, false},
        {"lsb-release of another version", [](ReleaseBed& b) { b.write(osReleaseText(), lsbText("1.3")); },
         lsbMismatch, false},
        {"lsb-release where the point of the version is another byte",
         [](ReleaseBed& b) { b.write(osReleaseText(), lsbText("104")); }, lsbMismatch, false},
        {"lsb-release without DISTRIB_RELEASE",
         [](ReleaseBed& b) { b.write(osReleaseText(), "DISTRIB_ID=Corvel\n"); }, lsbMismatch, false},
        {"DISTRIB_RELEASE not at the start of the line",
         [](ReleaseBed& b) { b.write(osReleaseText(), "X_DISTRIB_RELEASE=1.4\n"); }, lsbMismatch, false},
        {"missing architecture",
         [](ReleaseBed& b) { b.write(osReleaseText({{"ARCHITECTURE", std::nullopt}})); }, missingEntries, true},
        {"missing source release",
         [](ReleaseBed& b) { b.write(osReleaseText({{"SOURCE_RELEASE", ""}})); }, missingEntries, true},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseBed bed;
        c.prepare(bed);
        EXPECT_FALSE(bed.check());
        EXPECT_EQ(bed.output, c.expected);
        // releaseVersion stays empty unless the refusal comes after it is set, and sourceReleaseId
        // stays empty on every refusal.
        EXPECT_EQ(bed.app.releaseVersion.empty(), !c.versionSet);
        EXPECT_TRUE(bed.app.sourceReleaseId.empty());
    }
}

// The installed name is stored in arch before the architecture check refuses it.
TEST(ReleaseFiles, AnInvalidArchitectureIsRefusedByTheArchitectureCheck) {
    ReleaseBed bed;
    bed.write(osReleaseText({{"ARCHITECTURE", "sparc"}}));
    EXPECT_FALSE(bed.check());
    EXPECT_EQ(bed.app.arch, "sparc");
    EXPECT_NE(bed.output.find("Invalid architecture 'sparc'"), std::string::npos) << bed.output;
}

// An aarch64 installation is refused on the amd64 machine set up by ReleaseBed.
TEST(ReleaseFiles, AnArm64InstallationIsRefusedOnAnX86Machine) {
    ReleaseBed bed;
    bed.write(osReleaseText({{"ARCHITECTURE", "aarch64"}}));
    EXPECT_FALSE(bed.check());
    EXPECT_NE(bed.output.find("Cannot proceed with an Arm 64bit installation!"), std::string::npos) << bed.output;
}

// ---- checkReleaseFiles: accepted files ----------------------------------

TEST(ReleaseFiles, ValidFilesSetTheReleaseValuesSilently) {
    ReleaseBed bed;
    // A 32-bit value that accepted files must replace with the installed ARCHITECTURE.
    bed.app.arch = "i486";  // replaced by the installed architecture
    bed.write();
    EXPECT_TRUE(bed.check());
    EXPECT_EQ(bed.output, "");
    EXPECT_EQ(bed.app.releaseVersion, "1.4");
    EXPECT_EQ(bed.app.sourceRelease, "slackware64-15.0");
    // The id is the source release with its dots removed: "-15.0" becomes "-150".
    EXPECT_EQ(bed.app.sourceReleaseId, "slackware64-150");
    EXPECT_EQ(bed.app.sourceVersion, "15.0");
    EXPECT_EQ(bed.app.arch, "amd64");
}

struct AcceptCase {
    const char* name;
    std::string osText;
    std::string lsbContent;
    std::string version, sourceRelease, sourceReleaseId, sourceVersion, arch;
};

// Version characters such as "+" and brackets are matched literally; distro, version and
// architecture are lowercased while source release and version keep their case; the first line of
// a key wins; a value starts after the first "=", so "a=b.c" gives the id "a=bc".
TEST(ReleaseFiles, AcceptedVariantsAndTheValuesTheyGive) {
    const std::vector<AcceptCase> cases = {
        {"quoted DISTRIB_RELEASE", osReleaseText(), lsbText("\"1.4\""), "1.4", "slackware64-15.0",
         "slackware64-150", "15.0", "amd64"},
        {"unquoted DISTRIB_RELEASE", osReleaseText(), lsbText("1.4"), "1.4", "slackware64-15.0", "slackware64-150",
         "15.0", "amd64"},
        {"version with pattern characters",
         osReleaseText({{"VERSION", "1.4+r1"}}), lsbText("1.4+r1"), "1.4+r1", "slackware64-15.0",
         "slackware64-150", "15.0", "amd64"},
        {"version with brackets", osReleaseText({{"VERSION", "2.0(b)"}}), lsbText("2.0(b)"), "2.0(b)",
         "slackware64-15.0", "slackware64-150", "15.0", "amd64"},
        {"upper-case distro, version and architecture",
         osReleaseText({{"SOURCE_DISTRO", "SlackWare"}, {"VERSION", "1.4RC"}, {"ARCHITECTURE", "AMD64"}}),
         lsbText("1.4rc"), "1.4rc", "slackware64-15.0", "slackware64-150", "15.0", "amd64"},
        {"source release and version keep their case",
         osReleaseText({{"SOURCE_RELEASE", "Slackware64-15.0.1"}, {"SOURCE_VERSION", "15.0RC"}}), lsbText(),
         "1.4", "Slackware64-15.0.1", "Slackware64-1501", "15.0RC", "amd64"},
        {"the first line of a key wins", osReleaseText() + "VERSION=9.9\nSOURCE_RELEASE=other\n", lsbText(), "1.4",
         "slackware64-15.0", "slackware64-150", "15.0", "amd64"},
        {"the value runs from the first equals sign",
         osReleaseText({{"SOURCE_RELEASE", "a=b.c"}}), lsbText(), "1.4", "a=b.c", "a=bc", "15.0", "amd64"},
        {"32-bit installation on an x86-64 machine", osReleaseText({{"ARCHITECTURE", "i486"}}), lsbText(), "1.4",
         "slackware64-15.0", "slackware64-150", "15.0", "i486"},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseBed bed;
        bed.write(c.osText, c.lsbContent);
        EXPECT_TRUE(bed.check()) << bed.output;
        EXPECT_EQ(bed.output, "");
        EXPECT_EQ(bed.app.releaseVersion, c.version);
        EXPECT_EQ(bed.app.sourceRelease, c.sourceRelease);
        EXPECT_EQ(bed.app.sourceReleaseId, c.sourceReleaseId);
        EXPECT_EQ(bed.app.sourceVersion, c.sourceVersion);
        EXPECT_EQ(bed.app.arch, c.arch);
    }
}

// ---- checkReleaseFiles: the forced "os-release" branch -----------------

// Running-system files of another derivative, and a target root whose copy
// of the same paths belongs to this one.
struct ForcedBed : ReleaseBed {
    // targetOs and targetLsb place the running paths, which are absolute, beneath the target
    // folder.
    TempDir target;
    std::string targetOs, targetLsb;

    ForcedBed() : targetOs(target.path() + os), targetLsb(target.path() + lsb) {
        // The running files name another derivative, so only the forced branch can accept them.
        write(osReleaseText({{"SOURCE_DISTRO", "devuan"}}), lsbText());
        app.targetRoot = target.path();
        app.forceBits = force::OsRelease;
    }

    // substr(1) drops the leading "/" so the write lands under the target folder at targetOs;
    // version 1.5 shows which set of files was used.
    void writeTarget(const std::string& distro) {
        target.write(os.substr(1), osReleaseText({{"SOURCE_DISTRO", distro}, {"VERSION", "1.5"}}));
        target.write(lsb.substr(1), lsbText("1.5"));
    }
};

// The mismatch of the running file is still printed, followed by a warning naming the target, and
// the check then answers true.
TEST(ReleaseFiles, ForcedOsReleaseTakesTheTargetFilesOfThisDerivative) {
    ForcedBed bed;
    bed.writeTarget("slackware");
    EXPECT_TRUE(bed.check());
    EXPECT_EQ(bed.output,
              distroMismatch("devuan") + warning("Proceeding with target " + bed.target.path() + "\n"));
    // Both the version and the lsb-release that confirms it come from the
    // target: the running lsb-release says 1.4.
    EXPECT_EQ(bed.app.releaseVersion, "1.5");
}

TEST(ReleaseFiles, ForcedOsReleaseDuringAnUpgradeNeedsTheTargetFile) {
    ForcedBed bed;
    bed.writeTarget("slackware");
    bed.app.command = cmd::Upgrade;
    EXPECT_TRUE(bed.check()) << bed.output;
    EXPECT_EQ(bed.app.releaseVersion, "1.5");
}

struct ForcedRefusal {
    const char* name;
    std::function<void(ForcedBed&)> prepare;
};

// Whatever the missing condition, the output is the same as for an unforced mismatch and no
// version is set.
TEST(ReleaseFiles, TheForcedBranchRefusesWhenItsConditionsFail) {
    const std::vector<ForcedRefusal> cases = {
        {"no force bit", [](ForcedBed& b) { b.writeTarget("slackware"); b.app.forceBits = force::Cmd; }},
        {"no target root", [](ForcedBed& b) { b.writeTarget("slackware"); b.app.targetRoot = ""; }},
        {"target of another derivative", [](ForcedBed& b) { b.writeTarget("devuan"); }},
        {"target file missing", [](ForcedBed&) {}},
        {"target file missing during an upgrade", [](ForcedBed& b) { b.app.command = cmd::Upgrade; }},
    };
    for (const ForcedRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        ForcedBed bed;
        c.prepare(bed);
        EXPECT_FALSE(bed.check());
        EXPECT_EQ(bed.output, distroMismatch("devuan") + trace(checkInstalled));
        EXPECT_TRUE(bed.app.releaseVersion.empty());
    }
}

// ---- the uses of the check ----------------------------------------------

// A target root holding the three release files under /etc/tolvan.
struct TargetBed : ReleaseBed {
    // The three files sit under etc/tolvan/ in the folder that becomes the target root, all of
    // them valid.
    TargetBed() {
        const std::string conf = "etc/tolvan/";
        dir.write(conf + "os-release", osReleaseText());
        dir.write(conf + "lsb-release", lsbText());
        dir.write(conf + ".os-release", osReleaseText());
        app.targetRoot = dir.path();
    }
    std::string conf(const std::string& name) const { return dir.file("etc/tolvan/" + name); }
};

// checkTargetRelease reads the release files under the target root and compares them with the
// target's own cached copy.
TEST(ReleaseUses, TheTargetCheckComparesWithTheTargetCache) {
    TargetBed bed;
    EXPECT_TRUE(bed.app.checkTargetRelease());
    EXPECT_EQ(bed.app.releaseVersion, "1.4");

    TargetBed stale;
    // A separate bed whose cache alone is stale, with VERSION 1.3.
    stale.dir.write("etc/tolvan/.os-release", osReleaseText({{"VERSION", "1.3"}}));
    // Captured only around the failing check, so the text holds just its messages.
    FdCapture out(STDOUT_FILENO);
    EXPECT_FALSE(stale.app.checkTargetRelease());
    EXPECT_EQ(out.text(), baseMismatch);
}

// checkLocalRelease compares with distfiles/os-release under folderLocation instead of the cache:
// a corrupt cache still passes, and a distfiles copy with another version fails.
TEST(ReleaseUses, TheLocalCheckComparesWithTheLocationDistfiles) {
    TargetBed bed;
    bed.app.folderLocation = bed.dir.file("repo");
    bed.dir.write("repo/distfiles/os-release", osReleaseText());
    // The target's own cache plays no part here.
    bed.dir.write("etc/tolvan/.os-release", "stale\n");
    EXPECT_TRUE(bed.app.checkLocalRelease());

    bed.dir.write("repo/distfiles/os-release", osReleaseText({{"VERSION", "1.5"}}));
    FdCapture out(STDOUT_FILENO);
    EXPECT_FALSE(bed.app.checkLocalRelease());
    EXPECT_EQ(out.text(), baseMismatch);
}

// ---- loadReleaseIdentity ------------------------------------------------

// A configuration folder (configRoot) with valid release files and a
// package database. The architecture variables are restored afterwards.
class LoadIdentity : public testing::Test {
protected:
    // ARCH, MARCH and USRLIB are saved and unset because loading the identity sets them and the
    // process environment is shared by all tests; packages.db gets non-empty content so the
    // database check passes.
    void SetUp() override {
        for (const char* name : {"ARCH", "MARCH", "USRLIB"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        bed.app.configRoot = bed.dir.path();
        writeRelease(osReleaseText());
        bed.dir.write("etc/tolvan/packages.db", "SQLite format 3");
    }
    // Each variable is set back to its saved value, or unset if it had none.
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // Rewrites the three release files under configRoot, the cache identical to os-release.
    void writeRelease(const std::string& osText, const std::string& lsbContent = lsbText()) {
        bed.dir.write("etc/tolvan/os-release", osText);
        bed.dir.write("etc/tolvan/lsb-release", lsbContent);
        bed.dir.write("etc/tolvan/.os-release", osText);
    }
    std::string conf(const std::string& name) const { return bed.dir.file("etc/tolvan/" + name); }

    bool load() {
        FdCapture out(STDOUT_FILENO);
        const bool ok = bed.app.loadReleaseIdentity();
        output = out.text();
        return ok;
    }

    // The "<unset>" marker tells an unset variable apart from one set to an empty value.
    static std::string env(const char* name) {
        const char* value = std::getenv(name);
        return value ? value : "<unset>";
    }

    ReleaseBed bed;
    std::string output;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// sha256 selects checksum code 4.
TEST_F(LoadIdentity, ValidConfigurationLoadsTheIdentity) {
    EXPECT_TRUE(load());
    EXPECT_EQ(output, "");
    EXPECT_EQ(bed.app.releaseVersion, "1.4");
    EXPECT_EQ(bed.app.releaseBranch, "stable");
    EXPECT_EQ(bed.app.checksumType, "sha256");
    EXPECT_EQ(bed.app.checksumCode, 4);
}

// Values preset or left unset before loading stay as they were, so nothing is loaded when the
// release check fails.
TEST_F(LoadIdentity, FailingReleaseFilesStopBeforeAnyIdentityValue) {
    std::filesystem::remove(conf(".os-release"));
    bed.app.checksumType = "unset";
    EXPECT_FALSE(load());
    EXPECT_EQ(output, baseMismatch);
    EXPECT_EQ(bed.app.checksumType, "unset");
    EXPECT_TRUE(bed.app.releaseBranch.empty());
    EXPECT_EQ(env("ARCH"), "<unset>");
}

// sha512, sha384, sha256 and sha1 map to codes 6, 5, 4 and 1 in any case; md5, an empty value or
// no key fall back to sha256 and 4.
TEST_F(LoadIdentity, TheChecksumKeySelectsTheDigest) {
    const std::vector<std::tuple<std::optional<std::string>, std::string, int>> cases = {
        {"sha512", "sha512", 6}, {"sha384", "sha384", 5}, {"sha256", "sha256", 4}, {"sha1", "sha1", 1},
        {"SHA1", "sha1", 1},     {"md5", "sha256", 4},     {"", "sha256", 4},       {std::nullopt, "sha256", 4},
    };
    for (const auto& [value, type, code] : cases) {
        SCOPED_TRACE(value.value_or("<absent>"));
        writeRelease(osReleaseText({{"CHECKSUM", value}}));
        // Reset before every load so a value left by the previous case cannot satisfy the
        // expectation.
        bed.app.checksumType = "unset";
        bed.app.checksumCode = -1;
        EXPECT_TRUE(load()) << output;
        EXPECT_EQ(bed.app.checksumType, type);
        EXPECT_EQ(bed.app.checksumCode, code);
    }
}

// A 64-bit architecture under either spelling sets ARCH and MARCH, with USRLIB chosen by the
// distro name; i486 leaves ARCH and MARCH unset and USRLIB as it was.
TEST_F(LoadIdentity, ArchitectureVariablesFor64BitInstallations) {
    struct Case {
        const char* architecture;
        const char* distro;
        std::string arch, march, usrlib;
    };
    const std::vector<Case> cases = {
        {"amd64", "slackware", "x86_64", "x86-64", "/usr/lib64"},
        {"x86-64", "slackware", "x86_64", "x86-64", "/usr/lib64"},
        {"amd64", "openbsd", "x86_64", "x86-64", "/usr/local/lib"},
        {"i486", "slackware", "<unset>", "<unset>", "<unset>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.architecture) + " " + c.distro);
        for (const char* name : {"ARCH", "MARCH", "USRLIB"}) unsetenv(name);
        // USRLIB starts at "/old" so the 32-bit case can show the variable is left alone.
        setenv("USRLIB", "/old", 1);
        // distroName and SOURCE_DISTRO are kept equal so the derivative check passes for each
        // case.
        bed.app.distroName = c.distro;
        writeRelease(osReleaseText({{"ARCHITECTURE", c.architecture}, {"SOURCE_DISTRO", c.distro}}));
        EXPECT_TRUE(load()) << output;
        EXPECT_EQ(env("ARCH"), c.arch);
        EXPECT_EQ(env("MARCH"), c.march);
        EXPECT_EQ(env("USRLIB"), c.usrlib == "<unset>" ? "/old" : c.usrlib);
    }
}

// stable and current are accepted in any case and stored lowercased; other values are refused with
// the message above, and releaseBranch still holds the value, empty when absent.
TEST_F(LoadIdentity, TheSourceRepositoryMustBeStableOrCurrent) {
    const std::string refusal = error(
        "Invalid or missing source repository !\nRepository 'stable' or 'current' expected !\n" + checkInstalled +
        "\n");
    const std::vector<std::tuple<std::optional<std::string>, bool, std::string>> cases = {
        {"stable", true, "stable"},    {"current", true, "current"}, {"Current", true, "current"},
        {"testing", false, "testing"}, {"", false, ""},              {std::nullopt, false, ""},
    };
    for (const auto& [value, accepted, branch] : cases) {
        SCOPED_TRACE(value.value_or("<absent>"));
        writeRelease(osReleaseText({{"SOURCE_REPOSITORY", value}}));
        EXPECT_EQ(load(), accepted);
        EXPECT_EQ(output, accepted ? "" : refusal);
        EXPECT_EQ(bed.app.releaseBranch, branch);
    }
}

// A non-empty packages.db or a non-empty packages.db.xz is enough; an empty file does not count
// alone, and a link named packages.db is refused even when its target holds data.
TEST_F(LoadIdentity, APackageDatabaseMustBePresent) {
    struct Case {
        const char* name;
        std::optional<std::string> db, xz;
        bool dbIsLink;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"packages.db", "data", std::nullopt, false, true},
        {"packages.db.xz only", std::nullopt, "data", false, true},
        {"empty packages.db, packages.db.xz", "", "data", false, true},
        {"neither", std::nullopt, std::nullopt, false, false},
        {"empty packages.db alone", "", std::nullopt, false, false},
        {"empty packages.db.xz alone", std::nullopt, "", false, false},
        {"packages.db as a link", "data", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers of the previous case are removed; std::filesystem::remove just returns false
        // for a path that does not exist.
        std::filesystem::remove(conf("packages.db"));
        std::filesystem::remove(conf("packages.db.xz"));
        std::filesystem::remove(conf("real.db"));
        if (c.db && c.dbIsLink) {
            bed.dir.write("etc/tolvan/real.db", *c.db);
            std::filesystem::create_symlink(conf("real.db"), conf("packages.db"));
        } else if (c.db) {
            bed.dir.write("etc/tolvan/packages.db", *c.db);
        }
        if (c.xz) bed.dir.write("etc/tolvan/packages.db.xz", *c.xz);
        EXPECT_EQ(load(), c.accepted);
        EXPECT_EQ(output, c.accepted ? "" : error("No package database was found !"));
    }
}

// Comment lines and blank lines are skipped, a line with "=" gives the trimmed text before it, and
// loading replaces the previous content, so "stale" disappears.
TEST_F(LoadIdentity, TheFactoryBlacklistFillsTheBlacklist) {
    bed.app.blacklist = {"stale"};
    bed.dir.write("etc/tolvan/factory/blacklist", "# held back\nkernel-huge\nglibc = pinned\n\nfirefox\n");
    EXPECT_TRUE(load()) << output;
    EXPECT_EQ(bed.app.blacklist, (std::set<String>{"firefox", "glibc", "kernel-huge"}));

    // Without the file, loading empties the blacklist.
    std::filesystem::remove(conf("factory/blacklist"));
    EXPECT_TRUE(load());
    EXPECT_TRUE(bed.app.blacklist.empty());
}

// The failed database check comes before the blacklist is read, so the file's entry never arrives.
TEST_F(LoadIdentity, NoBlacklistIsLoadedWithoutAPackageDatabase) {
    std::filesystem::remove(conf("packages.db"));
    bed.dir.write("etc/tolvan/factory/blacklist", "kernel-huge\n");
    EXPECT_FALSE(load());
    EXPECT_TRUE(bed.app.blacklist.empty());
}

}  // namespace
}  // namespace corvel
