// The release identity of an installation: the "os-release" and
// "lsb-release" files of its configuration folder, checked against each
// other and against the cached ".os-release", set the release version, the
// source distribution's release, the architecture, the repository branch and
// the checksum type of the run.
#include <cstdlib>

#include "app/tolvan.h"
#include "core/i-digest.h"
#include "core/i-infile.h"
#include "core/i-regexpr.h"
#include "core/i-strmap.h"

namespace corvel {

namespace {

constexpr const char* checkInstalledRelease = "Check your installed /etc/tolvan/os-release !";
constexpr const char* copyFromMedia = "Copy the valid one from your INSTALL media !";

// The text after the first "=" of the first line of `path` that begins with
// `key` (which ends in "="), or an empty text when no line does.
String releaseValue(const String& path, const char* key) {
    InputFile file(path);
    if (!file.open()) return emptyString;
    String line;
    bool continued = false;
    while (file.readLine(line, continued)) {
        if (!line.startsWith(key)) continue;
        return line.mid(line.find('=') + 1);
    }
    return emptyString;
}

// A text that, placed in an extended regular expression, matches itself
// literally: every special character gets a backslash.
String regexLiteral(const String& text) {
    static constexpr const char* special = ".[]{}()\\*+?^$|";
    String literal;
    for (char c : text) {
        if (std::char_traits<char>::find(special, std::char_traits<char>::length(special), c)) literal += '\\';
        literal += c;
    }
    return literal;
}

// A regular file, not a link, and not empty.
bool isUsableFile(const String& path) {
    FileStat status;
    return status.isFile(path) && status.size() > 0;
}

// Equal digests of two readable files; a file that cannot be hashed never
// matches, not even another one that cannot.
bool sameContent(const String& first, const String& second) {
    const String digest = fileDigest(first, DigestSHA256);
    return !digest.empty() && digest == fileDigest(second, DigestSHA256);
}

struct ChecksumKind {
    const char* name;
    int code;
};

// The digest named by the CHECKSUM key; anything unknown is SHA-256.
ChecksumKind checksumKind(const String& name) {
    static constexpr ChecksumKind kinds[] = {{"sha512", 6}, {"sha384", 5}, {"sha256", 4}, {"sha1", 1}};
    for (const ChecksumKind& kind : kinds)
        if (name == kind.name) return kind;
    return {"sha256", 4};
}

}  // namespace

bool Tolvan::checkReleaseFiles(String osRelease, String lsbRelease, const String& reference) {
    if (!isUsableFile(osRelease)) {
        printError("Invalid or missing OS release file !");
        printPlain(copyFromMedia);
        if (command == cmd::Upgrade) printWarning("You should maybe specify a repository location !");
        return false;
    }
    if (!isUsableFile(lsbRelease)) {
        printError("Invalid or missing LSB release file !");
        return false;
    }
    if (!sameContent(osRelease, reference)) {
        printError("Mismatch between os-release and current base version !");
        printPlain("The cached copy of os-release is updated on upgrades !");
        return false;
    }
    if (Regexpr("NAME=Corvel::OS").grep(osRelease).empty()) {
        printError("The /etc/tolvan/os-release file is invalid !");
        printPlain(copyFromMedia);
        return false;
    }

    const String sourceDistro = releaseValue(osRelease, "SOURCE_DISTRO=").lower();
    if (sourceDistro != distroName) {
        // Built here rather than through "%s": a missing key must still show
        // as "[]".
        printError(String("Source distro specified in os-release is [") + sourceDistro + "] !");
        printError("The invoked binary is from the [%s] derivative !", distroName);
        const String targetOsRelease = targetRoot + osRelease;
        const bool useTarget = (forceBits & force::OsRelease) && !targetRoot.empty() &&
                               (FileStat().exists(targetOsRelease) || command != cmd::Upgrade) &&
                               releaseValue(targetOsRelease, "SOURCE_DISTRO=").lower() == distroName;
        if (!useTarget) {
            printTrace(checkInstalledRelease);
            return false;
        }
        printWarning("Proceeding with target %s\n", targetRoot);
        osRelease = targetOsRelease;
        lsbRelease = targetRoot + lsbRelease;
    }

    const String version = releaseValue(osRelease, "VERSION=").lower();
    if (version.empty()) {
        printError("Missing version entry in os-release !");
        printPlain(checkInstalledRelease);
        return false;
    }
    // The version comes from a file: it must match literally ("1.4" must not
    // accept "104").
    if (Regexpr(String("^DISTRIB_RELEASE=[\"]?") + regexLiteral(version)).grep(lsbRelease).empty()) {
        printError("Mismatch version in os-release and lsb-release !");
        return false;
    }

    releaseVersion = version;
    sourceRelease = releaseValue(osRelease, "SOURCE_RELEASE=");
    sourceVersion = releaseValue(osRelease, "SOURCE_VERSION=");
    arch = releaseValue(osRelease, "ARCHITECTURE=").lower();
    if (arch.empty() || sourceRelease.empty()) {
        printError("Missing entries in os-release !");
        printPlain(checkInstalledRelease);
        return false;
    }
    sourceReleaseId = sourceRelease.removed('.');
    return checkArchitecture();
}

bool Tolvan::checkRunningRelease() {
    return checkReleaseFiles("/etc/tolvan/os-release", "/etc/tolvan/lsb-release", "/etc/tolvan/.os-release");
}

bool Tolvan::checkLocalRelease() {
    return checkReleaseFiles(targetRoot + "/etc/tolvan/os-release", targetRoot + "/etc/tolvan/lsb-release",
                             folderLocation + "/distfiles//os-release");
}

bool Tolvan::checkTargetRelease() {
    return checkReleaseFiles(targetRoot + "/etc/tolvan/os-release", targetRoot + "/etc/tolvan/lsb-release",
                             targetRoot + "/etc/tolvan/.os-release");
}

bool Tolvan::loadReleaseIdentity() {
    const String conf = confPath();
    const String osRelease = conf + "os-release";
    if (!checkReleaseFiles(osRelease, conf + "lsb-release", conf + ".os-release")) return false;

    const ChecksumKind checksum = checksumKind(releaseValue(osRelease, "CHECKSUM=").lower());
    checksumType = checksum.name;
    checksumCode = checksum.code;

    if (arch == "amd64" || arch == "x86-64") {
        setenv("ARCH", "x86_64", 1);
        setenv("MARCH", "x86-64", 1);
        setenv("USRLIB", distroName == "openbsd" ? "/usr/local/lib" : "/usr/lib64", 1);
    }

    releaseBranch = releaseValue(osRelease, "SOURCE_REPOSITORY=").lower();
    if (releaseBranch != "stable" && releaseBranch != "current") {
        printError(String("Invalid or missing source repository !\n") +
                   "Repository 'stable' or 'current' expected !\n" + checkInstalledRelease + "\n");
        return false;
    }

    if (!isUsableFile(conf + "packages.db") && !isUsableFile(conf + "packages.db.xz")) {
        printError("No package database was found !");
        return false;
    }
    StringMap names;
    names.load(conf + "factory/blacklist");
    blacklist.clear();
    for (const auto& entry : names) blacklist.insert(entry.first);
    return true;
}

}  // namespace corvel
