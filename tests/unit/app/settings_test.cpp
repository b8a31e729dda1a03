// The application object's set-up steps: start-up defaults, time zone,
// settings file, legacy folder migration, paths and commands, settings keys,
// tool lookup, architecture guards, upgrade hint and shutdown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/stdio-redirect.h"
#include "app/tolvan.h"
#include "core/i-environ.h"
#include "test-support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::InputFeed;
using test::EnvGuard;
using test::OutputCapture;
using test::TempDir;

// Standard output written while `body` runs.
std::string stdoutOf(const std::function<void()>& body) {
    // The capture is set up before body runs and read after it, so only what body prints is
    // returned. If the capture cannot be set up, body is not run at all and a marker text is
    // returned, so any expectation on the output then fails instead of passing on empty text.
    OutputCapture capture(1);
    if (!capture.ok()) return "<capture failed>";
    body();
    return capture.text();
}

// Changes the current folder for the lifetime of the object.
class CwdGuard {
public:
    // The old folder is read in the initializer, before the change, so the destructor can go back
    // to it even when a test stops early. Copying is deleted so two guards cannot both restore the
    // same folder.
    explicit CwdGuard(const std::string& folder) : _old(fs::current_path()) { fs::current_path(folder); }
    ~CwdGuard() { fs::current_path(_old); }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    // The folder that was current when the guard was built, restored by the destructor.
    fs::path _old;
};

// Replaces a process-wide text for the lifetime of the object.
class GlobalGuard {
public:
    // _old is copied before the new value is assigned, and _global is a reference, so the guarded
    // text must outlive the guard.
    GlobalGuard(String& global, const String& value) : _global(global), _old(global) { global = value; }
    ~GlobalGuard() { _global = _old; }
    GlobalGuard(const GlobalGuard&) = delete;
    GlobalGuard& operator=(const GlobalGuard&) = delete;

private:
    String& _global;
    String _old;
};

// Returns the permission bits, including the set-id and sticky bits. When stat fails it returns
// 07777 + 1, which is above any masked mode, so a missing file never equals an expected mode such
// as 0640.
mode_t modeOf(const std::string& path) {
    struct stat record {};
    if (::stat(path.c_str(), &record) != 0) return 07777 + 1;
    return record.st_mode & 07777;
}

// A small shell script with the given mode.
std::string writeTool(const TempDir& dir, const std::string& name, mode_t mode) {
    // chmod is applied after the write and is not affected by the umask, so the script ends with
    // exactly the given bits. For example, 0005 leaves only the read and execute bits for others.
    const std::string path = dir.write(name, "#!/bin/sh\nexit 0\n");
    chmod(path.c_str(), mode);
    return path;
}

// Each test gets three new temporary folders and a fresh Tolvan: sys acts as the system root,
// target as the target root and tools as a private PATH folder.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Colors are off so captured output can be compared as plain text. systemRoot points at
        // sys, so files the code reads or writes under the system, such as etc/timezone or
        // usr/bin/xz, are looked for inside the temporary folder.
        app.setColors(false);
        app.systemRoot = sys.path();
    }

    // What loadSettings needs to succeed: the script settings, the GnuPG
    // tool and every external tool in a private PATH folder.
    void prepareSettings() {
        // targetRoot is set before setupCommands because the commands and cache paths built there
        // include it. sources and the doinst script type are the keys whose absence makes
        // loadSettings fail. gpg2 is placed under sys because the default pgp tool path
        // /usr/bin/gpg2 is checked under the system root. The external tools go in the tools
        // folder with mode 0755 so that lookups through PATH find them.
        app.targetRoot = target.path();
        app.setupCommands();
        app.settings.set("sources", "/etc/tolvan/sources.lst");
        app.settings.set("Scripts/types/doinst", "install");
        sys.write("usr/bin/gpg2", "gpg");
        for (const char* tool : {"unzip", "bzip2", "tar", "gunzip", "zip", "rsync", "aria2c", "wget", "curl"})
            writeTool(tools, tool, 0755);
    }

    // The folders are declared before app, so app is destroyed first, while the folders it points
    // into still exist.
    TempDir sys;
    TempDir target;
    TempDir tools;
    Tolvan app;
};

// ---- Construction, configuration folder, patterns ----

TEST_F(SettingsTest, ConstructorLeavesNoDatabaseAndTheV2FormatTag) {
    // A new object has no database, no settings and no scripts; the format tag is set by the
    // constructor alone.
    EXPECT_EQ(app.database, nullptr);
    EXPECT_EQ(app.formatTag, "v2");
    EXPECT_TRUE(app.settings.empty());
    EXPECT_EQ(app.scripts.size(), 0);
}

// The cases show that configRoot wins over targetRoot when both are set, that an empty pair gives
// the plain /etc/tolvan/, and that doubled and trailing slashes collapse. For example,
// "/mnt//new/" gives "/mnt/new/etc/tolvan/".
TEST_F(SettingsTest, ConfPathUsesTheConfigurationRootElseTheTargetRoot) {
    struct Case {
        const char* target;
        const char* config;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"", "", "/etc/tolvan/"},
        {"/mnt/new", "", "/mnt/new/etc/tolvan/"},
        {"/mnt/new", "/srv/conf", "/srv/conf/etc/tolvan/"},
        {"", "/srv/conf/", "/srv/conf/etc/tolvan/"},
        {"/mnt//new/", "", "/mnt/new/etc/tolvan/"},
    };
    // The same object is reused across cases, so each case sets both roots to keep one case's
    // value from leaking into the next.
    for (const Case& c : cases) {
        app.targetRoot = c.target;
        app.configRoot = c.config;
        EXPECT_EQ(app.confPath(), c.expected) << c.target << " | " << c.config;
    }
}

