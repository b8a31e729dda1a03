// Package file names and the plain folder helpers of the package cache.
//
// Two file-name forms exist: the distribution's own .tkg files,
//     name_version#build_arch.tkg
// and Slackware-style archives,
//     name-version-arch-build.ext
// The Tolvan methods that work on package folders (unzipping, documents,
// purges) are declared in app/tolvan.h.
#pragma once

#include "core/i-string.h"
#include "core/i-strlist.h"

namespace corvel {

// Splits a package file name (a path is cut to its base name) into name,
// version and build, normalised for comparisons: "%23" and "%24" decoded to
// "#" and "$", the name lower-cased with "_" turned into "-", "_" turned into
// "-" in version and build. A build that cannot be determined is "0", or "1"
// with `defaultBuild`. `family` is the repository family the file comes from
// (Slackware-style builds are only read for "slackware", "salix", "slacky"
// and "slackbuilds"). False when no name and version could be found.
bool parsePackageFileName(const String& fileName, String& name, String& version, String& build,
                          bool defaultBuild = false, const String& family = "slackware");

// The single parts, as written in the file name (decoded, not normalised).
String packageNameOf(const String& fileName);
String packageVersionOf(const String& fileName);
String packageBuildOf(const String& fileName, bool defaultBuild = false,
                      const String& family = "slackware");

// Whether a repository-relative path from a file listing is a package file
// of that repository family; with `nameFilter`, only files of names
// containing it.
bool isRepositoryPackageFile(const String& path, const String& family,
                             const String& nameFilter = emptyString);

// Adds the entries of a folder (not "." and "..") to `out`: full paths with
// `fullPath`, else bare names. False when the folder is not a directory (a
// symbolic link is not followed) or cannot be read.
bool listFolder(const String& folder, StringList& out, bool fullPath);

// Deletes the regular files and symbolic links directly inside the folder;
// with `removeSubfolders` also removes its (then empty) subfolders.
// False when the folder cannot be listed or something could not be deleted.
bool purgeFolderFiles(const String& folder, bool removeSubfolders);

}  // namespace corvel
