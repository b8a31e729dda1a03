// The one application object of a run: the parsed command line, the settings,
// the paths and tools of the target installation, the release identity, the
// compiled patterns, the colour escapes and the database handle. Commands are
// methods of Tolvan, implemented in the file of the area they belong to.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <set>

#include "app/commands.h"
#include "core/i-regexpr.h"
#include "core/i-sequence.h"
#include "core/i-strlist.h"
#include "core/i-strmap.h"
#include "core/i-string.h"

namespace corvel {

class SQLITE;

// The patterns compiled once at start-up (all case-insensitive).
struct Patterns {
    Regexpr trailingSlash, leadingDigitColon, leadingPlus, ownRepository;
    Regexpr xzSuffix, bzipSuffix, lz4Suffix, gzipSuffix, packageSuffix, listSuffix;
    Regexpr versionStart, signatureSuffix, sourceSuffix, buildTag, threeLetterSuffix;
    Regexpr letterOrDigit, archiveSuffix, installableSuffix, groupSelector;
    Regexpr serviceFunctions, metadataKinds, networkUrl, replicationStamp;
    Regexpr markupTag, attributeEnd, htmlLink, wildcard, versionOperator, listKind;
    Regexpr hostName, mediaScheme, mediaUrl, prioritySelector, statusSelector;
    Regexpr infoKind, coreLibraries, kernelPackages, desktopTag, cacheRefresh;

    void compile();
};

struct Colors {
    String error, success, warning, blue, notice, info, bold;
    String red, green, cyan, yellow, trace, reset;
};

class Tolvan {
public:
    Tolvan();
    virtual ~Tolvan();
    Tolvan(const Tolvan&) = delete;
    Tolvan& operator=(const Tolvan&) = delete;

    // ---- Command-line state ----
    uint32_t command = 0;
    uint32_t givenCommand = 0;
    uint32_t givenForce = 0;
    uint32_t forceBits = 0;
    uint32_t excludeBits = 0;
    uint32_t traceBits = 0;
    uint32_t matchMode = 0;
    int verbosity = 1;
    int quiet = 0;
    bool assumeYes = false;
    bool autoYes = false;
    bool exitDelay = false;
    bool finalize = true;
    bool randomMirrors = true;
    bool originGiven = false;
    bool crossUpgrade = false;
    bool databasesOpen = false;
    bool holdsLock = false;
    String invokedName;
    String targetRoot;
    String configRoot;
    String networkLocation;
    String folderLocation;
    String sourceDistro;
    String cloneSource;
    String upgradeVersion, upgradeArch, upgradeExtra, upgradeKind;
    String infoKind;
    StringList packageArgs;

    // ---- Settings-derived values ----
    int minDaysChecksumRetr = 15;
    int maxRetrMirrors = 12;
    int maxSyncMirrors = 8;
    int pagerMaxLines = 20;
    bool debugScript = false;
    bool pagerEnabled = true;
    bool mainMirrorHttps = false;
    bool useAria2c = false;
    bool randomHttpAgent = false;
    bool ownHttpAgent = false;
    bool buildAttribute = false;
    String pagerText = "less -R";
    String pagerHtml = "lynx";
    String shell = "/bin/sh";
    String pgpTool = "/usr/bin/gpg2";
    StringList excludeRcFiles, excludeRcFilesChrooted, softFailures, distfiles;
    std::set<String> locations;
    StringMap scriptTypes;
    StringMap settings;

    // Full paths of the external tools found by requireTool.
    String unzipTool, bzip2Tool, tarTool, gunzipTool, zipTool, rsyncTool;
    String aria2cTool, wgetTool, curlTool, tftpTool;

    // ---- Run-wide values ----
    String language = "en_US";
    String confirmYes = "Proceed (y/n) [y] ? ";
    String confirmNo = "Proceed (n/y) [n] ? ";
    String signatureTool = "GnuPG";
    String signatureSuffix = ".asc";
    String checksumType = "sha256";
    int checksumCode = 4;
    String initSystem = "openrc";
    String mergeMode = "nomerge";
    String timeZone;
    String workingDir;
    String distroName = "slackware";
    String machineArch;
    String arch;

    // ---- Release identity ----
    String releaseVersion, releaseBranch;
    String sourceRelease, sourceReleaseId, sourceVersion;
    std::set<String> blacklist;