// compile must run before any pattern is used; each case gives one text the pattern must find and
// one it must not.
TEST_F(SettingsTest, PatternsMatchWhatTheirRolesNeed) {
    app.patterns.compile();
    Patterns& p = app.patterns;
    struct Case {
        // A pointer to a Patterns member lets one table cover each pattern field and select it
        // with .* in the loop.
        Regexpr Patterns::*pattern;
        const char* matching;
        const char* notMatching;
    };
    const std::vector<Case> cases = {
        {&Patterns::trailingSlash, "/mnt/new/", "/mnt/new"},
        {&Patterns::leadingDigitColon, "1:2.3", "a1:2"},
        {&Patterns::leadingPlus, "+extra", "extra+"},
        {&Patterns::ownRepository, "CorvelOS", "corvelos-extra"},
        {&Patterns::xzSuffix, "a-1.tar.xz", "a-1.tarxxz"},
        {&Patterns::bzipSuffix, "a.tbz2", "a.bz2"},
        {&Patterns::lz4Suffix, "a.tar.lz4", "a.lz"},
        {&Patterns::gzipSuffix, "a.tgz", "a.tgz.sig"},
        {&Patterns::packageSuffix, "bash-5.2-x86_64.tkg", "bash.tkgz"},
        {&Patterns::listSuffix, "set.lst", "set.lst.bak"},
        {&Patterns::versionStart, "bash-5.2", "bash-devel"},
        {&Patterns::signatureSuffix, "a.tkg.sig", "a.sign"},
        {&Patterns::sourceSuffix, "bash-src", "bash-srcs"},
        {&Patterns::buildTag, "1.0nb2", "nb"},
        {&Patterns::threeLetterSuffix, "file.txt", "file.tx"},
        {&Patterns::letterOrDigit, "--a", "---"},
        {&Patterns::archiveSuffix, "a.tar.bz", "a.tkg"},
        {&Patterns::installableSuffix, "a.tkg", "a.tar.gz"},
        {&Patterns::groupSelector, "base/*", "a/b"},
        {&Patterns::serviceFunctions, "start() {", " start()"},
        {&Patterns::metadataKinds, "download", "meta2"},
        {&Patterns::networkUrl, "rsync://host/x", "file:///x"},
        {&Patterns::replicationStamp, "2024-03-05T07:09+0100", "2024-03-05T07:09"},
        {&Patterns::markupTag, "a <b> c", "a < b"},
        {&Patterns::attributeEnd, "x\"", "xyz"},
        {&Patterns::htmlLink, "<a href=\"pkg.tkg\">", "<a name=x>"},
        {&Patterns::wildcard, "ba%", "bash"},
        {&Patterns::versionOperator, "bash>=5", "bash-5"},
        {&Patterns::listKind, "all-installed", "all installed"},
        {&Patterns::hostName, "mirror.example.org:8080", ".example"},
        {&Patterns::mediaScheme, "cdrom", "cdrom:/"},
        {&Patterns::mediaUrl, "usb:/media", "http://x"},
        {&Patterns::prioritySelector, "base/required+", "base/required/x"},
        {&Patterns::statusSelector, "x/installed", "x/installed/"},
        {&Patterns::infoKind, "shlibs", "manifest2"},
        {&Patterns::coreLibraries, "glibc-solibs", "libgcc"},
        {&Patterns::kernelPackages, "kernel-huge", "kernel-headers"},
        {&Patterns::desktopTag, "desktop:xfce", "desktop:gnome"},
        {&Patterns::cacheRefresh, "gtk-update-icon-cache -f", "update-icon-cache"},
    };
    // Fixes the table at 39 entries so that a row dropped by accident makes the test fail instead
    // of quietly shrinking the coverage.
    ASSERT_EQ(cases.size(), 39u);
    for (const Case& c : cases) {
        const Regexpr& re = p.*c.pattern;
        EXPECT_TRUE(re.isCompiled()) << re.pattern();
        // search is expected to find a match anywhere in the text. For example, markupTag matches
        // "a <b> c" but not "a < b", where no closing bracket follows.
        EXPECT_TRUE(re.search(c.matching)) << re.pattern() << " on " << c.matching;
        EXPECT_FALSE(re.search(c.notMatching)) << re.pattern() << " on " << c.notMatching;
    }
    // The tab and line feed inside the link pattern are real characters.
    int from = 0;
    // The expected match ends at the opening quote of the value, so the pattern covers the tag
    // start and the whitespace before the value, but not the value itself.
    EXPECT_EQ(p.htmlLink.match("<a href=\t\"x\">", from), "<a href=\t\"");
}

// ---- Start-up defaults and time zone ----

TEST_F(SettingsTest, StartupDefaultsResetTheCommandLineStateAndFillTheRunValues) {
    // Every field is first given a value that differs from its default, so each expectation below
    // proves that applyStartupDefaults overwrote it. TZ is set to a zone that differs from the one
    // in the file, to show which of the two source the zone.
    sys.write("etc/timezone", "Europe/Berlin\n");
    EnvGuard tz("TZ", "Europe/Paris");
    GlobalGuard arch(archName, "armv7");
    app.verbosity = 4;
    app.quiet = 1;
    app.assumeYes = true;
    app.finalize = false;
    app.targetRoot = "/mnt/x";
    app.packageArgs.push_back("bash");
    app.maxRetrMirrors = 40;
    // A script item is added so the check that scripts ends up empty proves the list is cleared.
    app.scripts.append(new SequenceItem("x", "y"));

    app.applyStartupDefaults();

    EXPECT_EQ(app.verbosity, 1);
    EXPECT_EQ(app.quiet, 0);
    EXPECT_FALSE(app.assumeYes);
    EXPECT_TRUE(app.finalize);
    EXPECT_TRUE(app.randomMirrors);
    EXPECT_TRUE(app.targetRoot.empty());
    EXPECT_TRUE(app.packageArgs.empty());
    EXPECT_EQ(app.maxRetrMirrors, 12);
    EXPECT_EQ(app.minDaysChecksumRetr, 15);
    EXPECT_EQ(app.maxSyncMirrors, 8);
    EXPECT_EQ(app.pagerMaxLines, 20);
    EXPECT_EQ(app.scripts.size(), 0);
    EXPECT_EQ(app.language, "en_US");
    EXPECT_EQ(app.confirmYes, "Proceed (y/n) [y] ? ");
    EXPECT_EQ(app.confirmNo, "Proceed (n/y) [n] ? ");
    EXPECT_EQ(app.signatureTool, "GnuPG");
    EXPECT_EQ(app.signatureSuffix, ".asc");
    EXPECT_EQ(app.distroName, "slackware");
    EXPECT_EQ(app.sourceDistro, "slackware");
    EXPECT_EQ(app.initSystem, "openrc");
    EXPECT_EQ(app.mergeMode, "nomerge");
    // The zone comes from the timezone file under the system root, not from the TZ variable set
    // earlier.
    EXPECT_EQ(app.timeZone, "Europe/Berlin");
    // The process TZ is set to UTC whatever zone was read.
    EXPECT_STREQ(std::getenv("TZ"), "UTC");
    // Both architecture fields are taken from the process-wide archName text guarded above.
    EXPECT_EQ(app.machineArch, "armv7");
    EXPECT_EQ(app.arch, "armv7");
    // workingDir is the process's current folder at the time of the call.
    EXPECT_EQ(app.workingDir, fs::current_path().string());
    EXPECT_TRUE(app.patterns.groupSelector.isCompiled());
}

// The timezone file is written and TZ is cleared so that applyStartupDefaults reads the zone
// without prompting on each pass.
TEST_F(SettingsTest, ChecksumTypeFollowsArchitectureAndRelease) {
    sys.write("etc/timezone", "UTC");
    EnvGuard tz("TZ", nullptr);
    struct Case {
        const char* arch;
        const char* release;
        const char* type;
        int code;
    };
    // Only i486 with no release, or with a release up to 1.2, gets sha1. The pair "1.3" and "1.10"
    // both give sha256, so releases compare part by part as numbers: compared as text, "1.10"
    // would sort below "1.3".
    const std::vector<Case> cases = {
        {"", "", "sha256", 4},          {"amd64", "", "sha256", 4},     {"i486", "", "sha1", 1},
        {"i486", "1.2", "sha1", 1},     {"i486", "1.3", "sha256", 4},   {"i486", "1.10", "sha256", 4},
        {"armv7", "1.0", "sha256", 4},  {"amd64", "1.0", "sha256", 4},
    };
    // The expectations hold only if the arch and releaseVersion set before the call survive
    // applyStartupDefaults.
    for (const Case& c : cases) {
        app.arch = c.arch;
        app.releaseVersion = c.release;
        app.applyStartupDefaults();
        EXPECT_EQ(app.checksumType, c.type) << c.arch << " " << c.release;
        EXPECT_EQ(app.checksumCode, c.code) << c.arch << " " << c.release;
    }
}

TEST_F(SettingsTest, TimeZoneComesFromTheFileWithoutAPrompt) {
    // Blanks and the line feed around the zone are trimmed, giving "Asia/Tokyo".
    sys.write("etc/timezone", "  Asia/Tokyo \n");
    // An empty input feed means any prompt would read nothing; the empty output proves none was
    // shown.
    InputFeed input("");
    std::string out = stdoutOf([&] { EXPECT_EQ(app.readTimeZone(), "Asia/Tokyo"); });
    EXPECT_EQ(out, "");
}

