// Verification of retrieved files: detached OpenPGP signatures through the
// GnuPG tool (signify for ".sig" files), and package digests compared with
// the checksum lists and the package database. The checks are Tolvan
// methods (app/tolvan.h, section "Verification"); the helpers below are the
// pure parts.
#pragma once

#include "core/i-string.h"
#include "core/i-strmap.h"

namespace corvel {

// What the checksum-map lookup needs to know about one package file.
struct DigestKeyInput {
    String baseName;       // base name of the package file
    String altKey;         // extra key (a listing path), may be empty
    String kind;           // "hashes" or "signature"
    String sourceDistro;   // the source distribution name ("slackware", ...)
    String family;         // the package's repository family ("archive-pkgsrc")
    String archivePath;    // the package's archive path ("archive-source")
    String repositoryPath; // the package's path in its repository ("filepath")
};

// The expected digest from the checksum map, trying the keys in their fixed
// order (base name, alternative key, the slackware-specific keys, the
// family key, the repository folder key); empty when none gives one.
String checksumMapDigest(const StringMap& checksums, const DigestKeyInput& input);

// Database field and fall-back field, and the display label, for a digest
// kind and code: "signature" -> ("signature", "", "CHECKSUM: "); "hashes"
// with 0/1/4/6 -> ("md5sum", "archive-md5sum", "MD5SUM: ") and so on. False
// for an unknown combination.
bool digestRecordFields(const String& kind, int code, String& field, String& fallback,
                        String& label);

}  // namespace corvel
