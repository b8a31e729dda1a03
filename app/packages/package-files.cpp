// Package file names, package folders, the unzipping of .tkg files and the
// reading of the documents they hold.
#include "app/packages/package-files.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "app/packages/member-check.h"
#include "app/tolvan.h"
#include "core/i-environ.h"
#include "core/i-shell.h"
#include "core/i-xml.h"

namespace corvel {

namespace {

// The suffix is compared case-insensitively, so "FOO.TKG" counts too.
constexpr const char* tkgSuffix = ".tkg";
// Builds reported when a name gives none: "1" with defaultBuild, else "0".
constexpr const char* undeterminedBuild = "0";
constexpr const char* installedDefaultBuild = "1";

// Repeats until no "//" remains, so "a///b" ends as "a/b".
String collapseSlashes(String path) {
    while (path.contains("//")) path.replace("//", "/");
    return path;
}

bool endsWithNoCase(const String& text, const char* suffix) {
    const size_t length = std::char_traits<char>::length(suffix);
    // Compares the last `length` bytes ignoring case; texts shorter than the suffix never match.
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

bool isTkgName(const String& fileName) { return endsWithNoCase(fileName, tkgSuffix); }

String withoutTkgSuffix(const String& text) {
    // 4 is the length of ".tkg".
    return isTkgName(text) ? text.mid(0, text.length() - 4) : text;
}

// "%23" stands for "#" and "%24" for "$" in names taken from URLs.
String decodedBaseName(const String& fileName) {
    // Only the last "/" component is kept, and then the two escapes are decoded.
    String base = fileName.baseName('/');
    base.replace("%23", "#");
    base.replace("%24", "$");
    return base;
}

bool isOwnRepository(const String& family) {
    // Compared lower-cased, so any letter case of these two family names matches.
    const String lower = family.lower();
    return lower == "corvel" || lower == "corvelos";
}

// Case-sensitive, unlike isOwnRepository.
bool readsSlackwareBuild(const String& family) {
    return family == "slackware" || family == "salix" || family == "slacky" || family == "slackbuilds";
}

// The three parts of a file name as written in it.
struct NameParts {
    String name, version, build;
};

// name_version#build_arch.tkg
NameParts splitTkgName(const String& base) {
    // Example: for "foo_1.2#3.tkg" the name is "foo"; there is no second "_", so the version is
    // the rest, "1.2#3.tkg", cut at "#" to "1.2"; the build after the last "#" is "3.tkg", which
    // loses its suffix to become "3".
    NameParts parts;
    const int first = base.find('_');
    // Without any "_", the whole base name minus ".tkg" is the name, and version and build stay
    // empty.
    if (first < 0) {
        parts.name = withoutTkgSuffix(base);
        return parts;
    }
    parts.name = base.mid(0, first);
    const int second = base.find('_', first + 1);
    parts.version = base.mid(first + 1, second < 0 ? -1 : second - first - 1);
    const int versionHash = parts.version.rfind('#');
    if (versionHash >= 0) parts.version.truncate(versionHash);
    const int hash = base.rfind('#');
    if (hash < 0) return parts;
    parts.build = base.mid(hash + 1);
    // With an arch part, "3_i586.tkg" is cut at its last "_" to "3".
    const int underscore = parts.build.rfind('_');
    if (underscore >= 0)
        parts.build.truncate(underscore);
    else
        parts.build = withoutTkgSuffix(parts.build);
    return parts;
}

// Every "-"-separated part, empty ones included.
std::vector<String> splitAtDashes(const String& text) {
    // Starts with one field, so text with no dash, or empty text, gives one field; "a--b" gives
    // "a", "", "b".
    std::vector<String> fields(1);
    for (char c : text) {
        if (c == '-')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    return fields;
}

// name-version-arch-build.ext
NameParts splitSlackwareName(const String& base, const String& family) {
    static const Regexpr archiveSuffix("\\.(tgz|tbz|tbz2|bz2|txz|tar[.](gz|xz|bz|bz2))$");
    NameParts parts;
    const std::vector<String> fields = splitAtDashes(base);
    // Example: "foo-1.0.tgz" has only two fields, so the name becomes "foo-1.0" and version and
    // build stay empty; a suffix match at position 0 leaves the name untouched.
    if (fields.size() < 4) {
        // Not of the expected form: the whole name without its extension.
        parts.name = base;
        const int at = archiveSuffix.indexIn(base);
        if (at > 0) parts.name.truncate(at);
        return parts;
    }
    // The last three fields are version, arch and build, and everything before them is rejoined
    // with "-": "foo-bar-1.0-x86_64-2.txz" gives name "foo-bar" and version "1.0".
    const size_t nameFields = fields.size() - 3;
    for (size_t n = 0; n < nameFields; ++n) {
        if (n > 0) parts.name += "-";
        parts.name += fields[n];
    }
    parts.version = fields[nameFields];
    const String& last = fields.back();
    if (!readsSlackwareBuild(family)) return parts;
    const int at = archiveSuffix.indexIn(last);
    // The build keeps only the text before a recognised extension, such as "2" for "2.txz";
    // without one it stays empty.
    if (at > 0) parts.build = last.mid(0, at);
    return parts;
}

NameParts splitFileName(const String& fileName, const String& family) {
    const String base = decodedBaseName(fileName);
    // The form is chosen from the decoded base name, so a full path works as well.
    return isTkgName(base) ? splitTkgName(base) : splitSlackwareName(base, family);
}

// A package name that, appended to the cache folder, stays inside it.
bool isSafePackageName(const String& name) {
    // Refuses anything that, appended to a folder, would climb out of it or name more than one
    // direct child.
    return !name.empty() && name != "." && name != ".." && name.find('/') < 0 && name.find('\0') < 0;
}

bool isRegularFile(const String& path) {
    struct stat record {};
    // Uses lstat, so a symbolic link to a file is not accepted.
    return lstat(path.c_str(), &record) == 0 && S_ISREG(record.st_mode);
}

bool isNonEmptyRegularFile(const String& path) {
    struct stat record {};
    return lstat(path.c_str(), &record) == 0 && S_ISREG(record.st_mode) && record.st_size > 0;
}

// A folder we may write into: a real directory, not a link to one.
bool isRealFolder(String path) {
    while (path.length() > 1 && path.endsWith("/")) path.chop(1);
    // Trailing slashes are stripped first because a trailing "/" makes lstat follow a link to a
    // folder.
    struct stat record {};
    return lstat(path.c_str(), &record) == 0 && S_ISDIR(record.st_mode);
}

}  // namespace

// ---- File names -----------------------------------------------------------

bool parsePackageFileName(const String& fileName, String& name, String& version, String& build,
                          bool defaultBuild, const String& family) {
    const NameParts parts = splitFileName(fileName, family);
    // Only here is the name lower-cased; packageNameOf returns it as written.
    name = parts.name.lower();
    name.replace('_', '-');
    version = parts.version;
    version.replace('_', '-');
    build = parts.build;
    if (build.empty()) build = defaultBuild ? installedDefaultBuild : undeterminedBuild;
    build.replace('_', '-');
    // The build never causes a false result, since it always has a value by now.
    return !name.empty() && !version.empty();
}

// The family only affects the build, so the fixed "slackware" does not change the name or version.
String packageNameOf(const String& fileName) { return splitFileName(fileName, "slackware").name; }

String packageVersionOf(const String& fileName) { return splitFileName(fileName, "slackware").version; }

String packageBuildOf(const String& fileName, bool defaultBuild, const String& family) {
    const String build = splitFileName(fileName, family).build;
    if (!build.empty()) return build;
    return defaultBuild ? installedDefaultBuild : undeterminedBuild;
}

bool isRepositoryPackageFile(const String& path, const String& family, const String& nameFilter) {
    const String base = path.baseName('/');
    // Source folders are skipped except for the slackbuilds family, and salix folders except for
    // the salix family.
    if (family != "slackbuilds" && (path.contains("source/") || path.contains("sources/"))) return false;
    if (family != "salix" && path.contains("salix/")) return false;
    // Only a "-src_" after the first character rules the file out.
    if (base.find("-src_") > 0) return false;
    const bool own = isOwnRepository(family);
    const bool tkg = isTkgName(base);
    if (tkg && !own) return false;
    // Own repositories accept only .tkg files under "All/", and other families never accept .tkg
    // files.
    if (own && (!path.startsWith("All/") || !tkg)) return false;
    // The filter is tried on the raw base name first, then on a lower-cased copy with "_" turned
    // into "-", so filter "foo-bar" matches "Foo_Bar-1.0-x86_64-1.txz".
    if (nameFilter.empty() || base.contains(nameFilter.c_str())) return true;
    String normalized = base.lower();
    normalized.replace('_', '-');
    return normalized.contains(nameFilter.c_str());
}

// ---- Package folders ------------------------------------------------------

String Tolvan::packageFolder(const String& name) const {
    // An empty result tells callers that the name would leave the cache or that no cache is set.
    if (!isSafePackageName(name) || packagesCache.empty()) return String();
    // The trailing "/" lets callers append "scripts/" or a document name directly.
    return collapseSlashes(packagesCache + "/" + name + "/");
}

String Tolvan::doinstPath(const String& folder) const {
    // Without a folder, the path lies under the target root; collapsing removes the doubled slash
    // when the root is "/".
    return collapseSlashes((folder.empty() ? targetRoot : folder) + "/install/doinst.sh");
}

bool Tolvan::unzipPackageFile(const String& file, const String& name) {
    if (!isTkgName(file)) {
        printError("Package [%s] does not end with 'tkg' !", file.baseName('/'));
        return false;
    }
    const String folder = packageFolder(name);
    if (folder.empty() || !isNonEmptyRegularFile(file)) {
        printError("Invalid or corrupt package [%s] !", name);
        return false;
    }
    String member;
    // The member list is checked before any folder is made or file deleted, so a refused package
    // leaves the cache as it was.
    switch (inspectZipMembers(file, member)) {
        case ZipMembers::Safe:
            break;
        case ZipMembers::Unsafe:
            message(colors.error, "Package [%s] holds the unsafe member '%s1' !", name, member);
            return false;
        case ZipMembers::NotZip:
        // A zip without members is treated as corrupt too.
        case ZipMembers::Empty:
            printError("Invalid or corrupt package [%s] !", name);
            return false;
    }

    if (!makeFolders(*this, folder, 0755, true)) return false;
    if (!makeFolders(*this, folder + "scripts/", 0700, true)) return false;
    // Checked after creation, so that a symbolic link standing in for the folder is refused before
    // unzip writes into it.
    if (!isRealFolder(folder)) {
        printError("Invalid or corrupt package [%s] !", name);
        return false;
    }
    // Old files are purged unless removals are excluded; subfolders are kept.
    if ((excludeBits & exclude::Removal) == 0) purgeFolderFiles(folder, false);

    const String unzip = unzipTool.empty() ? String("unzip") : unzipTool;
    // Every part is shell-quoted: -d names the target folder, -o overwrites without asking and -qq
    // silences output.
    const String command = shellQuote(unzip) + " -d " + shellQuote(folder) + " -oqq " + shellQuote(file);
    if (runCommandAsService(command) != 0) {
        printError("Unzipping of package [%s] failed !\n", name);
        return false;
    }
    return true;
}

bool Tolvan::readPackageDocument(const String& name, const String& document, Sequence* records,
                                 bool complain) {
    const String folder = packageFolder(name);
    // The path is built even when the folder is empty, so the message can show it.
    const String path = folder + document + ".xml";
    // The document name must be one plain component, and the file must be a regular file rather
    // than a link.
    const bool usable = !folder.empty() && isSafePackageName(document) && isRegularFile(path);
    if (!usable) {
        if (complain) printError("No such XML file '%s' !", path);
        return false;
    }
    XmlReader reader(path);
    reader.verbose = verbosity > 1;
    reader.setRecords(records);
    return reader.read();
}

bool Tolvan::enterTargetRoot() {
    // An empty target root means the system root.
    const String root = targetRoot.empty() ? String("/") : targetRoot;
    if (chdir(root.c_str()) == 0) return true;
    printError("Cannot chdir to installation root folder !\n");
    return false;
}

}  // namespace corvel