TEST_F(SettingsTest, MissingTimeZoneIsAskedForAndWrittenOnlyOnYes) {
    struct Case {
        const char* input;
        const char* zone;
        bool written;
    };
    // An empty answer takes the default zone. The write question defaults to n, and an upper-case
    // Y also counts as yes. Empty input, where each read meets end of input, gives the default
    // zone and no file.
    const std::vector<Case> cases = {
        {"Europe/Paris\ny\n", "Europe/Paris", true},
        {"\n\n", "America/New_York", false},
        {"Europe/Oslo\nn\n", "Europe/Oslo", false},
        {"", "America/New_York", false},
        {"\nY\n", "America/New_York", true},
    };
    // The prompt text names /etc/timezone, while the file is written under the system root.
    const std::string file = sys.file("etc/timezone");
    fs::create_directories(sys.file("etc"));
    for (const Case& c : cases) {
        // The file is removed before each case, because a file written by an earlier case would be
        // read instead of prompting.
        fs::remove(file);
        InputFeed input(c.input);
        ASSERT_TRUE(input.ok());
        String zone;
        const std::string out = stdoutOf([&] { zone = app.readTimeZone(); });
        EXPECT_EQ(zone, c.zone) << c.input;
        EXPECT_NE(out.find("Please enter a timezone [America/New_York]: "), std::string::npos) << out;
        EXPECT_NE(out.find("Write timezone to /etc/timezone (n/y) [n] ? "), std::string::npos) << out;
        EXPECT_EQ(fs::exists(file), c.written) << c.input;
        if (!c.written) continue;
        // The written file holds the zone alone, with no trailing line feed.
        EXPECT_EQ(test::readAll(file), c.zone);
        // A newly written timezone file gets mode 0640.
        EXPECT_EQ(modeOf(file), 0640u);
    }
}

// With assumeYes, readTimeZone takes the default zone and writes it without reading input.
TEST_F(SettingsTest, AssumeYesTakesTheDefaultZoneAndWritesIt) {
    app.assumeYes = true;
    fs::create_directories(sys.file("etc"));
    InputFeed input("Europe/Paris\nn\n");
    stdoutOf([&] { EXPECT_EQ(app.readTimeZone(), "America/New_York"); });
    EXPECT_EQ(test::readAll(sys.file("etc/timezone")), "America/New_York");
    // The feed is left untouched, which shows no prompt consumed an answer.
    EXPECT_EQ(input.rest(), "Europe/Paris\nn\n");
}

// ---- Settings file ----

const char* const sampleSettings =
    "[settings]\n"
    "sources = /etc/tolvan/sources.lst\n"
    "[Pager]\n"
    "max-lines = 5\n"
    "[/Pager]\n"
    "[/settings]\n";

// A file counts only if it is a regular, non-empty file. A symbolic link is refused even when it
// points to a valid file, and so is a folder of that name.
TEST_F(SettingsTest, SettingsFileIsFoundOnlyAsANonEmptyRegularFile) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        bool found;
    };
    const std::vector<Case> cases = {
        {"regular file", [](const TempDir& d) { d.write("etc/tolvan/settings.cfg", sampleSettings); }, true},
        {"empty file", [](const TempDir& d) { d.write("etc/tolvan/settings.cfg", ""); }, false},
        {"missing", [](const TempDir& d) { fs::create_directories(d.file("etc/tolvan")); }, false},
        {"symbolic link",
         [](const TempDir& d) {
             d.write("real.cfg", sampleSettings);
             fs::create_directories(d.file("etc/tolvan"));
             fs::create_symlink(d.file("real.cfg"), d.file("etc/tolvan/settings.cfg"));
         },
         false},
        {"folder", [](const TempDir& d) { fs::create_directories(d.file("etc/tolvan/settings.cfg")); }, false},
    };
    // Each case uses a new root and a new Tolvan, so settings loaded by an earlier case cannot
    // satisfy a later one.
    for (const Case& c : cases) {
        TempDir root;
        c.prepare(root);
        Tolvan fresh;
        fresh.setColors(false);
        fresh.systemRoot = root.path();
        bool result = false;
        const std::string out = stdoutOf([&] { result = fresh.loadSettingsFile(); });
        EXPECT_EQ(result, c.found) << c.name;
        if (c.found) {
            // A section nested as [Pager] ... [/Pager] inside [settings] gives keys with the
            // "Pager/" prefix.
            EXPECT_EQ(fresh.settings.get("Pager/max-lines"), "5");
            EXPECT_EQ(fresh.settings.get("sources"), "/etc/tolvan/sources.lst");
            EXPECT_EQ(out, "");
        } else {
            // On failure the message is printed and nothing is loaded.
            EXPECT_EQ(out, "No package settings file was found !\n") << c.name;
            EXPECT_TRUE(fresh.settings.empty()) << c.name;
        }
    }
}

// The relative settings file is found through the current folder, so CwdGuard moves the process
// there for the whole test.
TEST_F(SettingsTest, RunFromVarLibTolvanUsesTheRelativeSettingsFile) {
    const std::string home = sys.file("var/lib/tolvan");
    sys.write("var/lib/tolvan/etc/tolvan/settings.cfg", sampleSettings);
    CwdGuard cwd(home);

    // workingDir is what marks the run as started from var/lib/tolvan.
    app.workingDir = home;
    stdoutOf([&] { EXPECT_TRUE(app.loadSettingsFile()); });
    EXPECT_EQ(app.settings.get("Pager/max-lines"), "5");

    // The current folder is still var/lib/tolvan here, yet this object fails because its
    // workingDir is elsewhere. So the relative file is used only when workingDir says so, not
    // merely because it can be reached.
    Tolvan elsewhere;
    elsewhere.setColors(false);
    elsewhere.systemRoot = sys.path();
    elsewhere.workingDir = sys.path();
    const std::string out = stdoutOf([&] { EXPECT_FALSE(elsewhere.loadSettingsFile()); });
    EXPECT_EQ(out, "No package settings file was found !\n");
}

TEST_F(SettingsTest, SystemSettingsFileWinsOverTheRelativeOne) {
    // Both files hold a bare key outside any section, which the loader accepts.
    sys.write("etc/tolvan/settings.cfg", "sources = system\n");
    sys.write("var/lib/tolvan/etc/tolvan/settings.cfg", "sources = relative\n");
    CwdGuard cwd(sys.file("var/lib/tolvan"));
    app.workingDir = sys.file("var/lib/tolvan");
    stdoutOf([&] { EXPECT_TRUE(app.loadSettingsFile()); });
    // With both files present, the one under the system root's etc/tolvan is read.
    EXPECT_EQ(app.settings.get("sources"), "system");
}

// ---- Legacy configuration folder ----

class LegacyConfigTest : public SettingsTest {
protected:
    // The migration works on the target root, so targetRoot is set and its etc folder is created
    // first.
    void SetUp() override {
        SettingsTest::SetUp();
        app.targetRoot = target.path();
        fs::create_directories(target.file("etc"));
    }
    // The legacy folder, etc/packager under the target.
    std::string legacy() const { return target.file("etc/packager"); }
    // The current folder, etc/tolvan under the target.
    std::string current() const { return target.file("etc/tolvan"); }
};

// When both folders exist and the legacy one still holds packages.db, only a warning is printed
// and nothing is moved or linked.
TEST_F(LegacyConfigTest, BothFoldersWithALegacyDatabaseOnlyWarn) {
    target.write("etc/packager/packages.db", "db");
    target.write("etc/tolvan/settings.cfg", "x");
    bool result = false;
    const std::string out = stdoutOf([&] { result = app.migrateLegacyConfig(); });
    EXPECT_TRUE(result);
    EXPECT_EQ(out, "You may wish to remove the now obsolete /etc/packager !\n\n");
    // symlink_status is used so that a link to a folder would not pass as a real folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(legacy())));
    EXPECT_TRUE(fs::exists(legacy() + "/packages.db"));
    EXPECT_TRUE(fs::exists(current() + "/settings.cfg"));
}

TEST_F(LegacyConfigTest, BothFoldersWithoutALegacyDatabaseSayNothing) {
    fs::create_directories(legacy());
    fs::create_directories(current());
    const std::string out = stdoutOf([&] { EXPECT_TRUE(app.migrateLegacyConfig()); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(legacy())));
}

