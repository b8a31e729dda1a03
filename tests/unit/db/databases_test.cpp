// The database files: xz forms, opening and attaching, the layout checks and
// the restore command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/stdio-redirect.h"
#include "core/i-shell.h"
#include "db-support.h"
#include "db/sqlite.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::DatabaseFixture;
using test::LayoutOptions;
using test::OutputCapture;
using test::Rows;
using test::sqlExec;
using test::sqlRows;
using test::sqlValue;
using test::TempDir;

// Shared ending of every "Cannot open database" message; the tests compare the whole printed text,
// so the name in quotes comes before this ending.
const char* const cannotOpenTail = " !\nCheck your installation under /etc/tolvan !\n\n";

// Packs `path` into path.xz with the real xz tool, removing `path`.
void xzPack(const std::string& path) {
    // Compresses with the real xz tool: -z compresses and -f overwrites an existing .xz, so `path`
    // is replaced by path.xz. A zero status from std::system means xz exited successfully.
    ASSERT_EQ(std::system(("xz -z -f " + shellQuote(path)).c_str()), 0);
}

// ---- prepareDatabaseFile ----

class PrepareFileTest : public ::testing::Test {
protected:
    // Runs prepareDatabaseFile on the test folder and hides the console output it prints.
    bool prepare(const std::string& name) {
        OutputCapture quiet(1);
        return app.prepareDatabaseFile(folder, name);
    }

    TempDir tmp;
    // The folder name holds a space and an apostrophe, so the tests pass only if these paths are
    // handled as single arguments. The trailing slash lets file names be appended directly.
    std::string folder = tmp.path() + "/with space'q/";
    Tolvan app;

    // Creates the nested folder before each test, because TempDir gives only its root.
    void SetUp() override { fs::create_directories(folder); }
};

// Packing removes the plain file, so only the .xz form exists. Preparing it must restore the same
// bytes under the plain name and delete the .xz.
TEST_F(PrepareFileTest, UnpacksTheXzFormInPlace) {
    tmp.write("with space'q/packages.db", "content one");
    xzPack(folder + "packages.db");
    ASSERT_FALSE(fs::exists(folder + "packages.db"));
    EXPECT_TRUE(prepare("packages.db"));
    EXPECT_FALSE(fs::exists(folder + "packages.db.xz"));
    EXPECT_EQ(test::readAll(folder + "packages.db"), "content one");
}

// When both forms exist, the .xz content ("newer") wins over the plain file ("older"). The .xz is
// still removed afterwards.
TEST_F(PrepareFileTest, TheXzFormReplacesAPlainFile) {
    tmp.write("with space'q/packages.db", "newer");
    xzPack(folder + "packages.db");
    tmp.write("with space'q/packages.db", "older");
    EXPECT_TRUE(prepare("packages.db"));
    EXPECT_EQ(test::readAll(folder + "packages.db"), "newer");
    EXPECT_FALSE(fs::exists(folder + "packages.db.xz"));
}

// An empty .xz fails on its own and also beside a plain file. Bytes that are not xz data fail too.
TEST_F(PrepareFileTest, EmptyOrBrokenXzFormFails) {
    tmp.write("with space'q/updates.db.xz", "");
    EXPECT_FALSE(prepare("updates.db"));
    tmp.write("with space'q/updates.db", "plain");
    EXPECT_FALSE(prepare("updates.db"));  // an empty .xz fails even beside a plain file
    tmp.write("with space'q/other.db.xz", "not xz data");
    EXPECT_FALSE(prepare("other.db"));
}

// Covers every refused case in turn: a missing file, an empty file, a directory and a symlink. The
// link's target sits outside the folder and is a valid one-byte file, so only the link itself
// causes the refusal. One byte ("x") is enough for a plain file to pass.
TEST_F(PrepareFileTest, PlainFileMustBeANonEmptyRegularFile) {
    EXPECT_FALSE(prepare("packages.db"));
    tmp.write("with space'q/packages.db", "");
    EXPECT_FALSE(prepare("packages.db"));
    tmp.write("with space'q/packages.db", "x");
    EXPECT_TRUE(prepare("packages.db"));
    fs::create_directories(folder + "dir.db");
    EXPECT_FALSE(prepare("dir.db"));
    tmp.write("target.db", "x");
    fs::create_symlink(tmp.file("target.db"), folder + "link.db");
    EXPECT_FALSE(prepare("link.db"));
}