    // ---- Paths and commands of the target installation ----
    // Prefix of the running system's own fixed paths (settings file,
    // /etc/timezone, /var/lib/tolvan, helper scripts, xz, chroot, the fixed
    // folders of the executable search); empty in production, a private
    // folder in tests.
    String systemRoot;
    String packagesCache, htmlCache, newsCache, portsCache, updatesCache;
    String upgradesCache, archivesCache, checksumsCache, syncingCache;
    String bundleFolder, keyringFolder, installScript, packageRecords, packageLogs;
    String buildCache, buildRecords, buildPackages;
    String patchesFolder = "patches/packages";
    String removeCommand, reinstallCommand, installCommand, installCommand2;
    String loaderPath;
    String serviceEnable, serviceDisable, serviceStart, serviceStop;
    bool loaderPresent = false;
    bool chrootPresent = false;
    bool shPresent = false;
    bool bashPresent = false;
    bool ashPresent = false;

    // ---- Colours and patterns ----
    Colors colors;
    Patterns patterns;

    // ---- Other state ----
    StringMap packageValues;
    StringMap workMap;
    StringList jailPrograms;
    String formatTag = "v2";
    StringMap queryRecord;
    StringMap currentPackage;
    Sequence savedJournal;
    Sequence scripts;
    SQLITE* database = nullptr;

    // The configuration folder: the configuration root (or the target root)
    // followed by "/etc/tolvan/".
    String confPath() const;

    // ---- Settings and state ----
    void applyStartupDefaults();
    String readTimeZone();
    bool loadSettingsFile();
    bool migrateLegacyConfig();
    bool setupPaths();
    // The path and tool-command part of setupPaths: fills the members from
    // the target root and the "init-manager" setting, creates nothing.
    void setupCommands();
    bool loadSettings();
    bool requireTool(const String& name, String& path);
    bool checkArchitecture();
    bool checkMajorUpgrade();
    void shutdown();
    // The script-folder settings check: the install-script path must be set
    // and lie in an "/install/" folder; with `requireSources` the settings
    // must hold a "sources" entry.
    bool checkScriptSettings(bool requireSources);

    // ---- Console ----
    void setColors(bool on);
    void message(const String& colour, const String& format, const String& arg = emptyString,
                 const String& extra = emptyString);
    void printError(const String& format, const String& arg = emptyString);
    void printSuccess(const String& format, const String& arg = emptyString);
    void printWarning(const String& format, const String& arg = emptyString);
    void printInfo(const String& format, const String& arg = emptyString);
    void printNotice(const String& format, const String& arg = emptyString);
    void printTrace(const String& format, const String& arg = emptyString);
    void printPlain(const String& format, const String& arg = emptyString);
    bool ask(const String& prompt, String& answer, const String& defaultAnswer = emptyString);
    bool confirm(const String& prompt, String& answer, const String& defaultAnswer = emptyString);
    bool confirm(const String& prompt);
    void progressBar(const String& label, const String& text, int width, double done, double total);
    String renderMarkup(const String& text) const;
    String operationVerb(bool present, bool summary = false) const;
    String currentYear();

    // ---- Release identity ----
    bool loadReleaseIdentity();
    bool checkReleaseFiles(String osRelease, String lsbRelease, const String& reference);
    bool checkRunningRelease();
    bool checkLocalRelease();
    bool checkTargetRelease();

    // ---- System path protection ----
    void protectSystemPaths(bool check, bool reopen);

    // ---- Package databases (db/) ----

    // ---- Activity journal (db/) ----

    // ---- Sources and mirrors (app/repo/) ----

    // ---- Fetching (app/repo/) ----

    // ---- Verification (app/repo/) ----

    // ---- Metadata synchronisation (app/repo/) ----

    // ---- Info, list and search (app/queries/) ----

    // ---- News, advisories and update notices (app/queries/) ----

    // ---- Package files and versions (app/packages/) ----

    // ---- Dispatch ----
    bool checkJail(String& pid);
    bool checkFileArgument(const String& arg, bool& isPackageFile, bool& isArchive);
    bool splitPackageArgument(String& arg, String& version, String& section);
};

// Creates every component of `path` with `mode`; with `chown` the folder is
// handed to the service identity.
bool makeFolders(Tolvan& app, const String& path, mode_t mode, bool chown);

}  // namespace corvel
