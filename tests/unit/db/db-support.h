// Small package databases for the db tests: the four files in both table
// layouts, written with a private SQLite connection, and read back the same
// way.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/stdio-redirect.h"
#include "app/tolvan.h"
#include "db/sqlite.h"
#include "test-support.h"

namespace corvel::test {

using Rows = std::vector<std::vector<std::string>>;

// Runs `sql` (several statements allowed) on `file` with a connection of its
// own cache; answers the error text, empty on success.
inline std::string sqlExec(const std::string& file, const std::string& sql) {
    // READWRITE|CREATE makes the file when missing. PRIVATECACHE keeps this connection from
    // sharing a cache with any other connection in the process.
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE;
    // SQLite may hand back a handle even when the open fails, so it is closed before returning the
    // message.
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + file;
    }
    char* error = nullptr;
    std::string result;
    sqlite3_exec(db, "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);  // test files need no fsync
    // sqlite3_exec runs every statement in `sql` in turn and stops at the first failure. A null
    // error text falls back to "error", so a failure never reads as success.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) result = error ? error : "error";
    // sqlite3_free accepts a null pointer, so this also runs on success.
    sqlite3_free(error);
    sqlite3_close(db);
    return result;
}

// Every row of `sql` on `file`, NULL read as "<null>".
inline Rows sqlRows(const std::string& file, const std::string& sql) {
    // Opens read-only, so reading back cannot alter the file. A failed open answers no rows.
    Rows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of `sql` is prepared. A prepare failure also yields an empty
    // result.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // A NULL column gives a null pointer, stored as "<null>" so rows keep their width.
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
            }
            rows.push_back(row);
        }
    }
    // Finalizing a null statement is a no-op in SQLite, so this is also correct after a failed
    // prepare.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The first column of the first row, or "<none>".