// ---- openDatabases ----

class OpenDatabasesTest : public ::testing::Test {
protected:
    // Opens the databases without replay. The captured console text is kept in `out` so each test
    // can compare it.
    bool open(bool readOnly, DatabaseFixture& fixture) {
        OutputCapture capture(1);
        const bool result = fixture.app.openDatabases(readOnly, false);
        out = capture.text();
        return result;
    }

    std::string out;
};

// Only packages.db is a real connection. The other three are attached under their names without
// ".db", and each alias maps to its full path. The default fixture layout yields format tag "v2".
TEST_F(OpenDatabasesTest, OpensAndAttachesTheFourFiles) {
    DatabaseFixture f;
    ASSERT_TRUE(open(false, f));
    EXPECT_EQ(out, "");
    SQLITE* db = f.app.database;
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->hasConnection("packages.db"));
    EXPECT_EQ(db->connectionCount(), 1);
    EXPECT_EQ(db->attached().get("descriptions"), f.file("descriptions.db"));
    EXPECT_EQ(db->attached().get("updates"), f.file("updates.db"));
    EXPECT_EQ(db->attached().get("manifests"), f.file("manifests.db"));
    EXPECT_TRUE(f.app.manifestsAvailable);
    EXPECT_EQ(f.app.formatTag, "v2");
}

// Each case gets a fresh fixture, and the inner scope keeps the failure messages out of the
// report. After shutdown, counts are read through a separate connection to see what actually
// reached disk, in both the main file and the attached updates file.
TEST_F(OpenDatabasesTest, ReadOnlyRefusesWritesReadWriteAllowsThem) {
    const std::string insert = "INSERT INTO packages (identifier, version) VALUES ('n', '1');";
    {
        DatabaseFixture f;
        ASSERT_TRUE(open(true, f));
        bool main = true;
        bool attached = true;
        {
            OutputCapture quiet(1);
            main = f.app.database->query(insert);
            attached = f.app.database->query("INSERT INTO updates.activity (identifier, version, status, date) "
                                             "VALUES ('n', '1', 'installed', 'd');");
        }
        EXPECT_FALSE(main);
        EXPECT_FALSE(attached);
        f.app.shutdown();
        EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT count(*) FROM packages;"), "0");
    }
    {
        DatabaseFixture f;
        ASSERT_TRUE(open(false, f));
        EXPECT_TRUE(f.app.database->query(insert));
        EXPECT_TRUE(f.app.database->query("INSERT INTO updates.activity (identifier, version, status, date) VALUES "
                                          "('n', '1', 'installed', 'd');"));
        f.app.shutdown();
        EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT count(*) FROM packages;"), "1");
        EXPECT_EQ(sqlValue(f.file("updates.db"), "SELECT count(*) FROM activity;"), "1");
    }
}

// Only two files are packed here; both must come back as plain files before opening succeeds.
TEST_F(OpenDatabasesTest, CompressedFilesAreUnpackedAndOpened) {
    DatabaseFixture f;
    xzPack(f.file("packages.db"));
    xzPack(f.file("updates.db"));
    ASSERT_TRUE(open(false, f));
    EXPECT_TRUE(fs::exists(f.file("packages.db")));
    EXPECT_FALSE(fs::exists(f.file("updates.db.xz")));
}

// Manifests are optional: without the file, opening succeeds and prints nothing. The alias is
// simply absent.
TEST_F(OpenDatabasesTest, MissingManifestsIsSilent) {
    LayoutOptions options;
    options.manifests = false;
    DatabaseFixture f(options);
    ASSERT_TRUE(open(false, f));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(f.app.manifestsAvailable);
    EXPECT_FALSE(f.app.database->attached().contains("manifests"));
}