// The stray file at etc/tolvan is replaced by the renamed legacy folder, and its database comes
// along with it.
TEST_F(LegacyConfigTest, LegacyFolderWithDatabaseIsRenamedAndLinked) {
    target.write("etc/packager/packages.db", "db");
    target.write("etc/tolvan", "a stray file");
    const std::string out = stdoutOf([&] { EXPECT_TRUE(app.migrateLegacyConfig()); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(current())));
    EXPECT_EQ(test::readAll(current() + "/packages.db"), "db");
    ASSERT_TRUE(fs::is_symlink(legacy()));
    // The link text is the absolute /etc/tolvan, without the target prefix.
    EXPECT_EQ(fs::read_symlink(legacy()), "/etc/tolvan");
}

// Without packages.db the legacy folder is not moved, and no current folder is created.
TEST_F(LegacyConfigTest, LegacyFolderWithoutDatabaseIsLeftAlone) {
    target.write("etc/packager/sources.lst", "x");
    const std::string out = stdoutOf([&] { EXPECT_TRUE(app.migrateLegacyConfig()); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(legacy())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(current())));
}

// A lone current folder gets the legacy name as a link to it.
TEST_F(LegacyConfigTest, NewFolderAloneGetsTheCompatibilityLinkOnce) {
    fs::create_directories(current());
    EXPECT_TRUE(app.migrateLegacyConfig());
    ASSERT_TRUE(fs::is_symlink(legacy()));
    EXPECT_EQ(fs::read_symlink(legacy()), "/etc/tolvan");
    // A second run finds the link and changes nothing.
    const std::string out = stdoutOf([&] { EXPECT_TRUE(app.migrateLegacyConfig()); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(fs::is_symlink(legacy()));
}

// With neither folder present, the migration still reports success and creates nothing.
TEST_F(LegacyConfigTest, NoFolderAtAllChangesNothing) {
    const std::string out = stdoutOf([&] { EXPECT_TRUE(app.migrateLegacyConfig()); });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(legacy())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(current())));
}

// ---- Paths, commands and folders ----

TEST_F(SettingsTest, CommandsWithoutTargetRootHaveNoRootVariable) {
    // Without a target root the commands carry no ROOT variable. Each command ends in a space so
    // that arguments can be appended directly.
    app.setupCommands();
    EXPECT_EQ(app.installCommand, "/sbin/installpkg --terse ");
    EXPECT_EQ(app.installCommand2, "/sbin/installpkg --terse ");
    EXPECT_EQ(app.removeCommand, "/sbin/removepkg ");
    EXPECT_EQ(app.reinstallCommand, "/sbin/upgradepkg --reinstall ");
    EXPECT_EQ(app.packagesCache, "/var/cache/tolvan/packages/");
    EXPECT_EQ(app.keyringFolder, "/etc/tolvan/keyring/.gnupg");
    EXPECT_EQ(app.installScript, "/install/doinst.sh");
    EXPECT_EQ(app.patchesFolder, "patches/packages");
}

TEST_F(SettingsTest, TargetRootPrefixesPathsAndReachesThePackageToolsAsOneWord) {
    app.targetRoot = "/mnt/new";
    app.setupCommands();
    // The root reaches the package tools through a ROOT= prefix quoted as one shell word.
    EXPECT_EQ(app.installCommand, "ROOT='/mnt/new' /sbin/installpkg --terse ");
    EXPECT_EQ(app.installCommand2, app.installCommand);
    EXPECT_EQ(app.removeCommand, "ROOT='/mnt/new' /sbin/removepkg ");
    EXPECT_EQ(app.reinstallCommand, "ROOT='/mnt/new' /sbin/upgradepkg --reinstall ");

    const std::vector<std::pair<const String*, const char*>> paths = {
        {&app.packagesCache, "/mnt/new/var/cache/tolvan/packages/"},
        {&app.htmlCache, "/mnt/new/var/cache/tolvan/html/"},
        {&app.newsCache, "/mnt/new/var/cache/tolvan/news/"},
        {&app.portsCache, "/mnt/new/var/cache/tolvan/ports/"},
        {&app.updatesCache, "/mnt/new/var/cache/tolvan/updates/"},
        {&app.upgradesCache, "/mnt/new/var/cache/tolvan/upgrades/"},
        {&app.archivesCache, "/mnt/new/var/cache/tolvan/archives/"},
        {&app.checksumsCache, "/mnt/new/var/cache/tolvan/checksums/"},
        {&app.syncingCache, "/mnt/new/var/cache/tolvan/syncing/"},
        {&app.bundleFolder, "/mnt/new/var/lib/bundlerun/"},
        {&app.keyringFolder, "/mnt/new/etc/tolvan/keyring/.gnupg"},
        {&app.installScript, "/mnt/new/install/doinst.sh"},
        {&app.packageRecords, "/mnt/new/var/lib/packages/"},
        {&app.packageLogs, "/mnt/new/var/log/packages/"},
        {&app.buildCache, "/mnt/new/var/cache/slackbuilds/"},
        {&app.buildRecords, "/mnt/new/var/lib/slackbuilds/"},
        {&app.buildPackages, "/mnt/new/var/lib/slackbuilds/packages/"},
    };
    // Every cache, record and log path is the target root followed by the same absolute path used
    // without a root.
    for (const auto& [member, expected] : paths) EXPECT_EQ(*member, expected);

    // A root with blanks and quotes stays one literal shell word.
    app.targetRoot = "/mnt/it's new";
    app.setupCommands();
    // Each single quote becomes '\'' (close the quote, add an escaped quote, reopen), so
    // "/mnt/it's new" stays one word with its blank.
    EXPECT_EQ(app.installCommand, "ROOT='/mnt/it'\\''s new' /sbin/installpkg --terse ");
}

TEST_F(SettingsTest, ServiceCommandsFollowTheInitManager) {
    struct Case {
        // Missing or empty init-manager settings, and sysvinit, all give the rc.d scripts, with
        // plain enable and disable words.
        const char* manager;  // nullptr: no key
        const char* enable;
        const char* disable;
        const char* start;
        const char* stop;
    };
    const std::vector<Case> cases = {
        {"cvlctl", "/sbin/cvlctl enable %service", "/sbin/cvlctl disable %service", "/sbin/cvlctl start %service",
         "/sbin/cvlctl stop %service"},
        {"openrc", "/sbin/rc-update add %service", "/sbin/rc-update delete %service",
         "/sbin/rc-service %service start", "/sbin/rc-service %service stop"},
        {"sysvinit", "enable", "disable", "/etc/rc.d/rc.%service start", "/etc/rc.d/rc.%service stop"},
        {"", "enable", "disable", "/etc/rc.d/rc.%service start", "/etc/rc.d/rc.%service stop"},
        {nullptr, "enable", "disable", "/etc/rc.d/rc.%service start", "/etc/rc.d/rc.%service stop"},
    };
    for (const Case& c : cases) {
        Tolvan fresh;
        // A fresh object per case, so the init-manager key of one case is absent in the next.
        if (c.manager) fresh.settings.set("init-manager", c.manager);
        fresh.setupCommands();
        const char* name = c.manager ? c.manager : "(none)";
        EXPECT_EQ(fresh.serviceEnable, c.enable) << name;
        EXPECT_EQ(fresh.serviceDisable, c.disable) << name;
        EXPECT_EQ(fresh.serviceStart, c.start) << name;
        EXPECT_EQ(fresh.serviceStop, c.stop) << name;
    }

    Tolvan openrc;
    openrc.settings.set("init-manager", "openrc");
    openrc.setupCommands();
    // %service is a placeholder that callers replace with the service name.
    EXPECT_EQ(openrc.serviceStart.replaced("%service", "sshd"), "/sbin/rc-service sshd start");
}

