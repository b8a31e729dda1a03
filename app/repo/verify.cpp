// Signature and digest checks of retrieved files.
#include "app/repo/verify.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/repo/fetch.h"
#include "app/tolvan.h"
#include "core/i-digest.h"
#include "core/i-environ.h"
#include "core/i-infile.h"
#include "core/i-regexpr.h"
#include "core/i-shell.h"

namespace corvel {

namespace {

// Uses lstat, so a symbolic link fails even when it points to a regular file, and a zero-length
// file fails too.
bool regularNonEmpty(const String& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Returns the text after the last "/", or the whole path when there is none:
// "slackware64/a/bash.txz" gives "bash.txz", and a path ending in "/" gives an empty text.
String baseOf(const String& path) {
    const int slash = path.rfind('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// The folder part of a relative path, "." when it has none.
String folderOf(const String& path) {
    // A leading slash gives an empty folder: "/pkg.txz" yields "", while "extra/foo/foo.txz"
    // yields "extra/foo".
    const int slash = path.rfind('/');
    if (slash < 0) return ".";
    return path.mid(0, slash);
}

// The digest stored under `key`, or an empty text.
String lookup(const StringMap& map, const String& key) {
    // An empty key is never looked up, so an unset alternative key or archive path cannot match an
    // entry stored under an empty key.
    if (key.empty()) return emptyString;
    const auto found = map.find(key);
    return found == map.end() ? emptyString : found->second;
}

bool isSignifySignature(const String& path) {
    // Compiled once, on the first call, and shared by every later call.
    static const Regexpr re("[.]sig$");
    return re.search(path);
}

}  // namespace

// The first key that gives a non-empty value wins. Example: kind "hashes", distro "slackware",
// family "salix", archive path "extra/foo/foo.txz", base "foo-1.txz". If neither the base name nor
// the alternative key is stored, and no key's base name equals "foo-1.txz", the lookup falls to
// the nested key "./extra/foo/foo-1.txz" and, after that, to the repository folder key.
String checksumMapDigest(const StringMap& checksums, const DigestKeyInput& in) {
    if (checksums.empty()) return emptyString;
    String digest = lookup(checksums, in.baseName);
    if (digest.empty()) digest = lookup(checksums, in.altKey);

    const bool slackwareHashes = in.kind == "hashes" && in.sourceDistro == "slackware";
    if (digest.empty() && slackwareHashes) {
        // Takes the first entry, in the map's own iteration order, whose key ends in the package's
        // base name. When several folders list the same base name, that order decides which digest
        // is used.
        for (const auto& [key, value] : checksums) {
            if (value.empty() || baseOf(key) != in.baseName) continue;
            digest = value;
            break;
        }
        if (digest.empty() && in.family == "slackware") {
            digest = lookup(checksums, in.archivePath);
            if (digest.empty()) digest = lookup(checksums, in.baseName);
        }
    }
    if (digest.empty()) {
        // In these families a checksum list keys entries by "./" plus the archive folder. Without
        // an archive path, the base name is tried again instead.
        const bool nested = slackwareHashes &&
                            (in.family == "salix" || in.family == "slacky" || in.family == "slackbuilds");
        if (nested && !in.archivePath.empty())
            digest = lookup(checksums, "./" + folderOf(in.archivePath) + "/" + in.baseName);
        else
            digest = lookup(checksums, in.baseName);
    }
    // The last resort is the folder of the repository path joined to the base name, e.g.
    // "pkgs/x/foo.txz" with base "foo-1.txz" gives "pkgs/x/foo-1.txz".
    if (digest.empty() && !in.repositoryPath.empty())
        digest = lookup(checksums, folderOf(in.repositoryPath) + "/" + in.baseName);
    return digest;
}

bool digestRecordFields(const String& kind, int code, String& field, String& fallback, String& label) {
    // The fallback is cleared first, so "signature" always returns an empty fallback. On a false
    // return, `field` and `label` keep whatever the caller passed in.
    fallback.clear();
    if (kind == "signature") {
        field = "signature";
        label = "CHECKSUM: ";
        return true;
    }
    if (kind != "hashes") return false;
    switch (code) {
    case DigestMD5:
        field = "md5sum";
        label = "MD5SUM: ";
        break;
    case DigestSHA1:
        field = "sha1sum";
        label = "SHA1SUM: ";
        break;
    case DigestSHA256:
        field = "sha256sum";
        label = "SHA256SUM: ";
        break;
    case DigestSHA512:
        field = "sha512sum";
        label = "SHA512SUM: ";
        break;
    default:
        return false;
    }
    // For example, SHA256 gives the fallback field "archive-sha256sum".
    fallback = "archive-" + field;
    return true;
}

// ------------------------------------------------------------ Tolvan methods

int Tolvan::defaultDigestCode() const {
    // The release is compared as plain text with "1.2", not as a version.
    if (arch == "i486" && releaseVersion.compare("1.2") <= 0) return DigestSHA1;
    return DigestSHA256;
}

String Tolvan::pgpCommand(const String& file, const String& action, bool showOutput) {
    // Quiet flags are added only when output is hidden and verbosity is below 3.
    const bool quietRun = !showOutput && verbosity < 3;
    if (isSignifySignature(file)) {
        if (signifyTool.empty()) {
            // A result equal to the bare name means the search found nothing. requireTool then
            // tries "signify-openbsd" and prints its own error. The path found is kept in
            // signifyTool for later calls, and an empty command tells the caller to fail.
            const String found = findExecutable("signify");
            if (found != "signify")
                signifyTool = found;
            else if (!requireTool("signify-openbsd", signifyTool))
                return emptyString;
        }
        // signify verifies with -V and takes the signed file after -m.
        String line = shellQuote(signifyTool) + " -V";
        if (!targetRoot.empty())
            line += " -p " + shellQuote(systemRoot + "/etc/signify/openbsd-" + openbsdRelease + "-base.pub");
        if (quietRun) line += " -q";
        // The line ends in "-m", so the caller must append the signed file;
        // verifyDetachedSignature does this.
        return line + " -x " + shellQuote(file) + " -m";
    }
    String line = shellQuote(pgpTool);
    // With a target root, GnuPG uses the target's keyring folder instead of the caller's home
    // keyring.
    if (!targetRoot.empty()) line += " --homedir " + shellQuote(keyringFolder);
    if (quietRun) line += " -q --no-verbose";
    if (action == "import") return line + " --import " + shellQuote(file);
    return line + " --verify " + shellQuote(file);
}

bool Tolvan::verifyDetachedSignature(const String& signatureFile, const String& signedFile, bool showOutput) {
    String line = pgpCommand(signatureFile, "verify", showOutput);
    if (line.empty()) return false;
    line += " " + shellQuote(signedFile);
    // The redirection goes after the signed file, so it applies to the whole tool run; it is added
    // only at verbosity below 2.
    if (!showOutput && verbosity < 2) line += " 1> /dev/null 2>&1";
    // Success is judged only by a zero exit status of the shell command.
    if (runCommand(line) == 0) return true;
    if (traceBits & trace::GnuPG)
        ::syslog(LOG_USER | LOG_ERR, "GnuPG verification of '%s' failed !", signedFile.c_str());
    return false;
}

bool Tolvan::verifyPackageSignature(const String& name, const String& packageFile) {
    const String signature = packageFile + ".asc";
    if (!regularNonEmpty(signature)) {
        printError("The '.asc' GnuPG signature file is missing !");
        if (traceBits & trace::GnuPG)
            ::syslog(LOG_USER | LOG_ERR, "No '%s.asc' GnuPG signature found !", packageFile.c_str());
        return false;
    }
    if (verifyDetachedSignature(signature, packageFile, false)) return true;
    printError("GnuPG verification of '%s' failed !", name);
    return false;
}

bool Tolvan::fetchVerifiedSignature(const String& url, const String& localFile) {
    const String signature = localFile + ".asc";
    const String base = baseOf(localFile);
    // A downloaded signature with a line matching "<!DOCTYPE" is taken as an HTML error page from
    // the server and treated as not found.
    if (!fetchFile(url + ".asc", signature, "wget-sync") || fileHasLine(signature, "<!DOCTYPE")) {
        printError("GnuPG signature of '%s' was not found !", base);
        return false;
    }
    if (verbosity > 0) printNotice("Verifying GnuPG signature of '%s' ...", base);
    if (verifyDetachedSignature(signature, localFile, true)) return true;
    printError("Could not verify GnuPG signature of '%s' !", base);
    return false;
}

bool Tolvan::importKey(const String& keyFile) {
    struct stat st {};
    // An empty path or a file that stat cannot reach fails before any tool runs.
    if (keyFile.empty() || ::stat(keyFile.c_str(), &st) != 0) return false;
    const String line = pgpCommand(keyFile, "import", true);
    if (line.empty() || runCommand(line) != 0) return false;
    String folder = confPath();
    // Adds the slash only when missing, so the marker folder is always "<conf>/.imported".
    if (!folder.endsWith("/")) folder += "/";
    folder += ".imported";
    // A folder that already exists is accepted; any other mkdir error stops before the marker is
    // written.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // Each imported key leaves an empty marker file, mode 0640, named after the key file's base
    // name.
    return OutputFile::writeFile(folder + "/" + baseOf(keyFile), emptyString, 0640);
}

bool Tolvan::verifyOwnPackage(const String& name, const String& version, const String& packageFile,
                              const String& altKey) {
    // "hashes" includes the "checkpkg" bit.
    if (excludeBits & exclude::CheckPkg) return true;
    return checkPackageDigest(name, version, packageFile, "signature", defaultDigestCode(), altKey);
}

bool Tolvan::verifyForeignPackage(const String& name, const String& version, const String& packageFile,
                                  const String& altKey) {
    // Skipped only when every bit of exclude::Hashes is set, whereas own packages test only the
    // CheckPkg bit.
    if ((excludeBits & exclude::Hashes) == exclude::Hashes) return true;
    // Slackware sources are checked with MD5; every other source uses the release's default
    // digest.
    const int code = sourceDistro == "slackware" ? static_cast<int>(DigestMD5) : defaultDigestCode();
    return checkPackageDigest(name, version, packageFile, "hashes", code, altKey);
}

bool Tolvan::checkPackageDigest(const String& name, const String& version, const String& packageFile,
                                const String& kind, int code, const String& altKey) {
    const String base = baseOf(packageFile);
    const bool verbose = verbosity > 0;
    if (verbose) message(colors.notice, "Verifying checksum of %s [%s1] ...", base, name);
    struct stat st {};
    // Plain stat follows links here, unlike regularNonEmpty, so a link to a non-empty package file
    // is accepted.
    if (::stat(packageFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        printError("No such file -- '%s' !", base);
        return false;
    }
    const String digest = fileDigest(packageFile, code);
    String field, fallback, label;
    // A failed hash and an unknown kind/code pair are both reported as a hashing failure.
    if (digest.empty() || !digestRecordFields(kind, code, field, fallback, label)) {
        printError("Hashing of file '%s' failed !", base);
        return false;
    }

    DigestKeyInput keys;
    keys.baseName = base;
    keys.altKey = altKey;
    keys.kind = kind;
    keys.sourceDistro = sourceDistro;
    keys.family = lookup(currentPackage, "archive-pkgsrc");
    keys.archivePath = lookup(currentPackage, "archive-source");
    keys.repositoryPath = lookup(currentPackage, "filepath");
    // The list digest is lower-cased, so upper-case hex in a checksum list still compares equal.
    const String listDigest = checksumMapDigest(checksums, keys).lower();

    String recordDigest;
    StringMap record;
    // The record source is optional; a zero return means a record was found. The named field is
    // tried before its "archive-" fallback.
    if (packageRecordSource && packageRecordSource(*this, name, version, kind, record) == 0) {
        recordDigest = lookup(record, field);
        if (recordDigest.empty()) recordDigest = lookup(record, fallback);
        recordDigest = recordDigest.lower();
    }

    // With neither a list nor a record digest, the package is logged in integrityFailures under
    // the current mirror's base URL.
    if (listDigest.empty() && recordDigest.empty()) {
        printError("No checksums found for package [%s] !", name + "_" + version);
        integrityFailures[name] = currentBaseUrl;
        return false;
    }
    if (verbose) {
        std::printf("%s%s%s%s\n", colors.info.c_str(), label.c_str(), colors.reset.c_str(), digest.c_str());
        std::fflush(stdout);
    }
    // A match with either source is enough, even when the two sources disagree.
    if (digest == listDigest || digest == recordDigest) {
        if (verbose)
            printSuccess(kind == "signature" ? "Package [%s] has a valid checksum !"
                                             : "Archive of [%s] has a valid checksum !",
                         name);
        // Success clears earlier failure entries for this name, so a retry from another mirror
        // erases a previous failure.
        failureReasons.erase(name);
        htmlFailures.erase(name);
        verifiedPackages[name] = true;
        return true;
    }

    integrityFailures[name] = currentBaseUrl;
    printError("Integrity check of package [%s] failed !", name);
    // The record digest is shown as the expected value when there is one; otherwise the list
    // digest is shown.
    printError("Checksum '%s' was expected !", recordDigest.empty() ? listDigest : recordDigest);
    // A file with HTML lines is usually an error page served in place of the package; such cases
    // are also logged in htmlFailures.
    if (fileHasLine(packageFile, "<html>|<!DOCTYPE HTML")) {
        htmlFailures[name] = currentBaseUrl;
        printError("Archive's file type is HTML -- octet-type expected !");
    }
    if (kind == "signature") printWarning("Package checksums may be out-of-date.\n");
    ::syslog(LOG_USER | LOG_WARNING, "Checksum verification of package [%s] failed !", name.c_str());
    return false;
}

}  // namespace corvel
