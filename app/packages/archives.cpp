// Extraction and listing of package file archives with tar. Before anything
// is extracted the member list is read and checked, so that no member lands
// outside the target folder.
#include "app/packages/archives.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/packages/member-check.h"
#include "app/tolvan.h"
#include "core/i-environ.h"
#include "core/i-shell.h"

namespace corvel {

namespace {

// The pattern is a regular expression tried against the archive name. The option is inserted
// directly into the tar command line and carries its own leading and trailing spaces.
struct CompressionRule {
    const char* pattern;
    const char* option;
};

// The first matching rule wins. For example, "pkg.tar.bz2" fails the gzip pattern and matches the
// second rule, giving " -p --bzip2 ".
constexpr CompressionRule compressionRules[] = {
    {"[.](tgz|tar[.]gz)$", " --gzip "},
    {"[.](tbz|tbz2|tar[.]bz2)$", " -p --bzip2 "},
    {"[.](lz4|tar[.]lz4)$", " --use-compress-program=lz4 "},
    {"[.](txz|tar[.]xz)$", " --xz "},
};

// The archives a package folder may hold, in the order they are listed.
constexpr const char* listedArchives[] = {"archive.txz", "archive.tbz", "archive.tbz2", "archive.tgz"};

// lstat does not follow links, so a symbolic link to an archive is not treated as a regular file.
bool isRegularFile(const String& path) {
    struct stat record {};
    return lstat(path.c_str(), &record) == 0 && S_ISREG(record.st_mode);
}

// A new empty file for command output, writable by the current effective
// identity: in the program's temporary folder, else in /tmp.
String makeScratchFile() {
    // Tries the program's temporary folder first, then /tmp, and skips an empty folder name.
    // mkstemp fills in the XXXXXX in place, which is why the name is held in a writable
    // std::string. The descriptor is closed at once because the shell redirect reopens the file by
    // name.
    for (const String& folder : {tmpDir, String("/tmp")}) {
        if (folder.empty()) continue;
        std::string name = folder + "/tolvan-list-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) continue;
        close(fd);
        return String(name);
    }
    // Empty when neither folder yields a file; extractArchive treats that as failure.
    return String();
}

// A missing or unreadable file gives an empty list.
StringList readLines(const String& path) {
    StringList lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(String(line));
    return lines;
}

}  // namespace

String archiveCompressionOption(const String& archive) {
    for (const CompressionRule& rule : compressionRules) {
        const Regexpr pattern(rule.pattern);
        if (pattern.search(archive)) return String(rule.option);
    }
    return String();
}

bool Tolvan::extractArchive(const String& archive, const String& listFile, const String& targetFolder) {
    const String option = archiveCompressionOption(archive);
    if (option.empty()) {
        printError("Invalid archive format -- %s !", archive);
        return false;
    }
    // An empty tarTool falls back to "tar" found on the search path.
    const String tar = tarTool.empty() ? String("tar") : tarTool;

    // Read and check the member list first.
    const String scratch = makeScratchFile();
    if (scratch.empty()) {
        printError("Cannot create a temporary file to list archive %s !", archive);
        return false;
    }
    // -tv lists each member with its type and permissions. --numeric-owner keeps owners as
    // numbers, and --quoting-style=escape writes unusual characters as escapes. Errors are
    // discarded.
    const String listCommand = shellQuote(tar) + option + "--numeric-owner --quoting-style=escape -tvf " +
                               shellQuote(archive) + " 1> " + shellQuote(scratch) + " 2>/dev/null";
    const int listed = runCommand(listCommand);
    // The listing is read and the scratch file removed before the exit status is checked, so the
    // file is deleted even when tar failed.
    const StringList lines = readLines(scratch);
    unlink(scratch.c_str());
    if (listed != 0) {
        printError("Cannot read the members of archive %s !", archive);
        return false;
    }
    String offender;
    // Extraction is refused when any listed member fails the check; the offending member is named
    // in the message.
    if (!checkArchiveListing(lines, offender)) {
        message(colors.error, "Archive %s holds a member outside its target folder -- %s1 !", archive, offender);
        return false;
    }

    // An empty target folder means extraction into the root.
    const String target = targetFolder.empty() ? String("/") : targetFolder;
    // --no-overwrite-dir keeps the metadata of folders that already exist under the target.
    String command = shellQuote(tar) + " -C " + shellQuote(target) + option + "--no-overwrite-dir ";
    // With a list file, -v makes tar write each extracted name to that file.
    if (listFile.empty())
        command += "-xf " + shellQuote(archive);
    else
        command += "-xvf " + shellQuote(archive) + " 1> " + shellQuote(listFile);
    return runCommand(command) == 0;
}

bool Tolvan::listPackageArchive(const String& name) {
    const String folder = packageFolder(name);
    if (folder.empty()) {
        printError("No such XML file '%s' !", name);
        return false;
    }
    // Only the first regular archive found is listed, in the order of listedArchives. The result
    // is whether tar succeeded under the service identity.
    for (const char* candidate : listedArchives) {
        const String archive = folder + candidate;
        if (!isRegularFile(archive)) continue;
        const String tar = tarTool.empty() ? String("tar") : tarTool;
        return runCommandAsService(shellQuote(tar) + " -tvf " + shellQuote(archive)) == 0;
    }
    printError("No such XML file '%s' !", folder);
    return false;
}

}  // namespace corvel
