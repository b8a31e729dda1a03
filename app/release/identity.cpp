// The release identity of an installation: the "os-release" and
// "lsb-release" files of its configuration folder, checked against each
// other and against the cached ".os-release", set the release version, the
// source distribution's release, the architecture, the repository branch and
// the checksum type of the run.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "app/tolvan.h"
#include "core/i-digest.h"
#include "core/i-infile.h"
#include "core/i-strlist.h"
#include "core/i-strmap.h"

namespace corvel {

namespace {

constexpr const char* checkInstalledRelease = "Check your installed /etc/tolvan/os-release !";
constexpr const char* copyFromMedia = "Copy the valid one from your INSTALL media !";

// The lines of a release file, read once for all the checks and values
// taken from it; none when it cannot be read.
StringList releaseLines(const String& path) {
    StringList lines;
    InputFile file(path);
    if (!file.open()) return lines;
    String line;
    bool continued = false;
    while (file.readLine(line, continued)) lines.push_back(line);
    return lines;
}

// The text after the first "=" of the first line that begins with `key`
// (which ends in "="), or an empty text when no line does.
String releaseValue(const StringList& lines, const char* key) {
    for (const String& line : lines) {
        if (line.startsWith(key)) return line.mid(line.find('=') + 1);
    }
    return emptyString;
}

String releaseValue(const String& path, const char* key) { return releaseValue(releaseLines(path), key); }

bool sameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Whether `text` begins with `prefix`, ignoring the case of ASCII letters.
bool startsWithAnyCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), sameLetter);
}

// Whether some line holds `word`, ignoring the case of ASCII letters.
bool holdsAnyCase(const StringList& lines, std::string_view word) {
    return std::any_of(lines.begin(), lines.end(), [word](const String& line) {
        return std::search(line.begin(), line.end(), word.begin(), word.end(), sameLetter) != line.end();
    });
}

// Whether some line begins with "DISTRIB_RELEASE=", an optional double
// quote and `version`, ignoring the case of ASCII letters.
bool holdsDistribRelease(const StringList& lines, const String& version) {
    static constexpr std::string_view key = "DISTRIB_RELEASE=";
    return std::any_of(lines.begin(), lines.end(), [&version](const String& line) {
        if (!startsWithAnyCase(line, key)) return false;
        const std::string_view rest = std::string_view(line).substr(key.size());
        if (startsWithAnyCase(rest, version)) return true;
        return !rest.empty() && rest[0] == '"' && startsWithAnyCase(rest.substr(1), version);
    });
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
    // The os-release lines are read once here; a line naming the system
    // is looked for anywhere, in any case.
    StringList osLines = releaseLines(osRelease);
    if (!holdsAnyCase(osLines, "NAME=Corvel::OS")) {
        printError("The /etc/tolvan/os-release file is invalid !");
        printPlain(copyFromMedia);
        return false;
    }

    const String sourceDistro = releaseValue(osLines, "SOURCE_DISTRO=").lower();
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
        osLines = releaseLines(osRelease);
    }

    const String version = releaseValue(osLines, "VERSION=").lower();
    if (version.empty()) {
        printError("Missing version entry in os-release !");
        printPlain(checkInstalledRelease);
        return false;
    }
    // The version comes from a file: it must match literally ("1.4" must not
    // accept "104").
    if (!holdsDistribRelease(releaseLines(lsbRelease), version)) {
        printError("Mismatch version in os-release and lsb-release !");
        return false;
    }

    releaseVersion = version;
    sourceRelease = releaseValue(osLines, "SOURCE_RELEASE=");
    sourceVersion = releaseValue(osLines, "SOURCE_VERSION=");
    arch = releaseValue(osLines, "ARCHITECTURE=").lower();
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

    const StringList osLines = releaseLines(osRelease);
    const ChecksumKind checksum = checksumKind(releaseValue(osLines, "CHECKSUM=").lower());
    checksumType = checksum.name;
    checksumCode = checksum.code;

    if (arch == "amd64" || arch == "x86-64") {
        setenv("ARCH", "x86_64", 1);
        setenv("MARCH", "x86-64", 1);
        setenv("USRLIB", distroName == "openbsd" ? "/usr/local/lib" : "/usr/lib64", 1);
    }

    releaseBranch = releaseValue(osLines, "SOURCE_REPOSITORY=").lower();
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
