// The set-up steps that fill the application object: the start-up defaults,
// the settings file, the legacy configuration folder, the paths, tool
// commands and cache folders of the target installation, the settings keys
// and external tools, the architecture guards and the last step of a run.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/tolvan.h"
#include "core/i-environ.h"
#include "core/i-infile.h"
#include "core/i-shell.h"
#include "db/sqlite.h"

namespace corvel {

namespace {

// Offered at the time-zone prompt and used when the answer is blank.
constexpr const char* defaultTimeZone = "America/New_York";
// Checked under systemRoot in loadSettings; it must exist only when force::Chroot is set.
constexpr const char* chrootScript = "/sbin/d-chroot-exec.sh";
// Keys "Scripts/types/<name>" map each script type name to its value; e.g. "Scripts/types/perl"
// gives "perl".
constexpr const char* scriptTypesPrefix = "Scripts/types/";

// A regular file (not a link) with some content.
bool isNonEmptyFile(const String& path) {
    FileStat status;
    return status.isFile(path) && status.size() > 0;
}

bool isFolder(const String& path) {
    FileStat status;
    return status.isDir(path);
}

bool pathExists(const String& path) {
    FileStat status;
    return status.exists(path);
}

// A path that leads, through any links, to a regular file.
bool leadsToFile(const String& path) {
    // Unlike isNonEmptyFile, stat follows links, and an empty file is accepted; an empty path
    // always fails.
    struct stat record {};
    return !path.empty() && ::stat(path.c_str(), &record) == 0 && S_ISREG(record.st_mode);
}

String systemError() {
    // Callers take this right after the failing call, before any printing can change errno.
    return String(std::strerror(errno));
}

// The value of a settings key with surrounding blanks removed.
String settingText(const StringMap& settings, const String& key) {
    String value = settings.get(key);
    value.trim(true);
    return value;
}

// A settings list: the value split at runs of "," and ";", each entry
// trimmed, empty entries dropped.
StringList settingList(const StringMap& settings, const String& key) {
    // Example: " a, ;b ;;c," splits into " a", " ", "b ", "c". After trimming, the blank piece is
    // dropped, leaving "a", "b", "c".
    static const Regexpr separators("[,;]+");
    StringList pieces;
    StringList entries;
    const String value = settings.get(key);
    if (value.empty()) return entries;
    pieces.split(value, separators, SkipEmpty);
    for (String& piece : pieces) {
        piece.trim(true);
        if (!piece.empty()) entries.push_back(piece);
    }
    return entries;
}

// A decimal settings value; `fallback` when the key is absent or empty.
// Kept wide so that a huge number still meets the bounds the right way.
long long settingNumber(const StringMap& settings, const String& key, long long fallback) {
    const String value = settingText(settings, key);
    if (value.empty()) return fallback;
    return value.toLong(nullptr, 10);
}

// The fixed folders of the executable search, each under `root`.
String executableFolders(const String& root) {
    // Each folder of the fixed list is prefixed with the root: root "/mnt" turns "/bin:/usr/bin"
    // into "/mnt/bin:/mnt/usr/bin". With an empty root the list is returned unchanged.
    if (root.empty()) return fixedExecutableFolders;
    StringList folders;
    folders.split(fixedExecutableFolders, ':', SkipEmpty);
    for (String& folder : folders) folder.prepend(root);
    return folders.join(":");
}

// Architecture names, compared without regard to the case of ASCII letters
// (plain comparisons: this check runs at every start).
String asciiLower(const String& text) {
    String lower = text;
    // The cast to unsigned char keeps bytes above 127 valid input for tolower.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// i386, i486, i586 or i686.
bool isIntel32(const String& name) {
    const String lower = asciiLower(name);
    // "I686" passes after lower-casing; "i786", "i86" and "i6860" fail on the digit or the length.
    return lower.length() == 4 && lower[0] == 'i' && lower[1] >= '3' && lower[1] <= '6' && lower.endsWith("86");
}

bool isIntel64(const String& name) {
    const String lower = asciiLower(name);
    return lower == "x86_64" || lower == "x86-64" || lower == "amd64";
}

bool isKnownArchitecture(const String& name) {
    const String lower = asciiLower(name);
    return isIntel32(lower) || isIntel64(lower) || lower == "x86_32" || lower == "x86-32" || lower == "aarch64";
}

// The part of a version before its first ".".
String majorVersion(const String& version) {
    // "15.0.1" gives "15"; a version without a dot is returned whole.
    const int dot = version.find('.');
    return dot < 0 ? version : version.mid(0, dot);
}

}  // namespace

void Tolvan::applyStartupDefaults() {
    // Every run starts from these values; later set-up steps overwrite them from the command line
    // and the settings file.
    command = givenCommand = givenForce = 0;
    forceBits = excludeBits = traceBits = matchMode = 0;
    verbosity = 1;
    quiet = 0;
    assumeYes = autoYes = exitDelay = false;
    finalize = randomMirrors = true;
    originGiven = crossUpgrade = databasesOpen = false;
    invokedName.clear();
    targetRoot.clear();
    configRoot.clear();
    networkLocation.clear();
    folderLocation.clear();
    cloneSource.clear();
    upgradeVersion.clear();
    upgradeArch.clear();
    upgradeExtra.clear();
    upgradeKind.clear();
    infoKind.clear();
    packageArgs.clear();

    minDaysChecksumRetr = 15;
    maxRetrMirrors = 12;
    maxSyncMirrors = 8;
    pagerMaxLines = 20;

    language = "en_US";
    confirmYes = "Proceed (y/n) [y] ? ";
    confirmNo = "Proceed (n/y) [n] ? ";
    signatureTool = "GnuPG";
    signatureSuffix = ".asc";
    // Release versions compare as versions, so that 1.10 comes after 1.2.
    if (arch == "amd64" || strverscmp(releaseVersion.c_str(), "1.2") > 0) {
        checksumType = "sha256";
        checksumCode = 4;
    } else if (arch == "i486") {
        checksumType = "sha1";
        checksumCode = 1;
    } else {
        checksumType = "sha256";
        checksumCode = 4;
    }
    distroName = "slackware";
    patterns.compile();
    initSystem = "openrc";
    mergeMode = "nomerge";
    // The time zone is read, and possibly asked for, before TZ is forced to UTC, so the user's
    // zone is kept in timeZone while the process itself works in UTC.
    timeZone = readTimeZone();
    setenv("TZ", "UTC", 1);
    sourceDistro = distroName;
    machineArch = archName;
    arch = archName;

    char folder[256] = {};
    // getcwd gets 255 of the 256 bytes, keeping room for the terminator; a longer path or any
    // other failure leaves workingDir empty.
    workingDir = getcwd(folder, 255) ? String(folder) : String();
    scripts.clear();
}

String Tolvan::readTimeZone() {
    const String file = systemRoot + "/etc/timezone";
    // The file's trimmed content is used when present. Otherwise the user is asked, a blank answer
    // gives the default zone, and writing the file is offered; a failed write is only reported.
    String zone = InputFile::readFile(file);
    zone.trim(true);
    if (!zone.empty()) return zone;

    String answer;
    confirm("Please enter a timezone [America/New_York]: ", answer, defaultTimeZone);
    answer.trim(true);
    zone = answer.empty() ? String(defaultTimeZone) : answer;

    String reply;
    if (confirm("Write timezone to /etc/timezone (n/y) [n] ? ", reply)) {
        if (!OutputFile::writeFile(file, zone, 0640)) printError("Cannot write %s !", file);
    }
    return zone;
}

bool Tolvan::loadSettingsFile() {
    String path = systemRoot + SettingsFile;
    // The relative "./etc/tolvan/settings.cfg" is tried only when the program runs from
    // systemRoot's "/var/lib/tolvan" folder and the main settings file is missing or empty.
    if (!isNonEmptyFile(path) && workingDir == systemRoot + "/var/lib/tolvan") path = "./etc/tolvan/settings.cfg";
    if (!isNonEmptyFile(path) || !settings.read(path)) {
        printError("No package settings file was found !");
        return false;
    }
    return true;
}

bool Tolvan::migrateLegacyConfig() {
    const String legacy = targetRoot + "/etc/packager";
    const String current = targetRoot + "/etc/tolvan";
    FileStat status;
    // The legacy folder counts as holding data only if it contains packages.db.
    const bool legacyIsFolder = status.isDir(legacy);
    const bool legacyHasDatabase = legacyIsFolder && status.isFile(legacy + "/packages.db");

    // When both folders exist, nothing is moved; the user is warned only if the legacy folder
    // still holds a database.
    if (legacyIsFolder && isFolder(current)) {
        if (legacyHasDatabase) printWarning("You may wish to remove the now obsolete /etc/packager !\n");
    } else if (legacyHasDatabase) {
        // Clears a file or link standing at the new path so the rename can take its place; a
        // failure here shows up as a rename error.
        unlink(current.c_str());
        if (rename(legacy.c_str(), current.c_str()) != 0) {
            const String error = systemError();
            printError("Cannot rename packager to tolvan !\n");
            printError("rename: %s", error);
            return false;
        }
    }

    if (isFolder(current) && !pathExists(legacy)) {
        // The link holds the absolute text "/etc/tolvan". A failure other than an existing entry
        // is reported, but the step still returns true.
        if (symlink("/etc/tolvan", legacy.c_str()) != 0 && errno != EEXIST) {
            const String error = systemError();
            printError("Cannot symlink packager to tolvan !\n");
            printError("symlink: %s", error);
        }
    }
    return true;
}

void Tolvan::setupCommands() {
    const String& target = targetRoot;
    // Every cache path ends in "/", so later code appends file names directly.
    packagesCache = target + "/var/cache/tolvan/packages/";
    htmlCache = target + "/var/cache/tolvan/html/";
    newsCache = target + "/var/cache/tolvan/news/";
    portsCache = target + "/var/cache/tolvan/ports/";
    updatesCache = target + "/var/cache/tolvan/updates/";
    upgradesCache = target + "/var/cache/tolvan/upgrades/";
    archivesCache = target + "/var/cache/tolvan/archives/";
    checksumsCache = target + "/var/cache/tolvan/checksums/";
    syncingCache = target + "/var/cache/tolvan/syncing/";
    bundleFolder = target + "/var/lib/bundlerun/";
    keyringFolder = target + "/etc/tolvan/keyring/.gnupg";
    installScript = target + "/install/doinst.sh";
    packageRecords = target + "/var/lib/packages/";
    packageLogs = target + "/var/log/packages/";
    buildCache = target + "/var/cache/slackbuilds/";
    buildRecords = target + "/var/lib/slackbuilds/";
    buildPackages = target + "/var/lib/slackbuilds/packages/";
    patchesFolder = "patches/packages";

    // The target root reaches the package tools as one literal shell word.
    const String rootVariable = target.empty() ? String() : String("ROOT=" + shellQuote(target) + " ");
    removeCommand = rootVariable + "/sbin/removepkg ";
    reinstallCommand = rootVariable + "/sbin/upgradepkg --reinstall ";
    installCommand = rootVariable + "/sbin/installpkg --terse ";
    installCommand2 = installCommand;

    // "%service" in each command is the place for a service name. An unknown or absent manager
    // selects the rc.d scripts.
    const String manager = settingText(settings, "init-manager");
    if (manager == "cvlctl") {
        serviceEnable = "/sbin/cvlctl enable %service";
        serviceDisable = "/sbin/cvlctl disable %service";
        serviceStart = "/sbin/cvlctl start %service";
        serviceStop = "/sbin/cvlctl stop %service";
    } else if (manager == "openrc") {
        serviceEnable = "/sbin/rc-update add %service";
        serviceDisable = "/sbin/rc-update delete %service";
        serviceStart = "/sbin/rc-service %service start";
        serviceStop = "/sbin/rc-service %service stop";
    } else {
        serviceEnable = "enable";
        serviceDisable = "disable";
        serviceStart = "/etc/rc.d/rc.%service start";
        serviceStop = "/etc/rc.d/rc.%service stop";
    }
}

bool Tolvan::setupPaths() {
    // The cache and record members set there must exist before the folders below are made from
    // them.
    setupCommands();
    const String& target = targetRoot;

    // A folder that cannot be made is reported by makeFolders; the command
    // that needs it fails later.
    makeFolders(*this, systemRoot + "/var/lib/tolvan/", 0700, true);
    makeFolders(*this, systemRoot + "/etc/tolvan/syncing/", 0700, true);
    makeFolders(*this, systemRoot + "/var/cache/tolvan/", 0755, true);
    makeFolders(*this, systemRoot + "/var/cache/tolvan/packages/", 0755, true);
    for (const String* folder : {&packagesCache, &htmlCache, &newsCache, &updatesCache, &upgradesCache,
                                 &bundleFolder, &portsCache, &archivesCache, &packageRecords})
        makeFolders(*this, *folder, 0755, true);
    makeFolders(*this, checksumsCache, 0755, true);
    makeFolders(*this, syncingCache, 0700, true);
    for (const String* folder : {&buildCache, &buildRecords, &buildPackages}) makeFolders(*this, *folder, 0755, true);
    // Mode 0700 limits the keyring folder to its owner.
    makeFolders(*this, keyringFolder, 0700, false);

    // Example: on "x86_64", "/lib64/ld-linux.so.2" is tried first, then
    // "/lib64/ld-linux-x86-64.so.2".
    const bool wide = machineName == "x86_64" || machineName == "aarch64";
    const String libFolder = target + (wide ? "/lib64/" : "/lib/");
    loaderPath = libFolder + "ld-linux.so.2";
    if (!pathExists(loaderPath)) loaderPath = libFolder + "ld-linux-" + machineName.replaced("_", "-") + ".so.2";
    loaderPresent = pathExists(loaderPath);

    chrootPresent = pathExists(systemRoot + "/bin/chroot");

    // A missing xz is the only failure here; it returns before the target's shell flags are set.
    if (!pathExists(systemRoot + "/bin/xz") && !pathExists(systemRoot + "/usr/bin/xz")) {
        printWarning("Please install the 'xz' compression tool !");
        return false;
    }

    shPresent = pathExists(target + "/bin/sh");
    bashPresent = pathExists(target + "/bin/bash");
    ashPresent = pathExists(target + "/bin/ash");
    return true;
}

bool Tolvan::loadSettings() {
    if (!checkScriptSettings(true)) return false;

    scriptTypes.clear();
    const String prefix = scriptTypesPrefix;
    for (const auto& [key, value] : settings) {
        // A key that equals the bare prefix is skipped, so no type gets an empty name.
        if (key.startsWith(prefix.c_str()) && key.length() > prefix.length())
            scriptTypes.set(key.mid(prefix.length()), value);
    }
    if (scriptTypes.empty()) {
        printWarning("Missing entries for script types !\n");
        return false;
    }

    excludeRcFiles = settingList(settings, "exclude-rcfiles");
    excludeRcFilesChrooted = settingList(settings, "exclude-rcfiles-chrooted");
    softFailures = settingList(settings, "soft-failures");
    distfiles = settingList(settings, "distfiles");
    for (const String& location : settingList(settings, "locations")) locations.insert(location);

    const long long retrMirrors = settingNumber(settings, "max-retr-mirrors", 12);
    // Out-of-range mirror counts fall back to their defaults (2 gives 12), while the checksum age
    // is clamped to 7..30 (40 gives 30) and the pager length is raised to at least 10.
    maxRetrMirrors = retrMirrors < 3 || retrMirrors > INT_MAX ? 12 : static_cast<int>(retrMirrors);
    const long long syncMirrors = settingNumber(settings, "max-sync-mirrors", 8);
    maxSyncMirrors = syncMirrors < 3 || syncMirrors > INT_MAX ? 8 : static_cast<int>(syncMirrors);
    const long long minDays = settingNumber(settings, "min-days-checksum-retr", 15);
    minDaysChecksumRetr = static_cast<int>(minDays < 7 ? 7 : minDays > 30 ? 30 : minDays);
    const long long maxLines = settingNumber(settings, "Pager/max-lines", 20);
    pagerMaxLines = maxLines < 10 ? 10 : maxLines > INT_MAX ? INT_MAX : static_cast<int>(maxLines);

    debugScript = settings.getBool("enable-debug-script", false);
    mainMirrorHttps = settings.getBool("use-main-mirror-https", false);
    useAria2c = settings.getBool("use-aria2c-downloader", false);
    randomHttpAgent = settings.getBool("use-random-http-agent", false);
    ownHttpAgent = settings.getBool("use-tolvan-http-agent", false);
    buildAttribute = settings.getBool("use-build-attribute", false);
    pagerEnabled = settings.getBool("Pager/enabled", true);

    const String html = settingText(settings, "Pager/html");
    pagerHtml = html.empty() ? String("lynx") : html;
    const String text = settingText(settings, "Pager/text");
    pagerText = text.empty() ? String("less -R") : text;
    const String scriptShell = settingText(settings, "Scripts/shell");
    // The configured shell is used only if its path under systemRoot leads to a regular file;
    // otherwise "/bin/sh" is used.
    shell = !scriptShell.empty() && leadsToFile(systemRoot + scriptShell) ? scriptShell : String("/bin/sh");
    const String pgp = settingText(settings, "security/pgp-tool");
    pgpTool = pgp.empty() ? String("/usr/bin/gpg2") : pgp;
    // The GnuPG tool is required, whether configured or default; without it the settings step
    // fails.
    if (!leadsToFile(systemRoot + pgpTool)) {
        printError("No valid path to the GnuPG executable !");
        return false;
    }

    // The folder location is pushed front last, so it ends up first, followed by the network
    // location and then the configured distfiles.
    if (!networkLocation.empty()) distfiles.push_front(networkLocation);
    if (!folderLocation.empty()) distfiles.push_front(folderLocation);

    const String chrootHelper = systemRoot + chrootScript;
    // When the helper is present it is always made executable; its absence is fatal only with
    // force::Chroot.
    if (isNonEmptyFile(chrootHelper)) {
        chmod(chrootHelper.c_str(), 0755);
    } else if (forceBits & force::Chroot) {
        printError("No such script -- /sbin/d-chroot-exec.sh !");
        return false;
    }

    // Tools are checked in this order, and the first missing one stops the step; aria2c is
    // required only when enabled.
    if (!requireTool("unzip", unzipTool) || !requireTool("bzip2", bzip2Tool) || !requireTool("tar", tarTool) ||
        !requireTool("gunzip", gunzipTool) || !requireTool("zip", zipTool) || !requireTool("rsync", rsyncTool))
        return false;
    if (useAria2c && !requireTool("aria2c", aria2cTool)) return false;
    return requireTool("wget", wgetTool) && requireTool("curl", curlTool);
}

bool Tolvan::requireTool(const String& name, String& path) {
    // A result equal to the bare name means no search folder held the tool. A usable tool must be
    // a regular file with at least one read bit and one execute bit set.
    const String found = findExecutable(name, std::getenv("PATH"), executableFolders(systemRoot).c_str());
    struct stat record {};
    const bool usable = found != name && ::stat(found.c_str(), &record) == 0 && S_ISREG(record.st_mode) &&
                        (record.st_mode & 0444) != 0 && (record.st_mode & 0111) != 0;
    if (!usable) {
        printError("No such executable -- %s !", found);
        return false;
    }
    path = found;
    return true;
}

bool Tolvan::checkArchitecture() {
    // An unknown name fails here before the machine checks below, which compare the target
    // architecture with the running one.
    if (!isKnownArchitecture(arch)) {
        printError("Invalid architecture '" + arch +
                   "' !\n"
                   "Architecture 'i486', 'amd64', or 'aarch64' expected !\n"
                   "Check your installed /etc/tolvan/os-release !\n");
        return false;
    }
    // A 32-bit Intel target may run on a 32-bit or 64-bit Intel machine; a 64-bit target needs a
    // 64-bit machine.
    if (isIntel32(arch) && !isIntel32(machineArch) && !isIntel64(machineArch)) {
        printError("Cannot proceed with an Intel 32bit installation !");
        printError("Must be within an Intel 32-bit or 64-bit environment!");
        return false;
    }
    if (isIntel64(arch) && !isIntel64(machineArch)) {
        printError("Cannot proceed with a 64bit installation!");
        printError("Currently not running within a 64-bit environment!");
        return false;
    }
    // Unlike the Intel checks, aarch64 is compared exactly, so a different letter case fails.
    if (arch == "aarch64" && machineArch != "aarch64") {
        printError("Cannot proceed with an Arm 64bit installation!");
        printError("Currently not running within an Arm 64-bit environment!");
        return false;
    }
    return true;
}

bool Tolvan::checkMajorUpgrade() {
    // This applies only to a run named "tolvan" on the live system with an upgrade version given.
    // Example: "15.0" against "14.2" compares "15" with "14", so the warning is shown and true is
    // returned.
    if (invokedName != "tolvan" || !targetRoot.empty() || upgradeVersion.empty()) return false;
    if (majorVersion(upgradeVersion) == majorVersion(releaseVersion)) return false;
    printWarning("Upgrade safely by invoking tolvan-x64.run in console mode !");
    printPlain("Use the command 'tolvan-x64.run -- --upgrade ...' !");
    return true;
}

void Tolvan::shutdown() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
    delete database;  // closes every connection (SQLITE::closeAll)
    // Resetting the pointer makes a second shutdown call delete nothing.
    database = nullptr;
    if (!exitDelay) return;
    // With S-expression or CSV output the pause is 1 second; otherwise it is 3.
    sleep((forceBits & (force::Sexpr | force::Csv)) ? 1 : 3);
}

}  // namespace corvel