// Each required file is removed in its own fixture. The message names it with its ".db" suffix,
// which shows the check happens before any attach.
TEST_F(OpenDatabasesTest, MissingRequiredFileStopsWithItsName) {
    for (const char* name : {"packages.db", "descriptions.db", "updates.db"}) {
        SCOPED_TRACE(name);
        DatabaseFixture f;
        fs::remove(f.file(name));
        EXPECT_FALSE(open(false, f));
        EXPECT_EQ(out, std::string("Cannot open database '") + name + "'" + cannotOpenTail);
    }
}

// An empty .xz with no plain file is treated the same as a missing file. The message names
// "updates.db".
TEST_F(OpenDatabasesTest, EmptyXzWithoutPlainFileCountsAsMissing) {
    DatabaseFixture f;
    fs::remove(f.file("updates.db"));
    f.tmp.write("etc/tolvan/updates.db.xz", "");
    EXPECT_FALSE(open(false, f));
    EXPECT_EQ(out, std::string("Cannot open database 'updates.db'") + cannotOpenTail);
}

// 4096 bytes of 'j' are not an SQLite database, so the file passes the preparation check but fails
// to attach. That failure names the alias "descriptions" without its suffix. find is used because
// other output may come first.
TEST_F(OpenDatabasesTest, FileThatDoesNotOpenIsNamedWithoutItsSuffix) {
    DatabaseFixture f;
    f.tmp.write("etc/tolvan/descriptions.db", std::string(4096, 'j'));
    EXPECT_FALSE(open(false, f));
    EXPECT_NE(out.find(std::string("Cannot open database 'descriptions'") + cannotOpenTail), std::string::npos);
}

// A broken manifests file is reported with the same message. Opening still succeeds, with
// manifests marked unavailable.
TEST_F(OpenDatabasesTest, BrokenManifestsFileIsReported) {
    DatabaseFixture f;
    f.tmp.write("etc/tolvan/manifests.db", std::string(4096, 'j'));
    EXPECT_TRUE(open(false, f));
    EXPECT_NE(out.find(std::string("Cannot open database 'manifests'") + cannotOpenTail), std::string::npos);
    EXPECT_FALSE(f.app.manifestsAvailable);
}

// With crossUpgrade set, a missing required file still fails the open, but no message is printed.
TEST_F(OpenDatabasesTest, CrossUpgradeReadOnlyFailureIsSilent) {
    DatabaseFixture f;
    f.app.crossUpgrade = true;
    fs::remove(f.file("descriptions.db"));
    EXPECT_FALSE(open(false, f));
    EXPECT_EQ(out, "");
}

// The v1 layout is accepted with a printed warning and switches formatTag to "v1".
TEST_F(OpenDatabasesTest, OlderDependencyLayoutWarnsAndSwitchesTheFormat) {
    LayoutOptions v1;
    v1.layout = "v1";
    DatabaseFixture f(v1);
    ASSERT_TRUE(open(false, f));
    EXPECT_EQ(out, "Proceeding with database schema version 1.0 !\n");
    EXPECT_EQ(f.app.formatTag, "v1");

    // The format is decided again at every opening.
    f.app.shutdown();
    // Rewrites all four files in the v2 layout while the handle is shut down, so the next opening
    // sees the new schema.
    f.write(LayoutOptions());
    ASSERT_TRUE(open(false, f));
    EXPECT_EQ(out, "");
    EXPECT_EQ(f.app.formatTag, "v2");
}

TEST_F(OpenDatabasesTest, JournalWithoutRevisionGainsTheColumn) {
    LayoutOptions options;
    options.activityRevision = false;
    DatabaseFixture f(options);
    f.app.arch = "i486";
    f.app.releaseVersion = "1.10";  // below "1.2" as text
    ASSERT_TRUE(open(false, f));
    EXPECT_EQ(out, "");
    f.app.shutdown();
    EXPECT_EQ(sqlValue(f.file("updates.db"), "SELECT count(*) FROM pragma_table_info('activity') WHERE name = "
                                             "'revision' AND dflt_value = '''1''';"),
              "1");
}

