// The info command: metadata, summary, description, private data,
// dependencies, manifests, hashes, alternatives, journal entries and shared
// libraries of one package or package file.
#include "app/queries/info.h"

#include <cstdio>

#include "app/commands.h"
#include "app/packages/package-files.h"
#include "app/tolvan.h"
#include "core/i-infile.h"
#include "core/i-sequence.h"
#include "db/sqlite.h"

namespace corvel {

namespace {

// The match modes that make a manifest query a file search by path, name or checksum; showFileInfo
// refuses a manifest query for a package file while any of them is set, and showManifestInfo needs
// the manifest databases for them.
constexpr uint32_t searchBits = match::Path | match::Name | match::Checksums;

// Leading fields of the records printed below; the private branch rewrites both from the package
// file name, so they show the file and not the document.
const char* const identityFields = "identifier,version";

bool isOneOf(const String& kind, std::initializer_list<const char*> kinds) {
    for (const char* k : kinds)
        if (kind == k) return true;
    return false;
}

}  // namespace

// showFileInfo refuses these six kinds for a package file before anything is unpacked.
bool isDatabaseOnlyKind(const String& kind) {
    return isOneOf(kind, {"activity", "required", "hashes", "alt", "provides", "checksums"});
}

// Any other word comes back unchanged, the empty one included.
String catalogueKindOf(const String& kind) {
    if (kind == "requires") return String("depends");
    if (kind == "checksums") return String("hashes");
    return kind;
}

namespace {

// The first record of a package document. A document that yields no value
// at all (not XML, or no values in it) marks a broken package.
bool readDocumentRecord(Tolvan& app, const String& name, const String& document, StringMap& record) {
    Sequence records;
    // A failed read returns false here without the "Invalid or corrupt" message; that message is
    // only for a document that was read but yielded nothing.
    if (!app.readPackageDocument(name, document, &records, true)) return false;
    record.clear();
    // The record is cleared first, so a caller's stale values cannot survive when the sequence
    // holds no item; only the first item is kept.
    if (const SequenceItem* first = records.item(0)) record = *first;
    if (record.empty()) {
        app.printError("Invalid or corrupt package [%s] !", name);
        return false;
    }
    return true;
}

bool showFileInfo(Tolvan& app, const String& file, const String& kind) {
    String name, version, build;
    parsePackageFileName(file.baseName('/'), name, version, build, true);
    // Checked before unzipping, so a refused kind unpacks nothing; a plain manifest read is
    // allowed for a file, a manifest search is not.
    if (isDatabaseOnlyKind(kind) || (kind == "manifest" && (app.matchMode & searchBits))) {
        app.printError("Search mode not enabled for a file as argument !");
        return false;
    }
    if (!app.unzipPackageFile(file, name)) return false;

    // These five kinds are printed by readPackageDocument itself; "requires" reads the depends
    // document through catalogueKindOf.
    if (isOneOf(kind, {"shlibs", "depends", "requires", "settings", "manifest"}))
        return app.readPackageDocument(name, catalogueKindOf(kind), nullptr, true);
    if (kind == "manifest2") return app.listPackageArchive(name);

    StringMap record;
    if (kind == "private") {
        if (!readDocumentRecord(app, name, "private", record)) return false;
        // The document's own identifier is kept as key-id, because identifier is then overwritten
        // with the package name; an empty one adds no key-id field.
        if (!record.get("identifier").empty()) record.set("key-id", record.get("identifier"));
        record.set("identifier", name);
        record.set("version", version);
        app.printRecord(record, String(identityFields) + ",key-id,numeric-id,fingerprint,signature,key-server", 11);
        return true;
    }
    if (!readDocumentRecord(app, name, "meta", record)) return false;
    if (kind == "descr") {
        String text = record.get("description");
        // The description is cut at the first "]]": "Fast tool]]>" prints as "Fast tool", and a
        // text starting with "]]" prints as empty.
        const int end = text.find("]]");
        if (end >= 0) text = text.mid(0, end);
        record.set("description", text);
        app.printRecord(record, String(identityFields) + ",locale,bugs,tags,description", 10);
    } else if (kind == "summary") {
        app.printRecord(record,
                        String(identityFields) +
                            ",type,title,revision,section,priority,source,repository,namespace,filepath,footprint,size",
                        10);
    } else {
        // Every other kind prints the metadata record without its description field.
        record.erase(String("description"));
        app.printRecord(record, emptyString, 18);
    }
    return true;
}

bool showManifestInfo(Tolvan& app, const String& argument, bool& manifestSearchOff) {
    // With the manifest databases present, the argument is looked up as file text, with no
    // version.
    if (app.manifestsAvailable) return app.findFileOwner(argument, emptyString);
    // Search mode without manifests only raises the flag and returns false; no message is printed
    // here.
    if (app.matchMode & searchBits) {
        manifestSearchOff = true;
        return false;
    }
    String name = argument, version, section;
    if (!app.splitPackageArgument(name, version, section)) return false;
    // Otherwise the argument is a package name, and its manifest document is read under the
    // lowercase name.
    return app.readPackageDocument(name.lower(), "manifest", nullptr, true);
}

// The messages of an info query that found nothing.
bool reportNothingFound(Tolvan& app, const String& name, const String& version, const String& kind,
                        const String& section, bool& manifestSearchOff) {
    // For "zlib" and "1.3" this gives "zlib [1.3]".
    const String label = name + " [" + version + "]";
    // "required" prints to stdout but still returns false; only shlibs can turn the answer into
    // true.
    if (kind == "required") {
        std::printf("%s is not required by any other package.\n", label.c_str());
        std::fflush(stdout);
    } else if (kind == "activity") {
        app.printError("No activity entry for package [%s] !", label);
    } else if (kind == "shlibs") {
        if (!app.manifestsAvailable) {
            manifestSearchOff = true;
            return false;
        }
        // Without a listed shlibs entry, the manifest-shlibs query is tried; an answer of 0 means
        // it found and printed something.
        if (app.queryPackage(name, version, "manifest-shlibs", true, section) == 0) return true;
        app.printError("No shlib deps listed for package %s !", label);
    }
    return false;
}

bool showPackageInfo(Tolvan& app, const String& argument, const String& kind, bool& manifestSearchOff) {
    String name = argument, version, section;
    if (!app.splitPackageArgument(name, version, section)) return false;
    name.toLower();
    // Set before resolving, because packageFilter compares the name with currentArgument to decide
    // whether build rows are chosen.
    app.currentArgument = name;
    const int resolved = app.resolvePackage(name, "exact", version, section);
    // -2 (blacklisted, or several versions) leads to a search for partial matches; the command
    // still fails.
    if (resolved == -2) {
        app.approximateSearch(name, section);
        return false;
    }
    // An unresolved name stops here, except for alt and provides, which query the catalogue
    // anyway.
    if (resolved == -1 && kind != "alt" && kind != "provides") return false;

    // The shown version is the given one, or the resolved package's when none was given and
    // resolution succeeded: "zlib" resolved to 1.3 queries version "1.3".
    const String shown = !version.empty() || resolved != 0 ? version : app.currentPackage.get("version");
    if (kind == "settings") return app.readPackageDocument(name, "settings", nullptr, true);
    if (kind == "manifest2") return app.listPackageArchive(name);
    // Answer 0 means printed; 254 means nothing found and brings the kind's own message; any other
    // answer fails silently.
    const int answer = app.queryPackage(name, shown, catalogueKindOf(kind), true, section);
    if (answer == 0) return true;
    if (answer == 254) return reportNothingFound(app, name, shown, kind, section, manifestSearchOff);
    return false;
}

}  // namespace

bool Tolvan::showInfo(const String& argument, const String& kind, bool& manifestSearchOff) {
    infoKind = kind;
    // Any existing path but a folder that ends in tkg is a package file: a
    // link or other non-regular file is refused by the unzip step instead of
    // being taken for a package name.
    FileStat file;
    if (file.exists(argument) && !file.isDir() && patterns.packageSuffix.search(argument))
        return showFileInfo(*this, argument, kind);
    // Order matters: a package file path is tried first, then a manifest query, and only then a
    // package name.
    if (kind == "manifest") return showManifestInfo(*this, argument, manifestSearchOff);
    return showPackageInfo(*this, argument, kind, manifestSearchOff);
}

}  // namespace corvel