TEST_F(SettingsTest, SetupPathsCreatesTheFoldersWithTheirModesAndOwners) {
    // Changing owners needs root, so the test stops at once when not run as root.
    ASSERT_EQ(geteuid(), 0u) << "the unit tests run as root";
    app.targetRoot = target.path();
    // setupPaths needs xz under the system root, so it is written first.
    sys.write("usr/bin/xz", "xz");
    bool result = false;
    const std::string out = stdoutOf([&] { result = app.setupPaths(); });
    EXPECT_TRUE(result) << out;
    EXPECT_EQ(out, "");

    struct Case {
        std::string path;
        mode_t mode;
        uid_t owner;
    };
    const std::string t = target.path();
    const std::string s = sys.path();
    // The first four folders are under the system root, the rest under the target. Folders that
    // hold sync data and the keyring are 0700, while the keyring alone is owned by uid 0.
    const std::vector<Case> cases = {
        {s + "/var/lib/tolvan", 0700, serviceUid},
        {s + "/etc/tolvan/syncing", 0700, serviceUid},
        {s + "/var/cache/tolvan", 0755, serviceUid},
        {s + "/var/cache/tolvan/packages", 0755, serviceUid},
        {t + "/var/cache/tolvan/packages", 0755, serviceUid},
        {t + "/var/cache/tolvan/html", 0755, serviceUid},
        {t + "/var/cache/tolvan/news", 0755, serviceUid},
        {t + "/var/cache/tolvan/updates", 0755, serviceUid},
        {t + "/var/cache/tolvan/upgrades", 0755, serviceUid},
        {t + "/var/lib/bundlerun", 0755, serviceUid},
        {t + "/var/cache/tolvan/ports", 0755, serviceUid},
        {t + "/var/cache/tolvan/archives", 0755, serviceUid},
        {t + "/var/lib/packages", 0755, serviceUid},
        {t + "/var/cache/tolvan/checksums", 0755, serviceUid},
        {t + "/var/cache/tolvan/syncing", 0700, serviceUid},
        {t + "/var/cache/slackbuilds", 0755, serviceUid},
        {t + "/var/lib/slackbuilds", 0755, serviceUid},
        {t + "/var/lib/slackbuilds/packages", 0755, serviceUid},
        {t + "/etc/tolvan/keyring/.gnupg", 0700, 0},
    };
    for (const Case& c : cases) {
        struct stat record {};
        ASSERT_EQ(::stat(c.path.c_str(), &record), 0) << c.path;
        EXPECT_TRUE(S_ISDIR(record.st_mode)) << c.path;
        EXPECT_EQ(record.st_mode & 07777, c.mode) << c.path;
        EXPECT_EQ(record.st_uid, c.owner) << c.path;
        // The group is checked only for folders given to the service user.
        if (c.owner == serviceUid) {
            EXPECT_EQ(record.st_gid, serviceGid) << c.path;
        }
    }
}

TEST_F(SettingsTest, SetupPathsNeedsTheXzTool) {
    app.targetRoot = target.path();
    struct Case {
        const char* xz;  // nullptr: none
        bool ok;
    };
    // xz counts in bin or in usr/bin under the system root. Each case uses an empty new root, so
    // the case with no xz sees none.
    for (const Case& c : std::vector<Case>{{nullptr, false}, {"bin/xz", true}, {"usr/bin/xz", true}}) {
        TempDir root;
        app.systemRoot = root.path();
        if (c.xz) root.write(c.xz, "xz");
        bool result = false;
        const std::string out = stdoutOf([&] { result = app.setupPaths(); });
        EXPECT_EQ(result, c.ok) << (c.xz ? c.xz : "none");
        EXPECT_EQ(out, c.ok ? "" : "Please install the 'xz' compression tool !\n");
    }
}

// The shell flags are checked under the target root and chroot under the system root. A fresh
// target has no shells.
TEST_F(SettingsTest, PresenceFlagsLookAtTheTargetShellsAndTheSystemChroot) {
    app.targetRoot = target.path();
    sys.write("bin/xz", "xz");
    stdoutOf([&] { ASSERT_TRUE(app.setupPaths()); });
    EXPECT_FALSE(app.chrootPresent);
    EXPECT_FALSE(app.shPresent);
    EXPECT_FALSE(app.bashPresent);
    EXPECT_FALSE(app.ashPresent);

    sys.write("bin/chroot", "c");
    target.write("bin/bash", "b");
    // sh is a relative link to bash, and the link counts as sh being present.
    fs::create_symlink("bash", target.file("bin/sh"));
    stdoutOf([&] { ASSERT_TRUE(app.setupPaths()); });
    EXPECT_TRUE(app.chrootPresent);
    EXPECT_TRUE(app.shPresent);
    EXPECT_TRUE(app.bashPresent);
    EXPECT_FALSE(app.ashPresent);
}

TEST_F(SettingsTest, LoaderPathFollowsTheMachineAndFallsBackToTheLongName) {
    struct Case {
        const char* machine;
        const char* present;  // file created under the target, or nullptr
        const char* loader;
        bool found;
    };
    // On x86_64 an existing lib64/ld-linux.so.2 is preferred; otherwise the path falls back to the
    // long name even when it is missing, with loaderPresent false. On armv7l only the lib folder
    // counts, so a file in lib64 is not found.
    const std::vector<Case> cases = {
        {"x86_64", "lib64/ld-linux.so.2", "/lib64/ld-linux.so.2", true},
        {"x86_64", "lib64/ld-linux-x86-64.so.2", "/lib64/ld-linux-x86-64.so.2", true},
        {"x86_64", nullptr, "/lib64/ld-linux-x86-64.so.2", false},
        {"aarch64", nullptr, "/lib64/ld-linux-aarch64.so.2", false},
        {"i686", "lib/ld-linux.so.2", "/lib/ld-linux.so.2", true},
        {"armv7l", "lib/ld-linux-armv7l.so.2", "/lib/ld-linux-armv7l.so.2", true},
        {"armv7l", "lib64/ld-linux.so.2", "/lib/ld-linux-armv7l.so.2", false},
    };
    sys.write("bin/xz", "xz");
    for (const Case& c : cases) {
        TempDir root;
        // The machine name is a process-wide text, guarded per case so each case sets its own.
        GlobalGuard machine(machineName, c.machine);
        if (c.present) root.write(c.present, "ld");
        app.targetRoot = root.path();
        // The result is not checked here; xz was written above so that setupPaths gets as far as
        // the loader.
        stdoutOf([&] { app.setupPaths(); });
        EXPECT_EQ(app.loaderPath, root.path() + c.loader) << c.machine;
        EXPECT_EQ(app.loaderPresent, c.found) << c.machine << " " << (c.present ? c.present : "-");
    }
}

// ---- Settings keys ----

class LoadSettingsTest : public SettingsTest {
protected:
    // Every test in this group starts from the minimum that loadSettings accepts.
    void SetUp() override {
        SettingsTest::SetUp();
        prepareSettings();
    }

    // PATH holds only the tools folder for the duration of the call, so tool lookups see the fake
    // scripts. EnvGuard restores the old PATH afterwards.
    bool load(std::string* out = nullptr) {
        EnvGuard path("PATH", tools.path().c_str());
        bool result = false;
        const std::string text = stdoutOf([&] { result = app.loadSettings(); });
        if (out) *out = text;
        return result;
    }
};

