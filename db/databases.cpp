// The package database files: finding (also in xz form), opening and
// attaching them, telling the two table layouts apart, and replaying a saved
// package set.
#include <cerrno>

#include "app/tolvan.h"
#include "core/i-environ.h"
#include "core/i-infile.h"
#include "core/i-shell.h"
#include "db/catalogue.h"
#include "db/sqlite.h"

namespace corvel {

namespace {

// Only a regular file holding at least one byte counts, so an empty file is treated the same as a
// missing one.
bool isNonEmptyFile(const String& path) {
    FileStat stat;
    return stat.isFile(path) && stat.size() > 0;
}

// The file name without its first ".db".
String aliasOf(const String& name) {
    // Only the first ".db" is removed: "packages.db" gives "packages", and a name without ".db"
    // comes back unchanged.
    String alias = name;
    const int at = alias.find(".db");
    if (at >= 0) alias.removeAt(at, 3);
    return alias;
}

// The look-up of one column in the CREATE statement of the journal table.
String activityColumnLookup(const char* column) {
    // A row comes back only when the stored CREATE text of updates.activity contains the column
    // name written in double quotes.
    return String(
        "SELECT tbl_name FROM updates.sqlite_master WHERE type = 'table' AND name = 'activity' AND sql LIKE '%\"" +
        String(column) + "\"%';");
}

// Field `index` (from 0) of a ".pkg" line split at "|"; empty when absent.
String pipeField(const String& line, int index) {
    // Skips `index` bars, then reads up to the next bar or the end of the line. For
    // "pkg|1.0|installed" and index 2 this gives "installed"; for index 3 the third search fails
    // and the answer is empty.
    size_t start = 0;
    for (int n = 0; n < index; ++n) {
        const size_t bar = line.std::string::find('|', start);
        if (bar == std::string::npos) return String();
        start = bar + 1;
    }
    const size_t end = line.std::string::find('|', start);
    return String(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

}  // namespace

// An ".xz" copy takes precedence: it is unpacked with -f, which overwrites any plain file already
// there, and an empty ".xz" fails at once. Either way, success means the plain file ends up
// existing with content.
bool Tolvan::prepareDatabaseFile(const String& folder, const String& name) {
    const String packed = folder + name + ".xz";
    FileStat stat;
    if (stat.isFile(packed)) {
        if (stat.size() <= 0) return false;
        FileStat tool;
        // The /usr/bin path is chosen without checking it; a failed run shows up as a nonzero
        // command status.
        const String xz = tool.exists(systemRoot + "/bin/xz") ? systemRoot + "/bin/xz" : systemRoot + "/usr/bin/xz";
        if (runCommand(shellQuote(xz) + " -f -d " + shellQuote(packed)) != 0) return false;
    }
    return isNonEmptyFile(folder + name);
}

bool Tolvan::openDatabase(const String& name, bool readOnly, bool attach) {
    if (!database) return false;
    const String folder = confPath();
    const bool present = prepareDatabaseFile(folder, name);
    bool opened = false;
    if (present) {
        const String path = folder + name;
        opened = attach ? database->attach(path, aliasOf(name)) : database->open(path, readOnly);
        if (opened && name == "manifests.db") manifestsAvailable = true;
    }
    // During a cross upgrade, read-only opens report their outcome without printing any error.
    if (crossUpgrade && readOnly) return opened;
    if (opened) return true;
    // A missing manifests.db fails quietly; any other failure is reported. The message names the
    // alias when the file was there but would not open.
    if (!present && name == "manifests.db") return false;
    printError("Cannot open database '%s' !\nCheck your installation under /etc/tolvan !\n",
               present ? aliasOf(name) : name);
    return false;
}

// The digest checks read a package's "hashes" or "signature" record through
// the query catalogue once the databases are open.
static int packageRecordFromCatalogue(Tolvan& app, const String& name, const String& version,
                                      const String& kind, StringMap& record) {
    // Status 0 means the record was found and is copied from queryRecord; on any other status
    // `record` keeps its previous content.
    int status = app.queryPackage(name, version, kind, false);
    if (status == 0) record = app.queryRecord;
    return status;
}

bool Tolvan::openDatabases(bool readOnly, bool replay) {
    SQLITE::initLibrary();
    // Each call replaces the previous handle, whose destructor closes the connections it held.
    delete database;
    database = new SQLITE(emptyString);
    formatTag = "v2";
    if (!openDatabase("packages.db", readOnly, false)) return false;
    if (!openDatabase("descriptions.db", true, true)) return false;
    if (!openDatabase("updates.db", readOnly, true)) return false;
    openDatabase("manifests.db", true, true);
    checkDependencyFormat();
    packageRecordSource = packageRecordFromCatalogue;
    // The journal kept by saveJournal is written back with messages muted, and the revision check
    // is skipped on this path.
    if (replay && journalPending && upgradeKind == "point") {
        const int saved = verbosity;
        verbosity = 0;
        replayJournal();
        verbosity = saved;
        return true;
    }
    // This is a text comparison: "1.10" sorts below "1.2", so it still goes on to the revision
    // check.
    if (arch == "amd64" || releaseVersion.compare("1.2") > 0) return true;
    return checkActivityRevision();
}

// If there is no dependencies table, or its CREATE text lacks "deptype", the code switches to the
// v1 layout with a warning. The answer is true whenever a handle exists.
bool Tolvan::checkDependencyFormat() {
    if (!database) return false;
    const bool found = database->queryOn(
        "packages.db",
        "SELECT tbl_name FROM sqlite_master WHERE type = 'table' AND name = 'dependencies' AND sql LIKE "
        "'%\"deptype\"%';");
    if (!found || !database->hasRow()) {
        printWarning("Proceeding with database schema version 1.0 !");
        formatTag = "v1";
    }
    database->finalize();
    return true;
}

// A missing revision column is added with the default '1'; when the column is already there,
// nothing is changed.
bool Tolvan::checkActivityRevision() {
    if (!database) return false;
    const bool found = database->query(activityColumnLookup("revision")) && database->hasRow();
    database->finalize();
    if (found) return true;
    const bool altered =
        database->query("ALTER TABLE updates.activity ADD COLUMN \"revision\" varchar(32) DEFAULT '1';");
    database->finalize();
    if (altered) return true;
    printError("Database alter table error ... !");
    return false;
}

bool Tolvan::activityHasBuildNumber() {
    if (!database) return false;
    const bool found = database->query(activityColumnLookup("build-nb")) && database->hasRow();
    database->finalize();
    return found;
}

// Both ".pkg" and ".sql" files are applied line by line inside a single transaction on
// packages.db.
bool Tolvan::restoreSet(const String& path) {
    if (!database) return false;
    InputFile file(path);
    if (!file.open()) return false;
    const bool packageList = path.endsWith(".pkg");
    const bool statements = path.endsWith(".sql");
    const bool transaction = packageList || statements;
    if (transaction) {
        const bool begun = database->queryOn("packages.db", "begin transaction;");
        database->finalize();
        if (!begun) return false;
    }
    bool result = true;
    String line;
    bool continued = false;
    // errno is cleared before each read, so the ENOBUFS test after the loop reflects only the read
    // that ended it.
    errno = 0;
    while (file.readLine(line, continued)) {
        if (statements) {
            result = database->query(line);
        } else if (packageList) {
            result = setStatus(pipeField(line, 0), pipeField(line, 1), pipeField(line, 2));
        }
        database->finalize();
        if (!result) break;
        errno = 0;
    }
    // A line too long to read stops the replay as a failure.
    if (result && errno == ENOBUFS) result = false;
    // The transaction is ended even after a failed line, so every line applied before it stays
    // committed.
    if (transaction) {
        database->queryOn("packages.db", "end transaction;");
        database->finalize();
    }
    return result;
}

}  // namespace corvel
