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
    // The manifests file was found and attached (set for the whole run).
    bool manifestsAvailable = false;
    // The two names the "required-check" query leaves out: the package whose
    // dependencies are being scanned and the package the command line names.
    // The package pipeline sets them before it runs that query.
    String requiredCheckScanned, requiredCheckCurrent;
    // The result displays and filter clauses of the queries area that the
    // query catalogue hands work to: the table and line forms of the current
    // result, the package filter (no type mode) and the selector filter. The
    // queries area installs them; a kind whose routine is missing answers as
    // a failed query (255).
    struct CatalogueViews {
        bool (*showTable)(Tolvan& app, const String& kind) = nullptr;
        bool (*showLines)(Tolvan& app, const String& kind) = nullptr;
        String (*packageFilter)(Tolvan& app, const String& name, const String& section,
                                const String& version) = nullptr;
        String (*selectorFilter)(Tolvan& app, const String& word, const String& section) = nullptr;
    } catalogueViews;
    bool openDatabases(bool readOnly, bool replay);
    bool openDatabase(const String& name, bool readOnly, bool attach);
    bool prepareDatabaseFile(const String& folder, const String& name);
    bool checkDependencyFormat();
    bool checkActivityRevision();
    bool activityHasBuildNumber();
    // The query catalogue: 0 found, 254 not found, 255 failed.
    int queryPackage(const String& identifier, const String& version, const String& kind, bool print,
                     const String& section = emptyString);
    bool restoreSet(const String& path);

    // ---- Activity journal (db/) ----
    // savedJournal holds the rows of a journal waiting to be replayed.
    bool journalPending = false;
    bool recordActivity(const String& identifier, const String& version, const String& revision,
                        const String& buildNumber, const String& status, const String& rootdir,
                        const String& date);
    bool setStatus(const String& identifier, const String& version, const String& status);
    void saveJournal();
    void replayJournal();

    // ---- Sources and mirrors (app/repo/) ----
    // Source lines of the sources list that passed the scheme rule, in file
    // order; the sources-list path and its WEBSYNC= value.
    StringList mirrorLines;
    String sourcesPath;
    String websyncUrl;
    // Country codes (one, or an alternation) the sources list is generated
    // for; empty: asked when the list is generated.
    String mirrorCountry;
    // Install media: device -> mount folder (with a trailing "/"); devices
    // already tried in this run.
    StringMap mediaTable;
    std::set<String> triedDevices;
    // The current local repository folder: a location folder, the folder of
    // the last recognised medium, or where a package was last found locally.
    String localRepositoryFolder;
    // The source line built by the last locationLine.
    String locationSource;
    // Checksum lists: loaded in this run; repositories fetched during the
    // current refresh (by checksum variant name).
    bool checksumsRefreshed = false;
    ToggleMap fetchedRepositories;
    // Package files (repository-relative paths) seen in the checksum lists
    // during this run, and the file listing written from them.
    std::set<String> listedFiles;
    StringList fileListing;

    // Loads the accepted lines of CONF/sources.lst (generated first when
    // `regenerate` is set or the list is missing) and the user agents.
    bool loadSources(bool regenerate);
    // Generates CONF/sources.lst for a country from the factory mirror list.
    bool writeSourcesFromMirrors();
    // CONF/factory/MIRRORS.txt; with `fallback` the per-distribution copy is
    // put there when it is missing, or CONF/factory/sources.lst answered.
    String factoryMirrorsPath(bool fallback);
    // The metadata URL of a --location (or the first "distfiles" entry);
    // its source line goes to locationSource.
    String locationLine(const String& location);
    String releasePath() const;
    String sourceReleasePath(const String& variant) const;
    String metadataUrl(const String& variant, const String& base) const;
    // The lines to try for a package of a repository family, local lines
    // first; `exact` takes only lines of exactly that Variant.
    bool selectMirrors(const StringList& localLines, StringList& out, const String& variant, bool exact);
    // Orders the taken lines (randomly unless randomMirrors is off), the
    // primary line first.
    void orderMirrors(StringList& out, const String& primary);
    // Makes the install medium of a local line available (kind: the line's
    // scheme; device: the Site with that scheme replaced by "/").
    bool mountInstallMedia(const String& kind, const String& device);
    // Replaces the factory mirror list by the signed one of the "distfiles"
    // locations and regenerates the sources list.
    bool syncMirrorList();
    // Keeps the checksum lists fresh before package commands (kind
    // "checksums" or "ports"; an empty variant is the source distribution).
    bool refreshChecksumLists(const String& kind = "checksums", const String& variant = emptyString);
    bool checkMirrorsForUpdates(const String& kind, const String& variant);

    // ---- Fetching (app/repo/) ----
    // Transfer state (app/repo/fetch.cpp).
    // HTTP user agents, one per line of CONF/http-agents.lst (filled by the
    // source-list loader; empty: no random agent is sent).
    std::vector<String> httpAgents;
    // Fetch option (field 8) of the source line being tried: "nocert" skips
    // certificate checks for https; other text has no effect.
    String fetchOption;
    // Extra request header sent by curl (set while news feeds are read), and
    // the temporary file the response headers were dumped into.
    String extraHeader;
    String headerDumpFile;
    // Upload of a replication record: during replication the upload also
    // carries Content-Length (uploadLength) and X-Replication-Date.
    String uploadLength;
    String replicationDate;
    // Exit code of the last transfer command: 0 success, 128 + signal for a
    // killed tool, -1 when no command ran.
    int lastCommandStatus = 0;
    // Files retrieved for the current package.
    StringList retrievedFiles;

    // Copies a local path, or downloads a network URL with the chosen tool
    // under the service identity; the mode is the source line's scheme or
    // "sync", "curl", "upload", "wget-sync". Uses fetchOption. "#", "$" and
    // "+" are percent-encoded for curl, wget and aria2c (rsync and tftp get
    // the names as they are). Succeeds on status 0 and a non-empty regular
    // file; whether it is an HTML page is for the caller to judge.
    bool fetchFile(const String& url, const String& destination, const String& mode);
    // fetchFile with the fetch option "nocert" when noCert is set.
    bool fetchFileNoCert(const String& url, const String& destination, const String& mode,
                         bool noCert);
    // The shell command line for one transfer; empty when no tool is there.
    String fetchCommand(const String& url, const String& destination, const String& mode,
                        const String& option);
    // Fetch for a package, reusing a non-empty file already present (not for
    // the fetch command or with --force retr); 0 or -1. Appends the
    // destination to retrievedFiles on success.
    int fetchIntoCache(const String& name, const String& url, const String& destination,
                       const String& mode);
    // Fetches url + ".asc" into destination + ".asc", quietly.
    bool fetchSignatureFile(const String& name, const String& url, const String& destination,
                            const String& mode);
    // Uploads a file with curl (replication).
    bool uploadFile(const String& url, const String& file);
    // Copies a regular file; prints "Failed to copy '%s' -- %s1 !" on failure.
    bool copyFile(const String& source, const String& destination);

    // ---- Verification (app/repo/) ----
    // Verification state (app/repo/verify.cpp).
    // Checksum map: file name or repository-relative path -> digest, filled
    // from the repositories' checksum lists; empty when none was loaded.
    StringMap checksums;
    // Failure maps read by the end-of-command summary: package -> base URL of
    // the source line that delivered it (integrity, HTML), package -> reason
    // word ("retrieval", ...); and the packages whose digest was verified.
    StringMap integrityFailures;
    StringMap htmlFailures;
    StringMap failureReasons;
    ToggleMap verifiedPackages;
    // Base URL of the source line being tried (set by package retrieval).
    String currentBaseUrl;
    // signify path; looked up on first use ("signify", then
    // "signify-openbsd") when empty.
    String signifyTool;
    // OpenBSD release number naming the base key
    // /etc/signify/openbsd-<release>-base.pub (of the running system).
    String openbsdRelease;
    // Loads the database record of a package for the kind "hashes" or
    // "signature" into `record`; 0 found. Set by the database layer once the
    // databases are open; while null no database digest is known.
    int (*packageRecordSource)(Tolvan& app, const String& name, const String& version,
                               const String& kind, StringMap& record) = nullptr;

    // GnuPG (or, for a ".sig" file, signify) command without the signed file;
    // action "import" (file is the key) or "verify" (file is the signature).
    String pgpCommand(const String& file, const String& action, bool showOutput);
    bool verifyDetachedSignature(const String& signatureFile, const String& signedFile,
                                 bool showOutput);
    // Checks packageFile + ".asc" before the package is unpacked.
    bool verifyPackageSignature(const String& name, const String& packageFile);
    // Fetches url + ".asc" next to localFile and verifies localFile with it.
    bool fetchVerifiedSignature(const String& url, const String& localFile);
    // Imports a public key; leaves the marker CONF/.imported/<key base name>.
    bool importKey(const String& keyFile);
    // Digest checks of a retrieved package file: own repository (database
    // field "signature") and other repositories (kind "hashes").
    bool verifyOwnPackage(const String& name, const String& version, const String& packageFile,
                          const String& altKey);
    bool verifyForeignPackage(const String& name, const String& version,
                              const String& packageFile, const String& altKey);
    // Shared body: kind "signature" or "hashes", a digest code of
    // core/i-digest.h, altKey an extra checksum-map key (a listing path).
    bool checkPackageDigest(const String& name, const String& version, const String& packageFile,
                            const String& kind, int code, const String& altKey);
    // The installation's default digest: SHA-1 on "i486" installations of
    // release 1.2 or older, else SHA-256.
    int defaultDigestCode() const;

    // ---- Metadata synchronisation (app/repo/) ----
    // Whether the local list of a kind ("checksums", "ports") is missing,
    // empty or older than minDaysChecksumRetr days.
    bool isListStale(const String& kind, const String& variant);
    // Fetches a variant's checksum list from a mirror base; the list is used
    // only after its detached signature was verified (slackbuilds lists are
    // not signed).
    bool fetchChecksumList(const String& variant, const String& base);
    // Loads the local checksum list of a variant into `checksums`.
    bool loadChecksumList(const String& variant);
    // Checks that every repository key is stored under CONF and imports the
    // ones not yet imported (all of them with `forceImport`).
    bool checkRepositoryKeys(bool forceImport);

    // ---- Info, list and search (app/queries/) ----
    // Identifiers already shown by a listing in this run.
    std::set<String> listedPackages;
    // Per identifier, filled by an exact resolution: "archive-source", the
    // footprint and the download size (the larger of "size" and
    // "archive-size"), in bytes.
    StringMap archiveSources;
    std::map<String, long long> footprints;
    std::map<String, long long> downloadSizes;
    // While set, resolution refuses the names on `blacklist`.
    bool blacklistActive = true;
    // The lower-cased name of the package argument being processed (the
    // info command sets it itself; the package pipeline sets it per
    // argument), and the version the retrieval and install steps work on.
    String currentArgument;
    String pendingVersion;

    // The release-upgrade status pass: `packages` are checked against the
    // database; the pass fills `missing` and `updates` (name -> release
    // version) and appends the names to update to the list it is given.
    struct StatusCheckSet {
        StringList packages;
        StringMap versions;  // name -> release version
        StringMap builds;    // name -> release build
        StringList missing;
        StringMap updates;
    };

    // The info command; `manifestSearchOff` is set when a manifest search
    // was asked for without manifest data.
    bool showInfo(const String& argument, const String& kind, bool& manifestSearchOff);
    // Display forms of the current result (table, lines; both also write the
    // S-expression and CSV forms). True when the result had a row; the
    // statement is finalized afterwards.
    bool showTable(const String& kind);
    bool showLines(const String& kind);
    void printSexprRecord(const String& tag);
    // `filter`: a pattern the column names must fully match; empty for all.
    void printSexprValues(const String& filter);
    void printSexprRow();
    // Name-value lines; `fields` is a comma-separated list, empty for every
    // entry in key order.
    void printRecord(const StringMap& record, const String& fields, int width);
    // The numbered choice list of the rows of the current result.
    void listMatches();

    // 0 found, -1 not found, -2 refused or ambiguous; mode "exact" or
    // "approx" (rows left current on 0).
    int resolvePackage(const String& name, const String& mode, const String& version, const String& section);
    int approximateSearch(const String& name, const String& section);
    // The trailing " AND ..." conditions for one package; `typeMode` may be
    // null.
    String packageFilter(const String& name, int* typeMode, const String& section, const String& version);
    String priorityFilter(const String& word);
    String statusFilter(const String& word);
    String selectorFilter(const String& word, const String& section);
    String keywordFilter(const String& column, const String& keywords);
    // The list (-l KIND) and search (-S) commands.
    bool searchPackages(const String& argument, const String& kind);
    bool expandSelector(const String& argument, StringMap& map);
    bool findFileOwner(const String& text, const String& version);
    String packageCacheFolder(const String& name) const;
    void checkPackageStatus(StatusCheckSet& set, StringList& names);

    // Hands the displays and filters above to the query catalogue
    // (catalogueViews) when the object is built.
    struct QueryViewsInstaller {
        explicit QueryViewsInstaller(Tolvan& app);
    } queryViewsInstaller{*this};

    // ---- News, advisories and update notices (app/queries/) ----
    // The feed queries: `kind` is the query word ("news", "advisory" or
    // "advisories", "updates", "upgrades", "apps"), `year` the validated
    // year (ignored except for news and advisories; empty for apps). Fetches
    // and checks the feed, then (unless --exclude show) shows its menu.
    bool runQuery(const String& kind, const String& year);
    // Fetches the feed with the Accept header set and judges the answer: a
    // "300"/"304" answer or a document that is not XML is no update. `file`
    // is the local copy; `fetched` whether a new document arrived.
    bool checkFeed(const String& kind, const String& year, String& file, bool& fetched);
    // One fetch over the "distfiles" locations into newsCache, with the
    // detached signature checked for the v2 format.
    bool fetchFeed(const String& kind, const String& year, String& file);
    // The numbered item menu of a feed file.
    bool showFeed(const String& kind, const String& file);

    // ---- Package files and versions (app/packages/) ----
    // Files of the current package operation to delete when it ends.
    StringList temporaryFiles;
    // The folder a package is unzipped into: packagesCache + name + "/"
    // ("//" collapsed). Empty for a name that could leave the cache (empty,
    // ".", "..", or holding "/"); operations given that folder fail.
    String packageFolder(const String& name) const;
    // folder + "/install/doinst.sh"; the target root when folder is empty.
    String doinstPath(const String& folder) const;
    // Unzips a .tkg file into the package folder of `name`, under the
    // service identity, after checking every member stays inside it.
    bool unzipPackageFile(const String& file, const String& name);
    // Extracts a .tgz/.tbz/.lz4/.txz archive under `targetFolder` ("/" when
    // empty); with `listFile` the extracted paths are written there. Archives
    // with members that would land outside the folder are refused.
    bool extractArchive(const String& archive, const String& listFile, const String& targetFolder);
    // Prints the verbose member list of the package's file archive.
    bool listPackageArchive(const String& name);
    // Reads packageFolder(name) + document + ".xml" into `records` (null:
    // the reader prints the document). A missing document answers false,
    // with a message when `complain` is set.
    bool readPackageDocument(const String& name, const String& document, Sequence* records,
                             bool complain);
    // Deletes the files of a folder: with `prefix` only those of that package
    // (base name = prefix + "_" or "-" + ..., any case); `recursive` also
    // purges and removes subfolders (and, without prefix, the folder itself).
    bool purgeFolder(const String& folder, const String& prefix, bool recursive);
    // Purges and removes a package folder and its "scripts/" folder.
    bool removePackageFolder(const String& folder);
    // Deletes every file of `temporaryFiles` and empties it.
    void removeTemporaryFiles();
    // Changes the working folder to the target root ("/" when none).
    bool enterTargetRoot();

    // ---- Dispatch ----
    bool checkJail(String& pid);
    bool checkFileArgument(const String& arg, bool& isPackageFile, bool& isArchive);
    bool splitPackageArgument(String& arg, String& version, String& section);
};

// Creates every component of `path` with `mode`; with `chown` the folder is
// handed to the service identity.
bool makeFolders(Tolvan& app, const String& path, mode_t mode, bool chown);

}  // namespace corvel