// With only the required keys present, loadSettings keeps the start-up numbers and fills the other
// fields with their defaults.
TEST_F(LoadSettingsTest, DefaultsWhenOnlyTheRequiredKeysExist) {
    std::string out;
    EXPECT_TRUE(load(&out)) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(app.minDaysChecksumRetr, 15);
    EXPECT_EQ(app.maxRetrMirrors, 12);
    EXPECT_EQ(app.maxSyncMirrors, 8);
    EXPECT_EQ(app.pagerMaxLines, 20);
    EXPECT_TRUE(app.pagerEnabled);
    EXPECT_FALSE(app.debugScript);
    EXPECT_FALSE(app.useAria2c);
    EXPECT_EQ(app.pagerHtml, "lynx");
    EXPECT_EQ(app.pagerText, "less -R");
    EXPECT_EQ(app.shell, "/bin/sh");
    EXPECT_EQ(app.pgpTool, "/usr/bin/gpg2");
    EXPECT_TRUE(app.excludeRcFiles.empty());
    EXPECT_TRUE(app.distfiles.empty());
    EXPECT_TRUE(app.locations.empty());
    EXPECT_EQ(app.scriptTypes.size(), 1u);
    EXPECT_EQ(app.scriptTypes.get("doinst"), "install");
}

TEST_F(LoadSettingsTest, NumbersAreBoundedOrFallBack) {
    struct Case {
        const char* key;
        const char* value;
        int Tolvan::*member;
        int expected;
    };
    // min-days is clamped to 7..30 and empty gives 15. Out-of-range numbers clamp rather than
    // wrap: 4294967296 gives 30, not the 7 a wrap to zero would give. For the mirror counts, a
    // value below 3, or one that is not a number, falls back to the default (12 or 8) instead of
    // clamping. Pager lines below 10 clamp to 10.
    const std::vector<Case> cases = {
        {"min-days-checksum-retr", "3", &Tolvan::minDaysChecksumRetr, 7},
        {"min-days-checksum-retr", "45", &Tolvan::minDaysChecksumRetr, 30},
        {"min-days-checksum-retr", "7", &Tolvan::minDaysChecksumRetr, 7},
        {"min-days-checksum-retr", "30", &Tolvan::minDaysChecksumRetr, 30},
        {"min-days-checksum-retr", "21", &Tolvan::minDaysChecksumRetr, 21},
        {"min-days-checksum-retr", "", &Tolvan::minDaysChecksumRetr, 15},
        {"min-days-checksum-retr", "-5", &Tolvan::minDaysChecksumRetr, 7},
        {"min-days-checksum-retr", "99999999999", &Tolvan::minDaysChecksumRetr, 30},
        {"min-days-checksum-retr", "4294967296", &Tolvan::minDaysChecksumRetr, 30},
        {"max-retr-mirrors", "2", &Tolvan::maxRetrMirrors, 12},
        {"max-retr-mirrors", "3", &Tolvan::maxRetrMirrors, 3},
        {"max-retr-mirrors", "25", &Tolvan::maxRetrMirrors, 25},
        {"max-retr-mirrors", "many", &Tolvan::maxRetrMirrors, 12},
        {"max-sync-mirrors", "2", &Tolvan::maxSyncMirrors, 8},
        {"max-sync-mirrors", "3", &Tolvan::maxSyncMirrors, 3},
        {"max-sync-mirrors", "16", &Tolvan::maxSyncMirrors, 16},
        {"Pager/max-lines", "5", &Tolvan::pagerMaxLines, 10},
        {"Pager/max-lines", "10", &Tolvan::pagerMaxLines, 10},
        {"Pager/max-lines", "50", &Tolvan::pagerMaxLines, 50},
        {"Pager/max-lines", "", &Tolvan::pagerMaxLines, 20},
    };
    for (const Case& c : cases) {
        // settings.set replaces any earlier value for the key.
        app.settings.set(c.key, c.value);
        std::string out;
        EXPECT_TRUE(load(&out)) << c.key << "=" << c.value;
        EXPECT_EQ(app.*c.member, c.expected) << c.key << "=" << c.value;
        // The key is erased after each case, so the next case starts from the defaults.
        app.settings.erase(String(c.key));
    }
}

TEST_F(LoadSettingsTest, BooleansFollowTheTextToBooleanRule) {
    struct Case {
        const char* key;
        const char* value;  // nullptr: key absent
        bool Tolvan::*member;
        bool expected;
    };
    // Words such as yes, Oui, 1, on, true, enabled and active give true, while maybe, 0, no and
    // off give false. Pager/enabled is true when the key is absent or empty, but a word it does
    // not know, such as maybe, turns it off.
    const std::vector<Case> cases = {
        {"enable-debug-script", "yes", &Tolvan::debugScript, true},
        {"enable-debug-script", "Oui", &Tolvan::debugScript, true},
        {"enable-debug-script", "maybe", &Tolvan::debugScript, false},
        {"use-main-mirror-https", "1", &Tolvan::mainMirrorHttps, true},
        {"use-main-mirror-https", "0", &Tolvan::mainMirrorHttps, false},
        {"use-aria2c-downloader", "on", &Tolvan::useAria2c, true},
        {"use-random-http-agent", "true", &Tolvan::randomHttpAgent, true},
        {"use-tolvan-http-agent", "enabled", &Tolvan::ownHttpAgent, true},
        {"use-build-attribute", "active", &Tolvan::buildAttribute, true},
        {"use-build-attribute", nullptr, &Tolvan::buildAttribute, false},
        {"Pager/enabled", "no", &Tolvan::pagerEnabled, false},
        {"Pager/enabled", "off", &Tolvan::pagerEnabled, false},
        {"Pager/enabled", "", &Tolvan::pagerEnabled, true},
        {"Pager/enabled", nullptr, &Tolvan::pagerEnabled, true},
        {"Pager/enabled", "maybe", &Tolvan::pagerEnabled, false},
    };
    for (const Case& c : cases) {
        // The field is first set to the opposite of the expected value, so each pass proves that
        // loadSettings wrote it, even when the key is absent.
        app.*c.member = !c.expected;
        if (c.value) app.settings.set(c.key, c.value);
        std::string out;
        EXPECT_TRUE(load(&out)) << c.key << " " << out;
        EXPECT_EQ(app.*c.member, c.expected) << c.key << "=" << (c.value ? c.value : "(absent)");
        app.settings.erase(String(c.key));
    }
}

TEST_F(LoadSettingsTest, ListsSplitAtCommasAndSemicolons) {
    // Commas and semicolons both split, blanks around items are trimmed and empty items are
    // dropped. For example, "sshd, cups;;bluetooth" gives sshd, cups and bluetooth.
    app.settings.set("exclude-rcfiles", "sshd, cups;;bluetooth");
    app.settings.set("exclude-rcfiles-chrooted", "udev");
    app.settings.set("soft-failures", "mkfontdir;,fontconfig");
    app.settings.set("distfiles", "http://a/x;/srv/b");
    app.settings.set("locations", "cdrom,usb;cdrom");
    ASSERT_TRUE(load());
    EXPECT_EQ(app.excludeRcFiles.join("|"), "sshd|cups|bluetooth");
    EXPECT_EQ(app.excludeRcFilesChrooted.join("|"), "udev");
    EXPECT_EQ(app.softFailures.join("|"), "mkfontdir|fontconfig");
    EXPECT_EQ(app.distfiles.join("|"), "http://a/x|/srv/b");
    // locations is a set, so the repeated cdrom appears once.
    EXPECT_EQ(app.locations, (std::set<String>{"cdrom", "usb"}));
}

// folderLocation goes first, then networkLocation, then the configured distfiles.
TEST_F(LoadSettingsTest, GivenLocationsGoToTheFrontOfDistfilesFolderFirst) {
    app.settings.set("distfiles", "http://mirror/x");
    app.folderLocation = "/srv/repo";
    ASSERT_TRUE(load());
    EXPECT_EQ(app.distfiles.front(), "/srv/repo");
    EXPECT_EQ(app.distfiles.join("|"), "/srv/repo|http://mirror/x");

    app.networkLocation = "http://www.example.org/repo";
    // The second load does not repeat /srv/repo, so distfiles is rebuilt on each load rather than
    // added to.
    ASSERT_TRUE(load());
    EXPECT_EQ(app.distfiles.join("|"), "/srv/repo|http://www.example.org/repo|http://mirror/x");
}

