// The display forms of query results: table, lines, S-expressions and CSV,
// read from the statement left current on the database handle, and the two
// record displays (printRecord, listMatches).
#include "app/queries/display.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "app/commands.h"
#include "app/tolvan.h"
#include "core/i-digest.h"
#include "core/i-infile.h"
#include "core/i-regexpr.h"
#include "db/sqlite.h"

namespace corvel {

namespace {

// Printed between two records of the line form, never before the first.
constexpr const char* separatorLine = "\n--------------------------------------------------\n";
// A manifest query with none of these match bits set lists the files of one package rather than
// searching.
constexpr uint32_t searchBits = match::Path | match::Name | match::Checksums;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Column names are read once per statement, and their positions match the column indexes used with
// columnText.
std::vector<String> columnNames(const SQLITE& db) {
    std::vector<String> names;
    const int count = db.columnCount();
    for (int i = 0; i < count; ++i) names.push_back(db.columnName(i));
    return names;
}

// The record of the current row; a strftime column is stored as "date".
StringMap currentRecord(const SQLITE& db, const std::vector<String>& names) {
    StringMap record;
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
        const String& name = names[static_cast<size_t>(i)];
        // Any column whose name begins with "strftime" is stored under the key "date", so row
        // readers can use one fixed key for a formatted date column.
        record.set(name.startsWith("strftime") ? String("date") : name, db.columnText(i));
    }
    return record;
}

// Steps to the next row; true when one is current.
bool advance(SQLITE& db) { return db.step() == 1; }

// The column filter of the CSV form of a table kind; null for all columns.
const char* csvFilter(const String& kind) {
    // Each pattern is anchored at both ends, so only whole column names match. For example, "path"
    // is kept for manifest but "rootdir" is not.
    if (kind == "manifest") return "^(identifier|path)$";
    if (kind == "required") return "^(identifier|version|type)$";
    if (kind == "activity") return "^(identifier|version|revision|status|date|rootdir)$";
    if (kind == "depends") return "^(item:identifier|item:version|type|item:op)$";
    if (kind == "manifest-shlibs") return "^(path)$";
    if (kind == "shlibs") return "^(type|library)$";
    if (kind == "listing") return "^(identifier|priority|status|title)$";
    return nullptr;
}

// Which columns a CSV filter keeps.
std::vector<bool> columnMask(const std::vector<String>& names, const char* filter) {
    std::vector<bool> mask(names.size(), true);
    // A null filter keeps every column, so the mask is all true.
    if (!filter) return mask;
    Regexpr pattern(filter, false);
    // The mask has one entry per column, in column order, and both CSV printers index it by column
    // position.
    for (size_t i = 0; i < names.size(); ++i) mask[i] = pattern.matches(names[i]);
    return mask;
}

void printCsvHeader(const std::vector<String>& names, const std::vector<bool>& mask) {
    // Only the "(csv" list and the header list are opened here. The caller prints the ")" that
    // closes the csv list after the last value row.
    String line = "(csv\n(";
    bool first = true;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!mask[i]) continue;
        if (!first) line += " ";
        line += names[i];
        first = false;
    }
    line += ")\n";
    std::fputs(line.c_str(), stdout);
}

void printCsvValues(const SQLITE& db, const std::vector<bool>& mask) {
    String line = "(";
    bool first = true;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) continue;
        if (!first) line += " ";
        first = false;
        // Empty values print nothing, but the separating blank is still added. Values "x", "" and
        // "y" give "('x'  'y')", with two blanks.
        const String value = sexprEscaped(trimmedText(db.columnText(static_cast<int>(i))));
        if (!value.empty()) line += "'" + value + "'";
    }
    line += ")\n";
    std::fputs(line.c_str(), stdout);
}

// The S-expression opening of a kind and the number of lists it opens.
int printSexprOpening(const String& kind) {
    if (kind == "manifest") {
        std::fputs("(package\n(manifest\n", stdout);
        return 2;
    }
    if (kind == "depends") {
        std::fputs("(package\n(dependencies\n", stdout);
        return 2;
    }
    std::fputs("(package\n", stdout);
    return 1;
}

void printSexprClosing(int lists) {
    for (int i = 0; i < lists; ++i) std::fputs(")\n", stdout);
}

const char* cstr(const String& text) { return text.c_str(); }

}  // namespace

// ---- Text rules -------------------------------------------------------------

String trimmedText(const String& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return String(text.substr(begin, end - begin));
}

