// Listing and purging of folders: package folders, cache folders and the
// temporary files of a package operation. Symbolic links are deleted as
// links and never followed.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/packages/package-files.h"
#include "app/tolvan.h"

namespace corvel {

namespace {

enum class EntryType { Missing, Folder, Other };

EntryType entryType(const String& path) {
    struct stat record {};
    if (lstat(path.c_str(), &record) != 0) return EntryType::Missing;
    return S_ISDIR(record.st_mode) ? EntryType::Folder : EntryType::Other;
}

bool isFileOrLink(const String& path) {
    struct stat record {};
    return lstat(path.c_str(), &record) == 0 && (S_ISREG(record.st_mode) || S_ISLNK(record.st_mode));
}

// The path without trailing slashes, so that lstat sees a link itself.
String withoutTrailingSlash(String path) {
    while (path.length() > 1 && path.endsWith("/")) path.chop(1);
    return path;
}

String collapseSlashes(String path) {
    while (path.contains("//")) path.replace("//", "/");
    return path;
}

// Unlinks a file or link; an entry already gone counts as deleted.
bool deleteEntry(const String& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool removeFolder(const String& path) { return rmdir(path.c_str()) == 0 || errno == ENOENT; }

// Whether the entry belongs to package `prefix`: its base name is prefix
// followed by "_" or "-", in any case.
bool belongsToPackage(const String& path, const String& prefix) {
    const String base = withoutTrailingSlash(path).baseName('/');
    if (base.size() <= prefix.size()) return false;
    if (strncasecmp(base.c_str(), prefix.c_str(), prefix.size()) != 0) return false;
    const char next = base[prefix.size()];
    return next == '_' || next == '-';
}

}  // namespace

bool listFolder(const String& folder, StringList& out, bool fullPath) {
    if (entryType(withoutTrailingSlash(folder)) != EntryType::Folder) return false;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
        const String name(entry->d_name);
        if (name == "." || name == "..") continue;
        out.push_back(fullPath ? collapseSlashes(folder + "/" + name) : name);
    }
    closedir(dir);
    return true;
}

bool purgeFolderFiles(const String& folder, bool removeSubfolders) {
    StringList entries;
    if (!listFolder(folder, entries, true)) return false;
    bool ok = true;
    for (const String& entry : entries) {
        if (isFileOrLink(entry)) {
            ok = deleteEntry(entry) && ok;
        } else if (removeSubfolders && entryType(entry) == EntryType::Folder) {
            ok = removeFolder(entry) && ok;
        }
    }
    return ok;
}

bool Tolvan::purgeFolder(const String& folder, const String& prefix, bool recursive) {
    if (verbosity > 1) {
        if (prefix.empty())
            printNotice("Purging all files from folder %s ...", folder);
        else
            printNotice("Purging package from folder %s ...", folder);
    }
    StringList entries;
    if (!listFolder(folder, entries, true)) return false;

    bool ok = true;
    for (const String& entry : entries) {
        if (!prefix.empty() && !belongsToPackage(entry, prefix)) continue;
        const EntryType type = entryType(entry);
        if (type == EntryType::Missing) continue;
        if (type == EntryType::Other) {
            ok = deleteEntry(entry) && ok;
        } else if (recursive) {
            ok = purgeFolder(entry, prefix, true) && ok;
            ok = removeFolder(entry) && ok;
        }
    }
    if (recursive && prefix.empty()) ok = removeFolder(withoutTrailingSlash(folder)) && ok;
    return ok;
}

bool Tolvan::removePackageFolder(const String& folder) {
    if (folder.empty()) return false;
    const String scripts = collapseSlashes(folder + "/scripts/");
    if (entryType(withoutTrailingSlash(scripts)) == EntryType::Folder) {
        purgeFolder(scripts, emptyString, false);
        removeFolder(withoutTrailingSlash(scripts));
    }
    // The rest of the folder (documents, archive, "install/") belongs to the
    // package as well: purge it whole.
    purgeFolder(folder, emptyString, true);
    return entryType(withoutTrailingSlash(folder)) == EntryType::Missing;
}

void Tolvan::removeTemporaryFiles() {
    for (const String& file : temporaryFiles)
        if (isFileOrLink(file)) unlink(file.c_str());
    temporaryFiles.clear();
}

}  // namespace corvel