TEST_F(LoadSettingsTest, ScriptTypesAreTheEntriesBelowScriptsTypes) {
    app.settings.set("Scripts/types/post", "post-install");
    // Only keys under the exact "Scripts/types/" prefix count, so "Scripts/typesx/other" and
    // "Scripts/shell" are not script types.
    app.settings.set("Scripts/typesx/other", "no");
    app.settings.set("Scripts/shell", "/bin/sh");
    ASSERT_TRUE(load());
    EXPECT_EQ(app.scriptTypes.size(), 2u);
    EXPECT_EQ(app.scriptTypes.get("post"), "post-install");
    EXPECT_FALSE(app.scriptTypes.contains("other"));

    app.settings.erase(String("Scripts/types/post"));
    app.settings.erase(String("Scripts/types/doinst"));
    std::string out;
    EXPECT_FALSE(load(&out));
    // With no script types left, loading fails with its own message.
    EXPECT_EQ(out, "Missing entries for script types !\n\n");
}

// Both required keys are missing, and only the sources message is printed, so sources is checked
// first and ends the step.
TEST_F(LoadSettingsTest, MissingSourcesEntryFailsFirst) {
    app.settings.erase(String("sources"));
    app.settings.erase(String("Scripts/types/doinst"));
    std::string out;
    EXPECT_FALSE(load(&out));
    EXPECT_EQ(out, "Missing sources entry in settings\n");
}

TEST_F(LoadSettingsTest, ScriptShellMustExistElseTheDefaultShell) {
    struct Case {
        const char* value;
        bool create;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"/bin/bash", true, "/bin/bash"},
        {"/bin/zsh", false, "/bin/sh"},
        {"", false, "/bin/sh"},
    };
    for (const Case& c : cases) {
        // The leading slash is dropped to create the shell under the system root. Files are not
        // removed between cases, so bash stays present later.
        if (c.create) sys.write(std::string(c.value).substr(1), "shell");
        app.settings.set("Scripts/shell", c.value);
        ASSERT_TRUE(load()) << c.value;
        EXPECT_EQ(app.shell, c.expected) << c.value;
    }
}

// The tool path is checked under the system root. Each case uses a new root, so the gpg2 from
// prepareSettings is absent unless the case creates it.
TEST_F(LoadSettingsTest, GnuPGToolMustNameAnExistingFile) {
    struct Case {
        const char* value;  // nullptr: key absent
        const char* create;
        bool ok;
        const char* tool;
    };
    const std::vector<Case> cases = {
        {nullptr, "usr/bin/gpg2", true, "/usr/bin/gpg2"},
        {"/usr/bin/gpg", "usr/bin/gpg", true, "/usr/bin/gpg"},
        {"/usr/bin/gpg", nullptr, false, "/usr/bin/gpg"},
        {nullptr, nullptr, false, "/usr/bin/gpg2"},
    };
    for (const Case& c : cases) {
        TempDir root;
        app.systemRoot = root.path();
        if (c.create) root.write(c.create, "gpg");
        if (c.value)
            app.settings.set("security/pgp-tool", c.value);
        else
            app.settings.erase(String("security/pgp-tool"));
        std::string out;
        EXPECT_EQ(load(&out), c.ok) << (c.value ? c.value : "(default)");
        // pgpTool is stored even when the file is missing and loading fails.
        EXPECT_EQ(app.pgpTool, c.tool);
        EXPECT_EQ(out, c.ok ? "" : "No valid path to the GnuPG executable !\n");
    }
}

TEST_F(LoadSettingsTest, ChrootHelperIsMadeExecutableOrRequiredByForceChroot) {
    struct Case {
        const char* content;  // nullptr: no helper
        bool forceChroot;
        bool ok;
    };
    // An empty helper counts as missing: it fails with the Chroot force bit and passes without it,
    // like no helper at all.
    const std::vector<Case> cases = {
        {"#!/bin/sh\n", false, true}, {"#!/bin/sh\n", true, true}, {nullptr, false, true},
        {nullptr, true, false},       {"", true, false},           {"", false, true},
    };
    const std::string helper = sys.file("sbin/d-chroot-exec.sh");
    for (const Case& c : cases) {
        fs::remove(helper);
        if (c.content) {
            sys.write("sbin/d-chroot-exec.sh", c.content);
            // The helper starts at 0600 so that the later check can see loadSettings change its
            // mode.
            chmod(helper.c_str(), 0600);
        }
        // The force bits are set per case so that the Chroot bit from one case does not carry into
        // the next.
        app.forceBits = c.forceChroot ? force::Chroot : 0;
        std::string out;
        EXPECT_EQ(load(&out), c.ok) << (c.content ? "helper" : "none") << " " << c.forceChroot;
        if (!c.ok) {
            EXPECT_EQ(out, "No such script -- /sbin/d-chroot-exec.sh !\n");
        }
        // Only a non-empty helper is made executable.
        if (c.content && *c.content) {
            EXPECT_EQ(modeOf(helper), 0755u);
        }
    }
}

TEST_F(LoadSettingsTest, ToolsAreLookedUpInOrderAndStored) {
    ASSERT_TRUE(load());
    const std::vector<std::pair<const String*, const char*>> found = {
        {&app.unzipTool, "unzip"}, {&app.bzip2Tool, "bzip2"},   {&app.tarTool, "tar"},
        {&app.gunzipTool, "gunzip"}, {&app.zipTool, "zip"},     {&app.rsyncTool, "rsync"},
        {&app.wgetTool, "wget"},   {&app.curlTool, "curl"},
    };
    // Each stored tool is the full path found in the PATH folder, not the bare name.
    for (const auto& [member, name] : found) EXPECT_EQ(*member, tools.file(name)) << name;
    // aria2c is looked up only when use-aria2c-downloader is on.
    EXPECT_TRUE(app.aria2cTool.empty()) << "aria2c is looked up only when enabled";

    app.settings.set("use-aria2c-downloader", "yes");
    ASSERT_TRUE(load());
    EXPECT_EQ(app.aria2cTool, tools.file("aria2c"));
}

TEST_F(LoadSettingsTest, FirstMissingToolEndsTheStep) {
    struct Case {
        const char* missing;
        bool aria2c;
    };
    // Each case removes one tool, expects loading to fail and name that tool, then puts the tool
    // back so that the next case lacks only its own.
    const std::vector<Case> cases = {
        {"unzip", false}, {"tar", false}, {"rsync", false}, {"aria2c", true}, {"wget", false}, {"curl", false},
    };
    for (const Case& c : cases) {
        fs::remove(tools.file(c.missing));
        app.settings.set("use-aria2c-downloader", c.aria2c ? "yes" : "no");
        std::string out;
        EXPECT_FALSE(load(&out)) << c.missing;
        EXPECT_EQ(out, std::string("No such executable -- ") + c.missing + " !\n");
        writeTool(tools, c.missing, 0755);
    }
    // Without the aria2c setting a missing aria2c does not matter.
    fs::remove(tools.file("aria2c"));
    app.settings.set("use-aria2c-downloader", "no");
    EXPECT_TRUE(load());
}

// ---- requireTool ----

TEST_F(SettingsTest, RequireToolAcceptsOnlyReadableExecutables) {
    // A file is accepted when it is readable and executable. For example, 0005 and 0500 pass,
    // while 0644, which has no execute bit, and 0111, which has no read bit, fail.
    struct Case {
        const char* name;
        mode_t mode;  // 0: no file at all
        bool ok;
    };
    const std::vector<Case> cases = {
        {"tolvan-fake-good", 0755, true},
        {"tolvan-fake-owner-only", 0500, true},
        {"tolvan-fake-other-only", 0005, true},
        {"tolvan-fake-not-executable", 0644, false},
        {"tolvan-fake-not-readable", 0111, false},
        {"tolvan-fake-missing", 0, false},
    };
    EnvGuard path("PATH", tools.path().c_str());
    for (const Case& c : cases) {
        if (c.mode) writeTool(tools, c.name, c.mode);
        // On failure the output text must stay as it was.
        String found = "unchanged";
        bool result = false;
        const std::string out = stdoutOf([&] { result = app.requireTool(c.name, found); });
        EXPECT_EQ(result, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(found, tools.file(c.name));
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(found, "unchanged") << c.name;
            EXPECT_EQ(out, std::string("No such executable -- ") + c.name + " !\n");
        }
    }
}