String sexprEscaped(const String& text) {
    String out;
    for (char c : text) {
        // For example, "a(b)" becomes "a\(b\)". The backslash itself is escaped too, so an escape
        // can be told apart from an original backslash.
        if (c == '\'' || c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

String sexprValue(const String& raw) {
    const String value = sexprEscaped(trimmedText(raw));
    // Escaping comes before the quote test, so a value such as "it's" is checked in its escaped
    // form "it\'s" and gets quoted.
    if (value.empty()) return String("''");
    if (value.find_first_of("', \t\"()") != std::string::npos) return String("'" + value + "'");
    return value;
}

String sexprName(const String& name) {
    if (name.startsWith("strftime")) return String("date");
    return sexprEscaped(name);
}

int characterCount(const String& text) {
    // Valid UTF-8 is counted in characters. Otherwise the count falls back to bytes, so a
    // multibyte character can count as more than one.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return static_cast<int>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
    return text.length();
}

String shortenedText(const String& text, int width) {
    if (characterCount(text) <= width) return text;
    // For example, width 10 and a 14-character text keep 6 characters, giving a 10-character
    // result. With width 2 or less, nothing is kept and the result is " ...", which is wider than
    // the width.
    const int keep = std::max(0, width - 4);
    String kept;
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        // Offsetting by characters in valid UTF-8 keeps multibyte characters whole; the byte
        // fallback below may cut through one.
        const char* end = g_utf8_offset_to_pointer(text.data(), keep);
        kept = String(std::string(text.data(), static_cast<size_t>(end - text.data())));
    } else {
        kept = String(text.substr(0, static_cast<size_t>(keep)));
    }
    return String(kept + " ...");
}

String activityDate(const String& stored, const String& timeZone) {
    struct tm parts {};
    time_t when = 0;
    const char* end = strptime(stored.c_str(), "%Y-%m-%d %T", &parts);
    // timegm reads the parts as UTC. If the stored text does not parse, the current time is used
    // instead.
    when = end ? timegm(&parts) : std::time(nullptr);

    const char* previous = std::getenv("TZ");
    const String saved = previous ? String(previous) : String();
    // The zone is switched through TZ, and tzset makes localtime_r use it. The old value is saved
    // first so it can be put back afterwards.
    setenv("TZ", timeZone.empty() ? "UTC" : timeZone.c_str(), 1);
    tzset();
    struct tm local {};
    char text[64] = "";
    // If localtime_r fails, text stays empty and an empty date is returned.
    if (localtime_r(&when, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %T %z", &local);
    // TZ was absent before, so it is removed again rather than left set to an empty value, and a
    // second tzset restores the process zone.
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return String(text);
}

// ---- Rows of the table form ---------------------------------------------------

namespace {

const String& kindColour(const Tolvan& app, const String& dependencyKind) {
    if (dependencyKind == "conflicts") return app.colors.error;
    if (dependencyKind == "depends") return app.colors.success;
    return app.colors.info;
}

const String& statusColour(const Tolvan& app, const String& status) {
    if (status == "installed") return app.colors.success;
    if (status == "updated") return app.colors.info;
    return app.colors.error;
}

const String& priorityColour(const Tolvan& app, const String& priority) {
    if (priority == "required") return app.colors.warning;
    if (priority == "essential") return app.colors.error;
    if (priority == "standard") return app.colors.info;
    return app.colors.blue;
}

void printListingRow(Tolvan& app, const StringMap& row) {
    const String identifier = row.get("identifier");
    // listedPackages lives on the Tolvan object, so an identifier printed once is skipped in every
    // later listing row, including rows for other versions of the same package.
    if (app.listedPackages.count(identifier)) return;
    const String name = app.verbosity == 1 ? identifier : String(identifier + "_" + row.get("version"));
    const String status = row.get("status");
    const String priority = row.get("priority");
    // For example, the name "zlib" counts as 25 and the priority "standard" is 8, so the title
    // gets 33 characters: 29 kept plus " ...".
    const int width = 66 - std::max(25, characterCount(name)) - characterCount(priority);
    const String title = shortenedText(trimmedText(row.get("title")), width);
    const Colors& c = app.colors;
    if (app.verbosity <= 0) {
        std::printf("%s\n", cstr(name));
    } else {
        // Verbosity 1 prints bare identifiers in a 16-wide column; higher verbosity prints
        // identifier_version in a 25-wide column.
        const char* format = app.verbosity == 1 ? "%-16s %s%-10s%s %s%-8s%s %s\n" : "%-25s %s%-10s%s %s%-8s%s %s\n";
        std::printf(format, cstr(name), cstr(statusColour(app, status)), cstr(status), cstr(c.reset),
                    cstr(priorityColour(app, priority)), cstr(priority), cstr(c.reset), cstr(title));
    }
    app.listedPackages.insert(identifier);
}

// One row of the table form in text, by kind.
void printTableRow(Tolvan& app, const String& kind, const StringMap& row) {
    // The dependency kind is read from "type" in the v1 format and from "deptype" in any other
    // format.
    const String kindColumn = app.formatTag == "v1" ? "type" : "deptype";
    const Colors& c = app.colors;
    if (kind == "manifest") {
        if (app.verbosity < 2)
            std::printf("%-25s %s\n", cstr(row.get("identifier")), cstr(row.get("path")));
        else
            std::printf("%-25s %-15s %-15s %s\n", cstr(row.get("identifier")), cstr(row.get("version")),
                        cstr(row.get("mimetype")), cstr(row.get("path")));
    } else if (kind == "required") {
        const String dependency = row.get(kindColumn);
        std::printf("%-25s %-25s %s%s%s\n", cstr(row.get("identifier")), cstr(row.get("version")),
                    cstr(kindColour(app, dependency)), cstr(dependency), cstr(c.reset));
    } else if (kind == "activity") {
        const String status = row.get("status");
        std::printf("%-20s %s%-10s%s %-15s %-10s %s %s\n", cstr(activityDate(row.get("date"), app.timeZone)),
                    cstr(statusColour(app, status)), cstr(status), cstr(c.reset), cstr(row.get("identifier")),
                    cstr(row.get("version")), cstr(row.get("revision")), cstr(row.get("rootdir")));
    } else if (kind == "depends") {
        const String dependency = row.get(kindColumn);
        std::printf("%s%-10s%s %-20s %-4s %s\n", cstr(kindColour(app, dependency)), cstr(dependency), cstr(c.reset),
                    cstr(row.get("item:identifier")), cstr(row.get("item:op")), cstr(row.get("item:version")));
    } else if (kind == "manifest-shlibs") {
        std::printf("%-10s %s\n", "provides", cstr(row.get("path")));
    } else if (kind == "shlibs") {
        std::printf("%-10s %s\n", cstr(row.get(kindColumn)), cstr(row.get("library")));
    } else if (kind == "listing") {
        printListingRow(app, row);
    } else {
        // An unknown kind prints every field of the record as "name = value".
        for (const auto& [name, value] : row) std::printf("%s = %s\n", cstr(name), cstr(value));
    }
}

// One file of a package listing (the manifest of one package).
void printManifestEntry(const Tolvan& app, const StringMap& row) {
    const String path = row.get("path");
    if (app.verbosity <= 0) {
        std::printf("%s\n", cstr(path));
        return;
    }
    // The posix column holds the file mode as decimal text, and FileStat::modeText turns it into a
    // permission string.
    const mode_t mode = static_cast<mode_t>(row.get("posix").toLong(nullptr, 10));
    const String permissions = FileStat::modeText(mode);
    if (app.verbosity == 1)
        std::printf("%-10s %s/%-5s %8s %10s %s\n", cstr(permissions), cstr(row.get("owner")), cstr(row.get("group")),
                    cstr(row.get("size")), cstr(row.get("date")), cstr(path));
    else
        std::printf("%-10s %s/%-5s %8s %10s %-15s %s\n", cstr(permissions), cstr(row.get("owner")),
                    cstr(row.get("group")), cstr(row.get("size")), cstr(row.get("date")), cstr(row.get("mimetype")),
                    cstr(path));
}

}  // namespace

// ---- The forms ------------------------------------------------------------------

bool Tolvan::showTable(const String& kind) {
    // Without a handle nothing is printed. Without a row the statement is still finalized, so the
    // handle is free for the next query.
    if (!database) return false;
    SQLITE& db = *database;
    if (!db.hasRow()) {
        db.finalize();
        return false;
    }
    const std::vector<String> names = columnNames(db);
    const bool listing = kind == "manifest" && (matchMode & searchBits) == 0;
    const bool sexpr = forceBits & force::Sexpr;
    // When both force bits are set, the S-expression form wins over CSV.
    const bool csv = !sexpr && (forceBits & force::Csv);

    if (sexpr && listing) {
        std::fputs("(package\n(manifest\n", stdout);
        // hasRow has already made the first row current, so each do-while prints that row before
        // stepping to the next.
        do printSexprRecord("manifest");
        while (advance(db));
        std::fputs("))\n", stdout);
    } else if (sexpr) {
        const int opened = printSexprOpening(kind);
        do printSexprRecord(kind);
        while (advance(db));
        printSexprClosing(opened);
    } else if (csv) {
        // A package file listing in CSV keeps all columns; other kinds are filtered by csvFilter.
        const std::vector<bool> mask = columnMask(names, listing ? nullptr : csvFilter(kind));
        printCsvHeader(names, mask);
        do printCsvValues(db, mask);
        while (advance(db));
        std::fputs(")\n", stdout);
    } else {
        do {
            const StringMap row = currentRecord(db, names);
            if (listing)
                printManifestEntry(*this, row);
            else
                printTableRow(*this, kind, row);
        } while (advance(db));
    }
    std::fflush(stdout);
    // The statement is finalized only after output is flushed and every row has been consumed.
    db.finalize();
    return true;
}

bool Tolvan::showLines(const String& kind) {
    if (!database) return false;
    SQLITE& db = *database;
    if (!db.hasRow()) {
        db.finalize();
        return false;
    }
    const std::vector<String> names = columnNames(db);
    const bool sexpr = forceBits & force::Sexpr;
    const bool csv = !sexpr && (forceBits & force::Csv);

    if (sexpr) {
        const int opened = printSexprOpening(kind);
        do printSexprRecord(kind);
        while (advance(db));
        printSexprClosing(opened);
    } else if (csv) {
        const std::vector<bool> mask(names.size(), true);
        printCsvHeader(names, mask);
        // CSV in the line form uses printSexprRow, which keeps every column, matching the all-true
        // mask used for the header.
        do printSexprRow();
        while (advance(db));
        std::fputs(")\n", stdout);
    } else {
        // Labels are right-aligned to the longest column name, with a minimum of 10. For
        // "updates", names beginning with "archive-" do not widen the label column, although those
        // columns are still printed.
        int width = 10;
        for (const String& name : names) {
            if (kind == "updates" && name.startsWith("archive-")) continue;
            width = std::max(width, name.length());
        }
        int number = 1;
        do {
            if (number > 1) std::fputs(separatorLine, stdout);
            // The encoding column of the current row is read before the text column is printed, so
            // a description can be decoded whatever order the columns come in.
            const String encoding = currentRecord(db, names).get("encoding");
            for (int i = 0; i < static_cast<int>(names.size()); ++i) {
                const String& name = names[static_cast<size_t>(i)];
                String value = db.columnText(i);
                if (kind == "descr" && name == "text") value = descriptionText(encoding, value);
                std::printf("%*s = %s\n", width, cstr(name), cstr(value));
            }
            ++number;
        } while (advance(db));
    }
    std::fflush(stdout);
    db.finalize();
    return true;
}

void Tolvan::printSexprRecord(const String& tag) {
    if (!database) return;
    // The record head comes from the current operation. When it is "unknown" or "query", the
    // caller's tag is used, and "manifest" is printed as "entry", giving rows like "(entry (path
    // ...) ...)".
    String head = operationVerb(true);
    if (head == "unknown" || head == "query") head = tag;
    if (head == "manifest") head = "entry";
    String line = "(" + head;
    const int count = database->columnCount();
    for (int i = 0; i < count; ++i)
        line += " (" + sexprName(database->columnName(i)) + " " + sexprValue(database->columnText(i)) + ")";
    line += ")\n";
    std::fputs(line.c_str(), stdout);
}

void Tolvan::printSexprValues(const String& filter) {
    if (!database) return;
    const std::vector<String> names = columnNames(*database);
    // An empty filter keeps every column; otherwise the filter is used as a column-name pattern.
    printCsvValues(*database, columnMask(names, filter.empty() ? nullptr : filter.c_str()));
}

void Tolvan::printSexprRow() { printSexprValues(emptyString); }

void Tolvan::printRecord(const StringMap& record, const String& fields, int width) {
    // Labels are right-aligned to the given width, and the field "description" is labelled "text".
    auto line = [width](const String& name, const String& value) {
        const char* label = name == "description" ? "text" : name.c_str();
        std::printf("%*s = %s\n", width, label, value.c_str());
    };
    if (fields.empty()) {
        for (const auto& [name, value] : record) line(name, value);
    } else {
        StringList list;
        // Fields are taken in the order listed, with empty entries skipped; a name missing from
        // the record is looked up with record.get like any other.
        list.split(fields, ',', SkipEmpty);
        for (const String& name : list) line(name, record.get(name));
    }
    std::fflush(stdout);
}

void Tolvan::listMatches() {
    // The "found" heading is used by List and by Info with the meta, metadata or summary kinds;
    // every other command gets the "select" heading.
    const bool found = command == cmd::List ||
                       (command == cmd::Info && (infoKind == "meta" || infoKind == "metadata" || infoKind == "summary"));
    printWarning(found ? "The following package(s) were found:" : "Select one of the following package(s):");
    if (database) {
        // Rows are walked starting from the already-current row. An empty result prints only the
        // heading and a blank line, and the statement is finalized either way.
        for (bool row = database->hasRow(); row; row = advance(*database)) {
            const StringMap record = currentRecord(*database, columnNames(*database));
            const String identifier = record.get("identifier");
            const String version = record.get("version");
            // For example, the identifier "bash" (counted as 15) and the version "5.2" leave 54
            // characters for the title.
            const int width = 72 - characterCount(version) - std::max(15, characterCount(identifier));
            const String title = shortenedText(trimmedText(record.get("title")), width);
            std::printf(" %-15s [%s] %s\n", cstr(identifier), cstr(version), cstr(title));
        }
        database->finalize();
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace corvel
