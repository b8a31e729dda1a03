// The two writers every package operation uses: the package status and the
// activity journal; and the carrying of the journal across a release upgrade.
#include <cstdio>
#include <ctime>
#include <string>

#include "app/tolvan.h"
#include "db/sqlite.h"

namespace corvel {

namespace {

// The stored date as a literal, or the database clock's local time now.
String journalDate(const String& date) {
    // Without a stored date, SQLite converts the process's current Unix time into a local
    // date-time.
    if (!date.empty()) return sqlQuote(date);
    return String("datetime( " + std::to_string(static_cast<long long>(std::time(nullptr))) +
                  ", 'unixepoch', 'localtime' )");
}

String valueOr(const String& value, const char* fallback) { return value.empty() ? String(fallback) : value; }

}  // namespace

// REPLACE overwrites a row that clashes on a unique key instead of rejecting it. An empty rootdir
// is stored as "/".
bool Tolvan::recordActivity(const String& identifier, const String& version, const String& revision,
                            const String& buildNumber, const String& status, const String& rootdir,
                            const String& date) {
    const String root = rootdir.empty() ? String("/") : rootdir;
    const String statement =
        "REPLACE INTO updates.activity ( identifier, version, revision, \"build-nb\", status, date, rootdir ) "
        "VALUES ( " +
        sqlQuote(identifier) + ", " + sqlQuote(version) + ", " + sqlQuote(revision) + ", " + sqlQuote(buildNumber) +
        ", " + sqlQuote(status) + ", " + journalDate(date) + ", " + sqlQuote(root) + " );";
    // The statement is finalized whether or not the write succeeded.
    const bool written = database && database->query(statement);
    if (database) database->finalize();
    if (!written) {
        printError("Failed to update activity journal for [%s] !", identifier);
        return false;
    }
    if (verbosity > 0) printInfo("Activity journal updated for [%s] !", identifier);
    return true;
}

bool Tolvan::setStatus(const String& identifier, const String& version, const String& status) {
    // An empty version is refused before the database is touched.
    if (version.empty()) {
        printError("Should not occur -- version must be specified !\nPost a bug report to our website !\n");
        return false;
    }
    const String statement = "UPDATE packages SET status = " + sqlQuote(status) +
                             " WHERE identifier = " + sqlQuote(identifier) + " AND version = " + sqlQuote(version) +
                             ";";
    // An UPDATE that matches no row still succeeds, so an unknown identifier/version pair answers
    // true.
    const bool updated = database && database->query(statement);
    if (!updated) {
        printError("Status update of package [%s] failed !\nShould not occur -- databases might be corrupted !",
                   identifier);
        printPlain("Post a bug report to our website !");
    }
    if (database) database->finalize();
    return updated;
}

void Tolvan::saveJournal() {
    // Saving happens only when the journal lacks build-nb and the upgrade is a point upgrade.
    // journalPending is set before the read, so openDatabases replays and clears the saved list
    // even when the journal is empty.
    if (!database || activityHasBuildNumber() || upgradeKind != "point") return;
    savedJournal.clear();
    journalPending = true;
    if (queryPackage(emptyString, emptyString, "activity", false) == 0 && database->hasRow()) {
        // execute has already stepped to the first row, so that row is fetched without stepping;
        // nextRow steps for each of the rest.
        auto* first = new SequenceItem();
        database->fetch(*first);
        savedJournal.append(first);
        StringMap row;
        while (database->nextRow(row)) savedJournal.append(new SequenceItem(row));
    }
    database->finalize();
    // Missing fields are filled in: rootdir becomes "/", and an empty build-nb or revision is
    // taken from currentPackage after the "sysinst" lookup, falling back to "1". Records whose
    // package is not found keep their empty fields.
    for (SequenceItem* record : savedJournal) {
        if (record->get("rootdir").empty()) record->set("rootdir", "/");
        const bool noRevision = record->get("revision").empty();
        const bool noBuild = record->get("build-nb").empty();
        if (!noRevision && !noBuild) continue;
        if (queryPackage(record->get("identifier"), emptyString, "sysinst", false) != 0) continue;
        if (noBuild) record->set("build-nb", valueOr(currentPackage.get("build-nb"), "1"));
        if (noRevision) record->set("revision", valueOr(currentPackage.get("revision"), "1"));
    }
    database->finalize();
}

// Only records whose package the "sysinst" lookup still finds are written back. The rest are
// dropped when the list is cleared. Skipped records still advance the progress count.
void Tolvan::replayJournal() {
    printInfo("Updating activity journal ...");
    std::fputs(colors.cyan.c_str(), stdout);
    const int total = savedJournal.size();
    int count = 0;
    for (const SequenceItem* record : savedJournal) {
        ++count;
        const String identifier = record->get("identifier");
        if (queryPackage(identifier, emptyString, "sysinst", false) != 0) continue;
        progressBar("Updating journal", identifier, 34, count, total);
        recordActivity(identifier, record->get("version"), record->get("revision"), record->get("build-nb"),
                       record->get("status"), record->get("rootdir"), record->get("date"));
    }
    if (database) database->finalize();
    std::fputs(colors.reset.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    savedJournal.clear();
    journalPending = false;
}

}  // namespace corvel
