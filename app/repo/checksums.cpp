// Checksum lists of the repositories: staleness of the local copies, the
// fetch of a fresh list (used only after its signature was verified), the
// load into the run's checksum map, and the check of the repository keys.
#include "app/repo/checksums.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "app/commands.h"
#include "app/repo/sources.h"
#include "app/tolvan.h"
#include "core/i-environ.h"
#include "core/i-infile.h"
#include "core/i-regexpr.h"
#include "core/i-shell.h"
#include "core/i-strmap.h"

namespace corvel {

namespace {

// Divides the age of a list file in seconds into whole days for the comparison with
// minDaysChecksumRetr.
const long secondsPerDay = 86400;

// Repeats until no "//" is left, so "a///b" becomes "a/b" after two passes; cache paths joined
// with an extra "/" keep one spelling.
String collapsedSlashes(String path) {
    while (path.contains("//")) path.replace("//", "/");
    return path;
}

// Both letter cases count; parseChecksumLine lower-cases the digest afterwards, so "ABCD" and
// "abcd" end up as the same value.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A key file counts when it (or what its link names) is a non-empty
// regular file.
bool hasKeyFile(const String& path) {
    struct stat record {};
    // A failing stat, a folder or a zero-size file all make the key count as missing.
    return ::stat(path.c_str(), &record) == 0 && S_ISREG(record.st_mode) && record.st_size > 0;
}

// Puts the list in use aside while a new one is fetched and checked, and
// brings it back unless the new one was accepted.
class KeptList {
public:
    // Any earlier ".prev" is removed first; _held becomes true only when a present list was really
    // renamed to it, and only then does the destructor move it back.
    explicit KeptList(const String& path) : _path(path), _kept(path + ".prev") {
        ::unlink(_kept.c_str());
        _held = isPresentFile(_path) && std::rename(_path.c_str(), _kept.c_str()) == 0;
    }
    // On acceptance the set-aside copy is dropped. Otherwise whatever the fetch left at the path
    // is removed and the held list takes its place again, so every return before accept() restores
    // the old list.
    ~KeptList() {
        if (_accepted) {
            ::unlink(_kept.c_str());
            return;
        }
        ::unlink(_path.c_str());
        if (_held) std::rename(_kept.c_str(), _path.c_str());
    }
    // Not copyable, so only one object runs the restore for a pair of files.
    KeptList(const KeptList&) = delete;
    KeptList& operator=(const KeptList&) = delete;