inline std::string sqlValue(const std::string& file, const std::string& sql) {
    Rows rows = sqlRows(file, sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
}

// The defaults describe the full v2 layout with every optional part present.
struct LayoutOptions {
    std::string layout = "v2";     // "v1": dependency kind in `type`, package type in `pkgtype`
    bool activityRevision = true;  // the journal table has `revision`
    // Whether the journal table has `build-nb`.
    bool activityBuildNumber = true;
    bool pkgtypeColumn = true;     // v1 only: `dependencies` and `shlibs` have `pkgtype`
    // Whether manifests.db is written at all.
    bool manifests = true;
};

// Any layout other than "v2" gets the v1 columns. The same `kinds` text goes into both
// `dependencies` and `shlibs`, so the two tables always share one layout.
inline std::string packagesSchema(const LayoutOptions& o) {
    const bool v2 = o.layout == "v2";
    const std::string kinds = v2 ? "\"type\" varchar(16) DEFAULT 'binary', \"deptype\" varchar(16) NOT NULL"
                                 : std::string(o.pkgtypeColumn ? "\"pkgtype\" varchar(16) DEFAULT 'binary', " : "") +
                                       "\"type\" varchar(16) NOT NULL";
    return "CREATE TABLE \"packages\" (\"identifier\" varchar(64) NOT NULL, \"type\" varchar(16) DEFAULT 'binary', "
           "\"title\" varchar(255) DEFAULT '', \"version\" varchar(32) NOT NULL, \"revision\" varchar(32), "
           "\"section\" varchar(32) DEFAULT '', \"priority\" varchar(16) DEFAULT 'optional', \"source\" varchar(255), "
           "\"repository\" varchar(32), \"namespace\" varchar(32), \"filepath\" varchar(255), \"algorithm\" varchar(16), "
           "\"signature\" varchar(128), \"footprint\" integer DEFAULT 0, \"size\" integer DEFAULT 0, "
           "\"status\" varchar(16) DEFAULT 'inactive', \"archive-source\" varchar(255), \"archive-pkgsrc\" varchar(32), "
           "\"archive-redirect\" integer DEFAULT 0, \"archive-update\" integer DEFAULT 0, \"archive-size\" integer "
           "DEFAULT 0, \"has-sharedlib\" integer DEFAULT 0, \"has-scripts\" integer DEFAULT 0, \"source-archive\" text, "
           "\"build-nb\" varchar(16), UNIQUE (\"identifier\", \"version\"));"
           "CREATE TABLE \"dependencies\" (\"identifier\" varchar(64) NOT NULL, \"version\" varchar(32), "
           "\"section\" varchar(32), " +
           kinds +
           ", \"item:identifier\" varchar(64) NOT NULL, \"item:version\" varchar(32) DEFAULT '', \"item:op\" "
           "varchar(4) DEFAULT '', \"item:tracking\" varchar(32) DEFAULT '', \"item:idx\" integer DEFAULT 0);"
           "CREATE TABLE \"shlibs\" (\"identifier\" varchar(64) NOT NULL, \"version\" varchar(32), \"section\" "
           "varchar(32), " +
           kinds +
           ", \"library\" varchar(128));"
           "CREATE TABLE \"alternatives\" (\"identifier\" varchar(64), \"version\" varchar(32), \"section\" varchar(32), "
           "\"name\" varchar(64), \"link\" varchar(255), \"path\" varchar(255));"
           "CREATE TABLE \"hashes\" (\"identifier\" varchar(64), \"version\" varchar(32), \"section\" varchar(32), "
           "\"type\" varchar(16), \"archive\" varchar(255), \"md5sum\" varchar(32), \"sha1sum\" varchar(40), "
           "\"sha256sum\" varchar(64), \"sha512sum\" varchar(128), \"archive-md5sum\" varchar(32), "
           "\"archive-sha1sum\" varchar(40), \"archive-sha256sum\" varchar(64), \"archive-sha512sum\" varchar(128));"
           "CREATE TABLE \"private\" (\"identifier\" varchar(64), \"version\" varchar(32), \"section\" varchar(32), "
           "\"key-id\" varchar(40), \"fingerprint\" varchar(64));";
}

inline std::string descriptionsSchema() {
    return "CREATE TABLE \"descriptions\" (\"identifier\" varchar(64), \"version\" varchar(32), \"section\" "
           "varchar(32), \"locale\" varchar(16) DEFAULT 'en_US', \"encoding\" varchar(16) DEFAULT 'identity', "
           "\"tags\" varchar(255) DEFAULT '', \"text\" text DEFAULT '');";
}

// The journal's `revision` and `build-nb` columns are each optional and default to '1'. The UNIQUE
// key spans identifier, version, status and date.
inline std::string updatesSchema(const LayoutOptions& o) {
    return std::string("CREATE TABLE \"activity\" (\"identifier\" varchar(64) NOT NULL, \"version\" varchar(32) NOT "
                       "NULL, ") +
           (o.activityRevision ? "\"revision\" varchar(32) DEFAULT '1', " : "") +
           (o.activityBuildNumber ? "\"build-nb\" varchar(16) DEFAULT '1', " : "") +
           "\"status\" varchar(16) NOT NULL, \"date\" varchar(20) NOT NULL, \"rootdir\" varchar(255) DEFAULT '/', "
           "UNIQUE (\"identifier\", \"version\", \"status\", \"date\"));";
}

inline std::string manifestsSchema() {
    return "CREATE TABLE \"manifests\" (\"identifier\" varchar(64), \"version\" varchar(32), \"section\" varchar(32), "
           "\"path\" varchar(1024), \"basename\" varchar(255), \"doctype\" varchar(16), \"mimetype\" varchar(64), "
           "\"owner\" varchar(32), \"group\" varchar(32), \"size\" integer, \"date\" integer, \"posix\" integer, "
           "\"md5sum\" varchar(32), \"sha1sum\" varchar(40), \"sha256sum\" varchar(64), \"sha512sum\" varchar(128));";
}

// openDatabases with its console output kept out of the test report.
inline bool openQuietly(Tolvan& app, bool readOnly = false, bool replay = false) {
    // The replay flag is passed through unchanged.
    OutputCapture quiet(1);
    return app.openDatabases(readOnly, replay);
}

// An installation under a temporary folder: CONF is <tmp>/etc/tolvan/ and
// the application object looks there.
class DatabaseFixture {
public:
    // configRoot is the temporary root, and the files live under etc/tolvan/ beneath it. The
    // directories are created before write() puts the four files there.
    explicit DatabaseFixture(const LayoutOptions& options = LayoutOptions()) : options(options) {
        std::filesystem::create_directories(conf());
        app.configRoot = tmp.path();
        app.verbosity = 1;
        write(options);
    }
    // Shutdown runs in the destructor body, before any member is destroyed, so the handle is
    // closed while the files still exist.
    ~DatabaseFixture() { app.shutdown(); }
    // Copying is disabled so that one fixture alone owns the folder and its application object.
    DatabaseFixture(const DatabaseFixture&) = delete;
    DatabaseFixture& operator=(const DatabaseFixture&) = delete;

    std::string conf() const { return tmp.path() + "/etc/tolvan/"; }
    std::string file(const std::string& name) const { return conf() + name; }

    // (Re)creates the four files for `o`.
    void write(const LayoutOptions& o) {
        // Old files are deleted first, because CREATE TABLE on an existing table would fail. This
        // also removes a manifests.db that `o` no longer wants.
        for (const char* name : {"packages.db", "descriptions.db", "updates.db", "manifests.db"})
            std::filesystem::remove(file(name));
        // sqlExec's error text is ignored here, so a schema error shows up only in the test that
        // reads the file.
        sqlExec(file("packages.db"), packagesSchema(o));
        sqlExec(file("descriptions.db"), descriptionsSchema());
        sqlExec(file("updates.db"), updatesSchema(o));
        if (o.manifests) sqlExec(file("manifests.db"), manifestsSchema());
    }

    // Members are destroyed in reverse order, so `app` goes before `tmp` and the folder outlives
    // the application object.
    TempDir tmp;
    LayoutOptions options;
    Tolvan app;
};

}  // namespace corvel::test