// With PATH unset, the fixed folders under the system root are searched, sbin among them.
TEST_F(SettingsTest, RequireToolSearchesTheFixedFoldersAfterPath) {
    EnvGuard path("PATH", nullptr);
    const std::string fixed = sys.file("sbin/tolvan-fake-fixed");
    sys.write("sbin/tolvan-fake-fixed", "#!/bin/sh\n");
    chmod(fixed.c_str(), 0755);
    String found;
    EXPECT_TRUE(app.requireTool("tolvan-fake-fixed", found));
    EXPECT_EQ(found, fixed);

    // A symbolic link to an executable file counts as the file.
    fs::create_directories(sys.file("usr/bin"));
    fs::create_symlink(fixed, sys.file("usr/bin/tolvan-fake-link"));
    EXPECT_TRUE(app.requireTool("tolvan-fake-link", found));
    // The path returned is the link's own path, not the file it points to.
    EXPECT_EQ(found, sys.file("usr/bin/tolvan-fake-link"));
}

// ---- Architecture guard ----

TEST_F(SettingsTest, ArchitectureGuardComparesInstalledAndRunning) {
    struct Case {
        const char* installed;
        const char* running;
        bool ok;
        const char* message;
    };
    const char* intel32 =
        "Cannot proceed with an Intel 32bit installation !\nMust be within an Intel 32-bit or 64-bit environment!\n";
    const char* x64 = "Cannot proceed with a 64bit installation!\nCurrently not running within a 64-bit environment!\n";
    const char* arm64 =
        "Cannot proceed with an Arm 64bit installation!\nCurrently not running within an Arm 64-bit environment!\n";
    // The 64-bit x86 names amd64, x86_64 and x86-64 are interchangeable, and each needs a 64-bit
    // x86 system to be running. aarch64 needs aarch64 running. An installed 32-bit Intel system
    // fails on armv7 and on an empty running name.
    const std::vector<Case> cases = {
        {"amd64", "amd64", true, ""},
        {"x86_64", "amd64", true, ""},
        {"x86-64", "x86_64", true, ""},
        {"i486", "i486", true, ""},
        {"i686", "amd64", true, ""},
        {"i386", "i586", true, ""},
        {"x86_32", "armv7", true, ""},
        {"aarch64", "aarch64", true, ""},
        {"i486", "armv7", false, intel32},
        {"i586", "", false, intel32},
        {"amd64", "i486", false, x64},
        {"x86_64", "armv8", false, x64},
        {"aarch64", "amd64", false, arm64},
        {"aarch64", "armv8", false, arm64},
    };
    for (const Case& c : cases) {
        app.arch = c.installed;
        app.machineArch = c.running;
        // result starts at the opposite of the expected value, so the check proves
        // checkArchitecture set it.
        bool result = !c.ok;
        const std::string out = stdoutOf([&] { result = app.checkArchitecture(); });
        EXPECT_EQ(result, c.ok) << c.installed << " on " << c.running;
        EXPECT_EQ(out, c.message) << c.installed << " on " << c.running;
    }
}

TEST_F(SettingsTest, UnknownInstalledArchitectureIsRefused) {
    // Names must match exactly: a trailing blank, a prefix, an embedded line feed, an empty name
    // and i786 are all refused.
    for (const char* installed : {"sparc", "", "i786", "amd64 ", "xamd64", "amd64\nx"}) {
        app.arch = installed;
        app.machineArch = "amd64";
        bool result = true;
        const std::string out = stdoutOf([&] { result = app.checkArchitecture(); });
        EXPECT_FALSE(result) << installed;
        // The refused value appears in the message exactly as given, line feed included.
        EXPECT_EQ(out, std::string("Invalid architecture '") + installed +
                           "' !\nArchitecture 'i486', 'amd64', or 'aarch64' expected !\n"
                           "Check your installed /etc/tolvan/os-release !\n\n")
            << installed;
    }
}

// ---- Upgrade hint ----

TEST_F(SettingsTest, MajorUpgradeHintOnlyForConsoleRunsAcrossMajorVersions) {
    struct Case {
        const char* invoked;
        const char* target;
        const char* upgrade;
        const char* release;
        bool hint;
    };
    // The hint needs the plain "tolvan" name, no target root and a greater major version. Majors
    // compare as numbers: "10.1" over "1.0" gives the hint, and "2" with no minor part counts as
    // major 2. "1.10" from "1.9" gives no hint because the major is the same, and an empty upgrade
    // version gives none either.
    const std::vector<Case> cases = {
        {"tolvan", "", "2.0", "1.5", true},
        {"tolvan", "", "10.1", "1.0", true},
        {"tolvan", "", "2", "1.5", true},
        {"tolvan", "", "1.6", "1.5", false},
        {"tolvan", "", "1.10", "1.9", false},
        {"tolvan", "/mnt/new", "2.0", "1.5", false},
        {"tolvan-x64.run", "", "2.0", "1.5", false},
        {"tolvan", "", "", "1.5", false},
    };
    for (const Case& c : cases) {
        app.invokedName = c.invoked;
        app.targetRoot = c.target;
        app.upgradeVersion = c.upgrade;
        app.releaseVersion = c.release;
        // result starts at the opposite of the expected value, so the check proves
        // checkMajorUpgrade set it.
        bool result = !c.hint;
        const std::string out = stdoutOf([&] { result = app.checkMajorUpgrade(); });
        EXPECT_EQ(result, c.hint) << c.invoked << " " << c.upgrade << " from " << c.release;
        EXPECT_EQ(out, c.hint ? "Upgrade safely by invoking tolvan-x64.run in console mode !\n"
                                "Use the command 'tolvan-x64.run -- --upgrade ...' !\n"
                              : "");
    }
}

// ---- Shutdown ----

TEST_F(SettingsTest, ShutdownWaitsOnlyWithTheExitDelay) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        bool delay;
        uint32_t force;
        double minSeconds;
        double maxSeconds;
    };
    // Without exitDelay, shutdown returns at once. With it, the Sexpr or Csv force bit gives about
    // one second, and no force bit gives about three. The upper bounds leave room for scheduling
    // delays.
    const std::vector<Case> cases = {
        {false, 0, 0.0, 0.5},
        {true, force::Sexpr, 0.9, 2.0},
        {true, force::Csv, 0.9, 2.0},
        {true, 0, 2.9, 4.5},
    };
    for (const Case& c : cases) {
        app.exitDelay = c.delay;
        app.forceBits = c.force;
        const auto start = Clock::now();
        app.shutdown();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_GE(seconds, c.minSeconds) << c.delay << " " << c.force;
        EXPECT_LT(seconds, c.maxSeconds) << c.delay << " " << c.force;
        // shutdown leaves no database behind, whether it waited or not.
        EXPECT_EQ(app.database, nullptr);
    }
}

TEST_F(SettingsTest, ShutdownFlushesPendingOutput) {
    OutputCapture capture(1);
    ASSERT_TRUE(capture.ok());
    // The text has no line feed, so it waits in the stdio buffer.
    std::fputs("pending", stdout);
    app.shutdown();
    // The text reaches the capture only if shutdown flushes standard output before the capture is
    // read.
    EXPECT_EQ(capture.text(false), "pending");
}

}  // namespace
}  // namespace corvel