    void accept() { _accepted = true; }

private:
    String _path;
    String _kept;
    bool _held = false;
    bool _accepted = false;
};

}  // namespace

// An empty variant gives the distribution name, e.g. distroName "Slackware" gives "slackware";
// every variant isOwnVariant accepts shares the one name "corvelos".
String checksumVariantName(const Tolvan& app, const String& variant) {
    if (variant.empty()) return app.distroName.lower();
    if (isOwnVariant(variant)) return "corvelos";
    return variant.lower();
}

// E.g. a cache ending in "/" with name "slackware" first gives ".../x//slackware.checksums", which
// is collapsed to ".../x/slackware.checksums".
String checksumListPath(const Tolvan& app, const String& variant) {
    return collapsedSlashes(app.checksumsCache + "/" + checksumVariantName(app, variant) + ".checksums");
}

// The remote name follows the resolved name, not the variant as written: every own variant asks
// for "CHECKSUMS." plus checksumType, e.g. "CHECKSUMS.sha256".
String checksumListUrl(const Tolvan& app, const String& variant, const String& base) {
    const String name = checksumVariantName(app, variant);
    const String url = app.metadataUrl(name, base);
    if (name == "corvelos") return url + "/CHECKSUMS." + app.checksumType;
    if (name == "salix") return url + "/CHECKSUMS.md5.gz";
    return url + "/CHECKSUMS.md5";
}

bool parseChecksumLine(const String& line, String& digest, String& path) {
    // Outputs are cleared first, so a rejected line never leaves the digest and path of an earlier
    // line behind.
    digest.clear();
    path.clear();
    size_t pos = 0;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const size_t start = pos;
    while (pos < line.size() && isHexDigit(line[pos])) ++pos;
    const size_t digits = pos - start;
    // The run of hex digits must have exactly one of these lengths (MD5, SHA-1, SHA-256, SHA-384,
    // SHA-512); a run of 33 digits is rejected, not cut.
    if (digits != 32 && digits != 40 && digits != 64 && digits != 96 && digits != 128) return false;
    // The digest must be followed by a blank or tab, so a digest run on directly into other
    // characters is rejected.
    if (pos >= line.size() || (line[pos] != ' ' && line[pos] != '\t')) return false;
    String rest = line.mid(static_cast<int>(pos));
    rest.trim(true);
    // After trimming, one leading "*" is removed: "  *./pkg.txz" gives "./pkg.txz".
    if (rest.startsWith("*")) rest.removeAt(0, 1);
    if (rest.empty()) return false;
    digest = line.mid(static_cast<int>(start), static_cast<int>(digits)).lower();
    path = rest;
    return true;
}

// E.g. " ./slackware64/a/x.txz " gives "slackware64/a/x.txz"; the second trim also removes white
// space that followed "./".
String repositoryRelativePath(const String& path) {
    String relative = path;
    relative.trim(true);
    if (relative.startsWith("./")) relative.removeAt(0, 2);
    relative.trim(true);
    return relative;
}

// "x.tar.bz2" counts through ".bz2"; "x.txz.asc" and "notes.txt" do not.
bool isPackageListEntry(const String& path) {
    static const Regexpr notPackage("[.](txt|asc)$");
    static const Regexpr package("[.](tgz|tbz|tbz2|bz2|txz|tkg|zip)$");
    return !notPackage.search(path) && package.search(path);
}

// Four names always come first. "slacky" is added only for "i486" with a releaseVersion not
// greater than "1.2" by String comparison, and one dev key ends the list. E.g. "amd64" gives five
// names ending in "dev-slack64".
StringList repositoryKeyNames(const String& arch, const String& releaseVersion) {
    StringList names;
    for (const char* name : {"corvelos", "salix", "slackware", "slackbuilds"}) names.push_back(name);
    if (arch == "i486" && !(releaseVersion > String("1.2")) && arch != "amd64") names.push_back("slacky");
    names.push_back(arch == "amd64" ? "dev-slack64" : "dev-slack32");
    return names;
}

// Kinds other than "checksums" and "ports" are always stale. lstat is used, so a link, a missing
// file or an empty file also counts as stale.
bool Tolvan::isListStale(const String& kind, const String& variant) {
    const String name = checksumVariantName(*this, variant);
    String path;
    if (kind == "checksums")
        path = collapsedSlashes(checksumsCache + "/" + name + ".checksums");
    else if (kind == "ports")
        path = collapsedSlashes(portsCache + "/" + name + ".ports.tgz");
    else
        return true;

    struct stat record {};
    if (::lstat(path.c_str(), &record) != 0 || !S_ISREG(record.st_mode) || record.st_size <= 0) return true;
    // Whole days, truncated: a file 47 hours old is 1 day old and stays fresh when
    // minDaysChecksumRetr is 2.
    const long age = static_cast<long>(std::time(nullptr) - record.st_mtime) / secondsPerDay;
    if (age < minDaysChecksumRetr) return false;
    if (verbosity > 0) {
        std::printf("%sCurrent %s are older than %d days !%s\n", colors.info.c_str(), kind.c_str(),
                    minDaysChecksumRetr, colors.reset.c_str());
        std::fflush(stdout);
    }
    return true;
}

bool Tolvan::fetchChecksumList(const String& variant, const String& base) {
    const String name = checksumVariantName(*this, variant);
    const String list = checksumListPath(*this, variant);
    const String url = checksumListUrl(*this, variant, base);
    // A salix list arrives compressed and is unpacked over the list only
    // once its signature was verified.
    const bool compressed = name == "salix";
    const String fetched = compressed ? String(list + ".gz") : list;

    // With force::Cmd the file is deleted before KeptList is built, so nothing is set aside and a
    // failed fetch leaves no list at all.
    if (forceBits & force::Cmd) ::unlink(fetched.c_str());
    // From here every false return removes the new file and brings the old one back through this
    // object's destructor.
    KeptList previous(fetched);
    if (!fetchFile(url, fetched, "sync")) return false;
    ::chmod(fetched.c_str(), 0644);
    // slackbuilds lists are accepted without a signature.
    if (name == "slackbuilds") {
        previous.accept();
        return true;
    }

    const String signature = fetched + signatureSuffix;
    if (!fetchFile(url + signatureSuffix, signature, "wget-sync")) return false;
    printTrace("Verifying %s signature of CHECKSUM file ...", signatureTool);
    if (!verifyDetachedSignature(signature, fetched, true)) {
        printError("%s verification of CHECKSUM file failed !", signatureTool);
        return false;
    }
    // Accepted before unpacking: a failing gunzip still keeps the verified ".gz" but returns
    // false.
    previous.accept();
    if (!compressed) return true;

    // "-f" lets gunzip replace "list.gz" by "list" even when an older list is present.
    const String gunzip = gunzipTool.empty() ? String("gunzip") : String(gunzipTool);
    return runCommand(gunzip + " -f " + shellQuote(fetched)) == 0;
}

bool Tolvan::loadChecksumList(const String& variant) {
    const String path = checksumListPath(*this, variant);
    if (!isPresentFile(path)) return false;

    StringMap entries;
    String digest;
    String file;
    for (const String& line : readTextLines(path)) {
        if (parseChecksumLine(line, digest, file)) entries.set(file, digest);
    }

    const String name = checksumVariantName(*this, variant);
    const bool own = name == "corvelos";
    if (verbosity > 0) {
        if (own)
            printInfo("Refreshing metadata and checksums [corvelos] ...");
        else
            printInfo("Refreshing metadata and checksums [%s] ...", variant);
    }

    // Entries of the own repository are kept under the path as written, non-packages included.
    // Other repositories contribute only package paths, keyed by the relative path. listedFiles
    // receives the package paths of every list.
    for (const auto& [key, value] : entries) {
        const String relative = repositoryRelativePath(key);
        const bool package = isPackageListEntry(relative);
        if (package) listedFiles.insert(relative);
        if (own)
            checksums.set(key, value);
        else if (package)
            checksums.set(relative, value);
    }
    // True whenever at least one line parsed, even if none named a package.
    return !entries.empty();
}

bool Tolvan::checkRepositoryKeys(bool forceImport) {
    const String conf = confPath();
    makeFolders(*this, conf + ".imported", 0700, false);

    StringList present;
    StringList missing;
    for (const String& name : repositoryKeyNames(arch, releaseVersion)) {
        if (hasKeyFile(conf + name + ".asc"))
            present.push_back(name);
        else
            missing.push_back(name + ".asc");
    }

    // Nothing is imported unless every key file is present.
    if (!missing.empty()) {
        printWarning("Some source repository's public keys are missing !\n");
        for (const String& file : missing) printInfo("Store the GnuPG public key as /etc/tolvan/%s", file);
        printWarning("\nThen, invoke 'gpg --import <key>' as root !\n");
        return false;
    }

    bool allImported = true;
    for (const String& name : present) {
        const String key = conf + name + ".asc";
        // A key whose marker exists under ".imported" is skipped unless forceImport is set.
        if (!forceImport && FileStat().exists(conf + ".imported/" + name + ".asc")) continue;
        if (!importKey(key)) allImported = false;
    }
    // One failed import makes the result false, but the remaining keys are still tried.
    return allImported;
}

}  // namespace corvel