// A read-only handle cannot add the missing column, so the same check ends in an alter-table error
// and a failed open.
TEST_F(OpenDatabasesTest, ReadOnlyJournalThatCannotGainTheColumnFails) {
    LayoutOptions options;
    options.activityRevision = false;
    DatabaseFixture f(options);
    f.app.arch = "i486";
    f.app.releaseVersion = "1.1";
    EXPECT_FALSE(open(true, f));
    EXPECT_NE(out.find("Database alter table error ... !\n"), std::string::npos);
}

// For these two arch/release pairs, opening read-write leaves the activity table without a
// revision column.
TEST_F(OpenDatabasesTest, NewerReleasesSkipTheRevisionCheck) {
    for (const auto& [arch, release] : {std::pair{"amd64", "1.0"}, std::pair{"i486", "1.3"}}) {
        SCOPED_TRACE(std::string(arch) + " " + release);
        LayoutOptions options;
        options.activityRevision = false;
        DatabaseFixture f(options);
        f.app.arch = arch;
        f.app.releaseVersion = release;
        ASSERT_TRUE(open(false, f));
        f.app.shutdown();
        EXPECT_EQ(sqlValue(f.file("updates.db"),
                           "SELECT count(*) FROM pragma_table_info('activity') WHERE name = 'revision';"),
                  "0");
    }
}

// The default layout has `build-nb`, and the second fixture drops it. Without the column, the
// handle also reports no statement after opening.
TEST_F(OpenDatabasesTest, BuildNumberColumnIsDetected) {
    {
        DatabaseFixture f;
        ASSERT_TRUE(open(false, f));
        EXPECT_TRUE(f.app.activityHasBuildNumber());
    }
    {
        LayoutOptions options;
        options.activityBuildNumber = false;
        DatabaseFixture f(options);
        ASSERT_TRUE(open(false, f));
        EXPECT_FALSE(f.app.activityHasBuildNumber());
        EXPECT_FALSE(f.app.database->hasStatement());
    }
}

// Opening again without shutdown must not leave the earlier connection behind. Exactly one
// connection remains.
TEST_F(OpenDatabasesTest, ReopeningReplacesTheHandle) {
    DatabaseFixture f;
    ASSERT_TRUE(open(false, f));
    ASSERT_TRUE(open(true, f));
    EXPECT_EQ(f.app.database->connectionCount(), 1);
}

// ---- restoreSet ----

class RestoreSetTest : public ::testing::Test {
protected:
    // Seeds four inactive rows, two of them versions of 'foo'. 'it''s' is the SQL escape for the
    // identifier it's. Rows are written through a private connection before the application opens
    // the files read-write.
    void SetUp() override {
        ASSERT_EQ(sqlExec(f.file("packages.db"),
                          "INSERT INTO packages (identifier, version, status) VALUES ('foo', '1.2', 'inactive');"
                          "INSERT INTO packages (identifier, version, status) VALUES ('foo', '1.3', 'inactive');"
                          "INSERT INTO packages (identifier, version, status) VALUES ('bar', '2.0', 'inactive');"
                          "INSERT INTO packages (identifier, version, status) VALUES ('it''s', '1', 'inactive');"),
                  "");
        ASSERT_TRUE(test::openQuietly(f.app, false));
    }

    // Writes the set file under the fixture root, runs restoreSet with its output captured, then
    // shuts down. The later checks read from disk through other connections.
    bool restore(const std::string& name, const std::string& content) {
        const std::string path = f.tmp.write(name, content);
        OutputCapture capture(1);
        const bool result = f.app.restoreSet(path);
        out = capture.text();
        f.app.shutdown();  // everything must be on disk, no transaction left open
        return result;
    }

    // Ordered by identifier and then version, so the comparisons against fixed row lists are
    // stable.
    Rows statuses() {
        return sqlRows(f.file("packages.db"), "SELECT identifier, version, status FROM packages ORDER BY identifier, "
                                              "version;");
    }

    DatabaseFixture f;
    std::string out;
};

