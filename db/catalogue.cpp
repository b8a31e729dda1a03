// The query catalogue: the statement of every named query and queryPackage,
// which runs one and hands its result to the display or the records.
#include "db/catalogue.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>

#include "app/dispatch.h"
#include "app/tolvan.h"
#include "db/sqlite.h"

namespace corvel {

namespace {

using Request = CatalogueRequest;

bool isV2(const Request& r) { return r.formatTag == "v2"; }

// " AND version = 'V'", or " AND section = 'S'" when a section is given.
String clause(const Request& r) {
    // A section outranks a version, so when both are set only the section restricts the rows; with
    // neither set the result is empty and statements end in a bare ";". Both values pass through
    // sqlQuote and are never pasted in raw.
    if (!r.section.empty()) return String(" AND section = " + sqlQuote(r.section));
    if (!r.version.empty()) return String(" AND version = " + sqlQuote(r.version));
    return String();
}

// "identifier = 'ID' "
String byIdentifier(const Request& r) { return String("identifier = " + sqlQuote(r.identifier) + " "); }

// The dependency kind column and the package type column of the layout.
const char* kindColumn(const Request& r) { return isV2(r) ? "deptype" : "type"; }
// In the v2 layout the dependency kind is in "deptype" and the package type is in "type". The
// older layout uses "type" and "pkgtype", so the same column name means different things in the
// two layouts.
const char* typeColumn(const Request& r) { return isV2(r) ? "type" : "pkgtype"; }

// The parentheses let callers join this with AND to other conditions without the OR binding to
// those conditions.
String dependsOrPrecedes(const Request& r) {
    const String column = kindColumn(r);
    return String("( " + column + " = 'precedes' OR " + column + " = 'depends' )");
}

// A version naming a source build: "-src" after at least one other character.
bool isSourceVersion(const String& version) { return version.length() > 4 && version.endsWith("-src"); }

// The matchMode bits drive this statement: 1 asks for an exact match, 2 searches by path, 4 by
// basename, and 8 returns checksums instead of version and content type. When neither 2 nor 4 is
// set, it lists every manifest row of the identifier with owner, group, size, local date and mode.
String manifestStatement(const Request& r) {
    String search = r.identifier;
    // Asterisks become SQL LIKE wildcards, so "lib*" becomes "lib%". Under bit 1 the value is
    // compared with "=", where '%' has no wildcard meaning.
    search.replace('*', '%');
    const bool path = r.matchMode & 2;
    const bool name = r.matchMode & 4;
    const bool checksums = r.matchMode & 8;
    const bool exact = r.matchMode & 1;
    String text;
    if (path || name) {
        text = checksums ? "SELECT identifier,path,md5sum,sha1sum,sha256sum,sha512sum FROM manifests.manifests WHERE "
                         : "SELECT identifier,version,mimetype,path FROM manifests.manifests WHERE ";
        // Path wins when bits 2 and 4 are both set.
        const String column = path ? "path" : "basename";
        // Without bit 1 the search is a substring match. For example, matchMode 2 and "bin" give:
        // path LIKE '%bin%'.
        if (exact)
            text += column + " = " + sqlQuote(search) + " ";
        else
            text += column + " LIKE " + sqlQuote("%" + search + "%") + " ";
    } else {
        // This branch uses the raw identifier; the wildcard-converted search text is unused here.
        text = String(
            "SELECT owner,\"group\",size,strftime('%Y-%m-%d %H:%M',date,'unixepoch','localtime'),mimetype,path,posix "
            "FROM manifests.manifests WHERE " +
            byIdentifier(r));
    }
    // The section or version restriction is appended in both branches, so it also narrows path and
    // basename searches.
    return String(text + clause(r) + ";");
}

using Builder = std::function<String(const Request&)>;

// Maps each query kind to a function that builds its SQL from the request. The table is built
// once, on first use. A kind absent from the table makes catalogueStatement answer with an empty
// string.
const std::map<String, Builder>& builders() {
    static const std::map<String, Builder> table = {
        {"meta", [](const Request& r) { return String("SELECT * FROM packages WHERE " + byIdentifier(r) + clause(r) + ";"); }},
        {"metadata",
         [](const Request& r) { return String("SELECT * FROM packages WHERE " + byIdentifier(r) + clause(r) + ";"); }},
        {"downgrade",
         [](const Request& r) {
             // No section or version restriction is applied, so every row of the identifier comes
             // back, ordered by version descending.
             return String("SELECT identifier,version,filepath,\"archive-source\" FROM packages WHERE " + byIdentifier(r) +
                           "ORDER BY version DESC;");
         }},
        {"signature",
         [](const Request& r) {
             return String("SELECT algorithm,signature FROM packages WHERE " + byIdentifier(r) + clause(r) + ";");
         }},
        {"hashes",
         [](const Request& r) {
             return String("SELECT * FROM hashes WHERE identifier = " + sqlQuote(r.identifier) + clause(r) + ";");
         }},
        {"activity",
         [](const Request& r) {
             String text = "SELECT * FROM updates.activity";
             // With an empty identifier, the activity of every package is listed.
             if (!r.identifier.empty()) text += " WHERE identifier = " + sqlQuote(r.identifier);
             return String(text + " ORDER BY date DESC;");
         }},
        {"last-install",
         [](const Request& r) {
             String text = "SELECT version,revision,date,status";
             // Only releases comparing at or above "1.2" select the build number column.
             if (releaseAtLeast12(r.releaseVersion)) text += ",\"build-nb\"";
             text += " FROM updates.activity WHERE identifier = " + sqlQuote(r.identifier) +
                     " AND (status = 'installed' OR status = 'updated')";
             // Here the version is a lower bound rather than an exact match, and no section is
             // applied. LIMIT 1 keeps only the latest installed or updated record.
             if (!r.version.empty()) text += " AND version >= " + sqlQuote(r.version);
             return String(text + " ORDER BY date DESC LIMIT 1;");
         }},
        {"purged",
         [](const Request&) {
             return String("SELECT identifier,version,revision,\"build-nb\" FROM packages WHERE status = 'removed';");
         }},
        {"installed",
         [](const Request& r) {
             return String("SELECT identifier FROM packages WHERE identifier = " + sqlQuote(r.identifier) +
                           " AND (status = 'installed' OR status = 'updated') " + clause(r) + ";");
         }},
        {"tags",
         [](const Request& r) {
             return String("SELECT tags FROM descriptions.descriptions WHERE " + byIdentifier(r) + clause(r) + ";");
         }},
        {"descr",
         [](const Request& r) {
             String restrict = clause(r);
             // A language narrows the result to one locale; an empty language keeps every locale.
             if (!r.language.empty()) restrict += " AND locale = " + sqlQuote(r.language);
             return String("SELECT * FROM descriptions.descriptions WHERE " + byIdentifier(r) + restrict + ";");
         }},
        {"private", [](const Request& r) { return String("SELECT * FROM private WHERE " + byIdentifier(r) + clause(r) + ";"); }},
        {"summary",
         [](const Request& r) {
             return String(
                 "SELECT identifier,type,title,version,revision,section,priority,source,repository,namespace,filepath,"
                 "algorithm,signature,footprint,size,status FROM packages WHERE " +
                 byIdentifier(r) + clause(r) + " ORDER BY version DESC;");
         }},
        {"prio-section",
         [](const Request& r) { return String("SELECT identifier,version FROM packages WHERE " + r.selectorFilter + ";"); }},
        {"status",
         [](const Request& r) {
             return String("SELECT identifier,version,status,size,footprint FROM packages WHERE " + byIdentifier(r) +
                           clause(r) + ";");
         }},
        {"status-version",
         [](const Request& r) {
             return String("SELECT version,revision,priority FROM packages WHERE " + byIdentifier(r) + clause(r) +
                           " AND ( status = 'installed' OR status = 'updated' );");
         }},
        {"pkg-binary",
         [](const Request& r) {
             // Binary and build variants split on the literal "type" column whatever the layout,
             // unlike typeColumn.
             return String("SELECT identifier,version,status,priority,size,footprint,\"archive-size\" FROM packages "
                           "WHERE identifier = " +
                           sqlQuote(r.identifier) + " AND type != 'build'" + clause(r) + " ORDER BY version DESC;");
         }},
        {"pkg-build",
         [](const Request& r) {
             return String("SELECT identifier,version,status,priority,size,footprint,\"archive-size\" FROM packages "
                           "WHERE identifier = " +
                           sqlQuote(r.identifier) + " AND type = 'build'" + clause(r) + " ORDER BY version DESC;");
         }},
        {"brief",
         [](const Request& r) {
             // The filter produced by the packageFilter callback replaces the usual section or
             // version clause. queryPackage fills it in before building the statement.
             return String("SELECT identifier,status,version,revision,\"archive-pkgsrc\",\"build-nb\" FROM packages WHERE " +
                           byIdentifier(r) + r.packageFilter + ";");
         }},
        {"sysinst",
         [](const Request& r) {
             return String(
                 "SELECT identifier,type,title,version,section,source,status,priority,repository,filepath,revision,"
                 "\"archive-source\",\"archive-pkgsrc\",\"archive-redirect\",\"archive-update\",\"has-sharedlib\","
                 "\"has-scripts\",\"source-archive\",\"build-nb\" FROM packages WHERE " +
                 byIdentifier(r) + clause(r) + ";");
         }},
        {"conflicts",
         [](const Request& r) {
             // Ordering by "item:idx" returns conflicts in their declared order.
             return String("SELECT \"item:identifier\",\"item:version\",\"item:op\" FROM dependencies WHERE identifier = " +
                           sqlQuote(r.identifier) + " AND " + kindColumn(r) +
                           " = 'conflicts' ORDER BY \"item:idx\" ASC;");
         }},
        {"depends-check",
         [](const Request& r) {
             String text = "SELECT \"item:identifier\",\"item:version\" FROM dependencies WHERE identifier = " +
                           sqlQuote(r.identifier);
             // The filter is added only from release "1.2" on, matching kindUsesPackageFilter.
             // Outside v2 it is rewritten so that its type test names the older pkgtype column.
             if (releaseAtLeast12(r.releaseVersion)) text += isV2(r) ? r.packageFilter : pkgtypeClause(r.packageFilter);
             return String(text + " AND " + dependsOrPrecedes(r) + " ORDER BY \"item:idx\" ASC;");
         }},
        {"depends",
         [](const Request& r) {
             return String("SELECT * FROM dependencies WHERE identifier = " + sqlQuote(r.identifier) + " ORDER BY " +
                           kindColumn(r) + " AND \"item:idx\";");
         }},
        {"shlibs",
         [](const Request& r) {
             return String("SELECT * FROM shlibs WHERE " + byIdentifier(r) + clause(r) + " ORDER BY " + kindColumn(r) +
                           ";");
         }},
        {"alt",
         [](const Request& r) { return String("SELECT * FROM alternatives WHERE " + byIdentifier(r) + clause(r) + ";"); }},
        {"provides",
         [](const Request& r) {
             return String("SELECT * FROM dependencies WHERE \"item:identifier\" = " + sqlQuote(r.identifier) + " " +
                           clause(r) + " AND " + kindColumn(r) + " = 'provides';");
         }},
        {"required",
         [](const Request& r) {
             // A version ending in "-src" asks for dependents of type build; any other version
             // asks for non-build dependents. For example, "2.1-src" gives " = 'build'".
             const char* test = isSourceVersion(r.version) ? " = 'build'" : " != 'build'";
             return String("SELECT * FROM dependencies WHERE \"item:identifier\" = " + sqlQuote(r.identifier) + " AND " +
                           typeColumn(r) + test + " AND " + dependsOrPrecedes(r) + "  ORDER BY " + kindColumn(r) + ";");
         }},
        {"required-check",
         [](const Request& r) {
             // Answers installed or updated packages that depend on or precede the identifier. The
             // scanned and current packages, taken from the Tolvan's requiredCheck fields, are
             // left out.
             return String(
                 "SELECT identifier FROM packages WHERE ( status = 'installed' OR status = 'updated' ) AND identifier IN "
                 "(SELECT identifier FROM dependencies WHERE \"item:identifier\" = " +
                 sqlQuote(r.identifier) + " AND identifier != " + sqlQuote(r.scanned) + " AND identifier != " +
                 sqlQuote(r.current) + " AND " + dependsOrPrecedes(r) + ");");
         }},
        {"manifest-shlibs",
         [](const Request& r) {
             // Keeps only the manifest entries whose doctype is library.
             return String("SELECT path FROM manifests.manifests WHERE " + byIdentifier(r) + clause(r) +
                           " AND doctype = 'library';");
         }},
        {"manifest-files",
         [](const Request& r) {
             return String("SELECT path FROM manifests.manifests WHERE " + byIdentifier(r) + clause(r) + ";");
         }},
        {"manifest", manifestStatement},
    };
    return table;
}

// Letters, digits, underscore and hyphen. pkgtypeClause uses this so that " AND type" must end at
// a word boundary; " AND types" is not rewritten.
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Kinds whose answer is decided by whether a row came back, the statement
// staying current for the caller.
bool isRowCheckKind(const String& kind) {
    // For these kinds, queryPackage answers 0 when a row came back and 254 when not, before any
    // printing or fetching.
    return kind == "pkg-binary" || kind == "pkg-build" || kind == "status-info" || kind == "depends-check";
}

// The currentPackage entries the "sysinst" and "brief" rows fill.
const char* const sysinstFields[] = {"status",         "version",        "revision",       "type",
                                     "title",          "build-nb",       "source",         "priority",
                                     "section",        "filepath",       "source-archive", "archive-source",
                                     "archive-pkgsrc", "archive-update", "archive-redirect"};
// The two "has-" flags are not in these lists; queryPackage sets them separately as integer text.
const char* const briefFields[] = {"status", "version", "revision", "build-nb", "archive-pkgsrc"};

// Passes the stored value through toLong in base 10 and back to decimal text, so the flags hold
// plain integer text.
String integerText(const String& value) { return String(std::to_string(value.toLong(nullptr, 10))); }

}  // namespace

// Uses String::compare against "1.2" and answers true when the release compares equal or greater.
bool releaseAtLeast12(const String& releaseVersion) { return releaseVersion.compare("1.2") >= 0; }

// Copies the clause, replacing each whole-word " AND type" outside single-quoted literals with "
// AND pkgtype". For example, " AND type = 'build'" becomes " AND pkgtype = 'build'", while text
// inside quotes is left as it is.
String pkgtypeClause(const String& clause) {
    static const std::string from = " AND type";
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < clause.size(); ++i) {
        const char c = clause[i];
        // The toggle runs before the match test, so the quote itself counts as quoted. A doubled
        // '' flips the state twice and leaves it unchanged.
        if (c == '\'') quoted = !quoted;
        if (!quoted && clause.compare(i, from.size(), from) == 0 &&
            (i + from.size() == clause.size() || !isIdentifierChar(clause[i + from.size()]))) {
            out += " AND pkgtype";
            // Moves i to the last matched character; the loop's ++i then steps past the match.
            i += from.size() - 1;
            continue;
        }
        out += c;
    }
    return String(std::move(out));
}

