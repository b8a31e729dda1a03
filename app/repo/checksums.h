// Checksum lists of the repositories: their local and remote names, the
// line syntax, and the repository keys that sign them. The fetch, staleness,
// load and key checks are Tolvan methods (app/tolvan.h, section "Metadata
// synchronisation"); the helpers below are the pure parts.
#pragma once

#include "core/i-string.h"
#include "core/i-strlist.h"

namespace corvel {

class Tolvan;

// The name a variant's local files carry: "corvelos" for the own
// repository (corvel, corvelos), else the variant lower-cased; an empty
// variant stands for the source distribution.
String checksumVariantName(const Tolvan& app, const String& variant);
// checksumsCache + name + ".checksums".
String checksumListPath(const Tolvan& app, const String& variant);
// The remote list below the variant's metadata URL for a mirror base:
// "/CHECKSUMS." + checksum type for the own repository, "/CHECKSUMS.md5"
// otherwise, with ".gz" for salix.
String checksumListUrl(const Tolvan& app, const String& variant, const String& base);

// One line of a checksum list: a hexadecimal digest of 32, 40, 64, 96 or
// 128 digits, white space, and a path ("*" in front of the path, the binary
// marker of the digest tools, is dropped). Comment lines, headings and
// other text answer false.
bool parseChecksumLine(const String& line, String& digest, String& path);
// A path as the checksum map keeps it for other repositories: surrounding
// white space trimmed and a leading "./" removed.
String repositoryRelativePath(const String& path);
// Whether a path names a package file (".tgz", ".tbz", ".tbz2", ".bz2",
// ".txz", ".tkg" or ".zip", not ".txt" or ".asc").
bool isPackageListEntry(const String& path);

// The repository key names (without ".asc") an installation must hold, in
// check order.
StringList repositoryKeyNames(const String& arch, const String& releaseVersion);

}  // namespace corvel