// A .pkg file holds identifier|version|status lines. Only the named pairs change: 'foo' 1.3 and
// 'bar' stay inactive, and the apostrophe in it's is matched literally.
TEST_F(RestoreSetTest, PackageListSetsEachStatus) {
    EXPECT_TRUE(restore("set.pkg", "foo|1.2|installed\nit's|1|removed\n"));
    const Rows expected = {{"bar", "2.0", "inactive"},
                           {"foo", "1.2", "installed"},
                           {"foo", "1.3", "inactive"},
                           {"it's", "1", "removed"}};
    EXPECT_EQ(statuses(), expected);
}

// The empty version on line two stops the run with its message. Line one stays applied, and line
// three ('foo' 1.3) is never reached.
TEST_F(RestoreSetTest, FailingPackageLineKeepsTheEarlierLines) {
    EXPECT_FALSE(restore("set.pkg", "foo|1.2|installed\nbar||removed\nfoo|1.3|updated\n"));
    EXPECT_NE(out.find("Should not occur -- version must be specified !"), std::string::npos);
    const Rows expected = {{"bar", "2.0", "inactive"},
                           {"foo", "1.2", "installed"},
                           {"foo", "1.3", "inactive"},
                           {"it's", "1", "inactive"}};
    EXPECT_EQ(statuses(), expected);
}

// Quote-filled fields are matched as literal values. They match no row, so every status stays
// inactive and no row is added or removed.
TEST_F(RestoreSetTest, HostilePackageLineChangesOnlyItsOwnRow) {
    EXPECT_TRUE(restore("set.pkg", "x' OR '1'='1|1.2|purged\nfoo|1.2' OR 'a'='a|purged\n"));
    for (const auto& row : statuses()) EXPECT_EQ(row[2], "inactive") << row[0];
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT count(*) FROM packages;"), "4");
}

// A .sql file runs one statement per line. The first two lines stay applied, including the REPLACE
// into the attached updates table. The misspelled third line stops the run, so the fourth never
// purges 'foo'.
TEST_F(RestoreSetTest, StatementListStopsAtTheFirstFailingLine) {
    EXPECT_FALSE(restore("set.sql",
                         "UPDATE packages SET status = 'installed' WHERE identifier = 'bar';\n"
                         "REPLACE INTO updates.activity (identifier, version, status, date) VALUES ('bar', '2.0', "
                         "'installed', '2020-01-01 00:00:00');\n"
                         "UPDAT packages SET status = 'purged';\n"
                         "UPDATE packages SET status = 'purged' WHERE identifier = 'foo';\n"));
    EXPECT_NE(out.find("Database fatal error: near \"UPDAT\": syntax error"), std::string::npos);
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT status FROM packages WHERE identifier = 'bar';"), "installed");
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT count(*) FROM packages WHERE status = 'purged';"), "0");
    EXPECT_EQ(sqlValue(f.file("updates.db"), "SELECT date FROM activity WHERE identifier = 'bar';"),
              "2020-01-01 00:00:00");
}

// The blank line is skipped, and the last line runs without a trailing newline. "updated" counts 2
// because both 'foo' versions match.
TEST_F(RestoreSetTest, StatementListReadToItsEndSucceeds) {
    EXPECT_TRUE(restore("set.sql",
                        "UPDATE packages SET status = 'updated' WHERE identifier = 'foo';\n"
                        "\n"
                        "UPDATE packages SET status = 'removed' WHERE identifier = 'bar';"));
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT count(*) FROM packages WHERE status = 'updated';"), "2");
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT status FROM packages WHERE identifier = 'bar';"), "removed");
}

// A .txt file is read as neither list: the package line and the statement both leave every status
// unchanged.
TEST_F(RestoreSetTest, OtherFilesAreReadWithoutEffect) {
    EXPECT_TRUE(restore("set.txt", "foo|1.2|installed\nUPDATE packages SET status = 'x';\n"));
    for (const auto& row : statuses()) EXPECT_EQ(row[2], "inactive");
}

// The path was never written, so the file does not exist.
TEST_F(RestoreSetTest, MissingFileFails) {
    OutputCapture quiet(1);
    EXPECT_FALSE(f.app.restoreSet(f.tmp.file("absent.pkg")));
}

}  // namespace
}  // namespace corvel