// An unknown kind answers with an empty string, which queryPackage turns into 255.
String catalogueStatement(const CatalogueRequest& request) {
    auto it = builders().find(request.kind);
    if (it == builders().end()) return String();
    return it->second(request);
}

// brief always takes a package filter; depends-check takes one only from release "1.2" on.
bool kindUsesPackageFilter(const String& kind, const String& releaseVersion) {
    return kind == "brief" || (kind == "depends-check" && releaseAtLeast12(releaseVersion));
}

bool kindUsesSelectorFilter(const String& kind) { return kind == "prio-section"; }

// Returns 0 on success and 254 when nothing was found or fetched. It returns 255 when there is no
// database, no statement, an unset view or filter callback, or a query failure the database
// reports as not ok. With print set, the result goes to a table or line view. Otherwise sysinst,
// brief and tags rows fill currentPackage, and every other kind fetches into queryRecord.
int Tolvan::queryPackage(const String& identifier, const String& version, const String& kind, bool print,
                         const String& section) {
    if (!database) return 255;
    CatalogueRequest request;
    request.kind = kind;
    request.identifier = identifier;
    request.version = version;
    request.section = section;
    request.formatTag = formatTag;
    request.releaseVersion = releaseVersion;
    request.language = language;
    request.matchMode = matchMode;
    request.scanned = requiredCheckScanned;
    request.current = requiredCheckCurrent;
    // The filter callbacks are optional. A kind that needs one fails with 255 when it is unset, so
    // no statement is built without the filter.
    if (kindUsesPackageFilter(kind, releaseVersion)) {
        if (!catalogueViews.packageFilter) return 255;
        request.packageFilter = catalogueViews.packageFilter(*this, identifier, section, version);
    }
    if (kindUsesSelectorFilter(kind)) {
        if (!catalogueViews.selectorFilter) return 255;
        request.selectorFilter = catalogueViews.selectorFilter(*this, identifier, section);
    }
    const String statement = catalogueStatement(request);
    if (statement.empty()) return 255;

    // The flags are reset before the query, so a sysinst that finds no row leaves them at "0"
    // instead of the previous package's values.
    if (kind == "sysinst") {
        currentPackage.set("has-sharedlib", "0");
        currentPackage.set("has-scripts", "0");
    }
    if (!database->query(statement)) {
        const String text = database->errorMessage();
        // Outside v2, a missing pkgtype column means the schema predates that layout. The program
        // then finalizes the database and exits with status 1 instead of returning.
        if (formatTag != "v2" && text.contains("no such column: pkgtype")) {
            printError("The database schema is not up-to-date.\nYou must upgrade your installation !\n");
            database->finalize();
            exitProgram(1);
        }
        // Whatever the layout, a failed query returns 255 only when the database reports it is not
        // ok. Otherwise control goes on to the row test.
        if (formatTag == "v2") {
            std::fprintf(stderr, "Error: %s'\n", text.c_str());
            std::fprintf(stderr, "Server Error: %s'\n", text.c_str());
            std::fflush(stderr);
        }
        if (!database->ok()) {
            database->finalize();
            return 255;
        }
    }
    const bool found = database->hasRow();

    if (isRowCheckKind(kind)) return found ? 0 : 254;
    // A manifest listing by identifier with no row counts as not found. A path, basename or
    // checksum search goes on to the view or fetch even when it found no row.
    const bool searchBits = matchMode & (2 | 4 | 8);
    if ((kind == "sysinst" || kind == "brief" || kind == "purged" || (kind == "manifest" && !searchBits)) && !found)
        return 254;

    if (print) {
        // Checksum manifest searches (bit 8) use the line view; every other manifest form uses the
        // table view.
        const bool tableForm = kind == "activity" || kind == "required" || kind == "depends" ||
                               kind == "manifest-shlibs" || (kind == "manifest" && !(matchMode & 8));
        auto view = tableForm ? catalogueViews.showTable : catalogueViews.showLines;
        if (!view) return 255;
        return view(*this, kind) ? 0 : 254;
    }

    if (kind == "sysinst" || kind == "brief" || kind == "tags") {
        StringMap row;
        // A row that cannot be turned into a map counts as not found.
        if (!database->rowToMap(row)) return 254;
        if (kind == "tags") {
            currentPackage.set("tags", row.get("tags"));
        } else if (kind == "brief") {
            for (const char* field : briefFields) currentPackage.set(field, row.get(field));
        } else {
            for (const char* field : sysinstFields) currentPackage.set(field, row.get(field));
            // The flags are stored as integer text, overwriting the "0" defaults set before the
            // query.
            currentPackage.set("has-sharedlib", integerText(row.get("has-sharedlib")));
            currentPackage.set("has-scripts", integerText(row.get("has-scripts")));
        }
        return 0;
    }
    // Every remaining kind copies its result into queryRecord; a failed fetch answers 254.
    return database->fetch(queryRecord) ? 0 : 254;
}

}  // namespace corvel
