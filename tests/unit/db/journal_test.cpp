// The status writer, the activity journal writer, and the journal carried
// across a release upgrade.
#include <gtest/gtest.h>

#include <string>

#include "app/stdio-redirect.h"
#include "db-support.h"
#include "db/sqlite.h"

namespace corvel {
namespace {

using test::DatabaseFixture;
using test::LayoutOptions;
using test::OutputCapture;
using test::Rows;
using test::sqlExec;
using test::sqlRows;
using test::sqlValue;

class JournalTest : public ::testing::Test {
protected:
    explicit JournalTest(const LayoutOptions& options = LayoutOptions()) : f(options) {}

    void SetUp() override {
        // Seeds packages.db before the application opens it: foo has revision 2 and build-nb 3,
        // while bar has NULL in both, which the carry tests depend on when saveJournal fills gaps.
        // An empty string from sqlExec means every statement ran.
        ASSERT_EQ(sqlExec(f.file("packages.db"),
                          "INSERT INTO packages (identifier, version, revision, status, \"build-nb\") VALUES "
                          "('foo', '1.0', '2', 'inactive', '3');"
                          "INSERT INTO packages (identifier, version, revision, status, \"build-nb\") VALUES "
                          "('bar', '1.0', NULL, 'installed', NULL);"),
                  "");
        // The seed rows go straight into the file, so the databases are opened only afterwards.
        reopen();
    }

    // Opens the application's databases with standard output silenced and asserts success;
    // `opened` is checked after the block ends, once the capture has gone out of scope.
    void reopen() {
        bool opened = false;
        {
            OutputCapture quiet(1);
            opened = f.app.openDatabases(false, false);
        }
        ASSERT_TRUE(opened);
    }

    // Runs `body` with standard output captured into `out`.
    template <class Body>
    auto captured(Body body) {
        OutputCapture capture(1);
        auto result = body();
        // `out` is overwritten rather than appended to, so after each call it holds only the
        // output of that call.
        out = capture.text();
        return result;
    }

    // Closes every application connection first so the rows it wrote are read back from updates.db
    // by a separate connection; ordering by date and then identifier fixes the row order the
    // expected tables rely on.
    Rows activity(const std::string& columns = "identifier, version, revision, \"build-nb\", status, date, rootdir") {
        f.app.database->closeAll();
        return sqlRows(f.file("updates.db"), "SELECT " + columns + " FROM activity ORDER BY date, identifier;");
    }

    // Holds the temporary database files and the application under test.
    DatabaseFixture f;
    std::string out;
};

// ---- recordActivity ----

TEST_F(JournalTest, RecordsARowStampedByTheDatabaseClock) {
    // The arguments are identifier, version, revision, build number, status, root directory and
    // date. With an empty root and an empty date, the stored row gets root '/' and a date from the
    // database clock in local time.
    EXPECT_TRUE(captured([&] { return f.app.recordActivity("foo", "1.0", "1", "2", "installed", "", ""); }));
    EXPECT_EQ(out, "Activity journal updated for [foo] !\n");
    f.app.database->closeAll();
    // The date is not compared with a fixed value. One column checks that it lies within ten
    // seconds of now, and another checks that it matches the YYYY-MM-DD HH:MM:SS shape.
    const Rows rows = sqlRows(f.file("updates.db"),
                              "SELECT identifier, version, revision, \"build-nb\", status, rootdir, "
                              "abs(strftime('%s', date) - strftime('%s', 'now', 'localtime')) < 10, "
                              "date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "
                              "FROM activity;");
    // The last two columns are the results of those two checks, and each is 1 when the check
    // holds.
    const Rows expected = {{"foo", "1.0", "1", "2", "installed", "/", "1", "1"}};
    EXPECT_EQ(rows, expected);
}

// Single quotes inside the identifier and the version are stored unchanged. A date and a root that
// are given are written as passed instead of being replaced by the defaults.
TEST_F(JournalTest, StoredDateAndRootAreWrittenAsGiven) {
    EXPECT_TRUE(captured([&] {
        return f.app.recordActivity("it's", "1'0", "1", "1", "removed", "/mnt/new", "2019-03-01 10:00:00");
    }));
    const Rows expected = {{"it's", "1'0", "1", "1", "removed", "2019-03-01 10:00:00", "/mnt/new"}};
    EXPECT_EQ(activity(), expected);
}

TEST_F(JournalTest, HostileValuesStayValues) {
    // The string is shaped to close the VALUES list and start a second statement if it were
    // spliced into SQL text. The test expects it to be stored whole in both identifier and
    // rootdir.
    const std::string hostile = "x', 'y', 'z', 'w', 'v', 'u', 't' ); DROP TABLE packages; --";
    EXPECT_TRUE(captured([&] { return f.app.recordActivity(hostile, "1", "1", "1", "installed", hostile, "d"); }));
    const Rows expected = {{hostile, hostile}};
    EXPECT_EQ(activity("identifier, rootdir"), expected);
    // packages still holds its two seeded rows, so no second statement ran.
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT count(*) FROM packages;"), "2");
}

TEST_F(JournalTest, QuietRecordPrintsNothing) {
    // At verbosity 0 the success message seen in the first test is not printed.
    f.app.verbosity = 0;
    EXPECT_TRUE(captured([&] { return f.app.recordActivity("foo", "1.0", "1", "2", "installed", "", ""); }));
    EXPECT_EQ(out, "");
}

// Two writes with identical values, including the date, leave a single journal row.
TEST_F(JournalTest, ReplacingTheSameRowKeepsOne) {
    for (int i = 0; i < 2; ++i)
        captured([&] { return f.app.recordActivity("foo", "1.0", "1", "2", "installed", "", "2020-01-01 00:00:00"); });
    EXPECT_EQ(activity().size(), 1u);
}

TEST_F(JournalTest, FailedRecordIsReported) {
    f.app.shutdown();
    // The journal table is dropped while the application is shut down, so the next write has no
    // table to go to.
    ASSERT_EQ(sqlExec(f.file("updates.db"), "DROP TABLE activity;"), "");
    f.app.arch = "amd64";  // no journal column check on opening
    // reopen asserts success, so the later failure comes only from recordActivity itself.
    reopen();
    EXPECT_FALSE(captured([&] { return f.app.recordActivity("foo", "1.0", "1", "2", "installed", "", ""); }));
    // On failure the error line is printed and the success message is not.
    EXPECT_NE(out.find("Failed to update activity journal for [foo] !\n"), std::string::npos);
    EXPECT_EQ(out.find("Activity journal updated"), std::string::npos);
}

// ---- setStatus ----

TEST_F(JournalTest, SetStatusChangesTheMatchingRow) {
    // The arguments are identifier, version and new status. Only foo's row changes (bar was seeded
    // as installed), nothing is printed, and no prepared statement is left behind.
    EXPECT_TRUE(captured([&] { return f.app.setStatus("foo", "1.0", "installed"); }));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(f.app.database->hasStatement());
    f.app.database->closeAll();
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT status FROM packages WHERE identifier = 'foo';"), "installed");
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT status FROM packages WHERE identifier = 'bar';"), "installed");
}

// An empty version is refused with a bug-report message, and foo keeps its seeded status of
// inactive.
TEST_F(JournalTest, SetStatusWithoutVersionIsRefused) {
    EXPECT_FALSE(captured([&] { return f.app.setStatus("foo", "", "removed"); }));
    EXPECT_EQ(out, "Should not occur -- version must be specified !\nPost a bug report to our website !\n\n");
    f.app.database->closeAll();
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT status FROM packages WHERE identifier = 'foo';"), "inactive");
}

// Matching no row is not treated as an error: the call succeeds and prints nothing.
TEST_F(JournalTest, SetStatusOfAnUnknownPackageSucceeds) {
    EXPECT_TRUE(captured([&] { return f.app.setStatus("nobody", "1.0", "removed"); }));
    EXPECT_EQ(out, "");
}

// The version is compared as a plain value, so the OR clause matches no row and nothing becomes
// purged, yet the call still returns true.
TEST_F(JournalTest, SetStatusWithAHostileVersionTouchesNothing) {
    EXPECT_TRUE(captured([&] { return f.app.setStatus("foo", "1.0' OR '1'='1", "purged"); }));
    f.app.database->closeAll();
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT count(*) FROM packages WHERE status = 'purged';"), "0");
}

TEST_F(JournalTest, FailedStatusChangeIsReported) {
    f.app.shutdown();
    // After reopening through openQuietly with true, the update is expected to fail, print a
    // three-line message, and leave no prepared statement.
    ASSERT_TRUE(test::openQuietly(f.app, true));
    EXPECT_FALSE(captured([&] { return f.app.setStatus("foo", "1.0", "installed"); }));
    EXPECT_EQ(out,
              "Status update of package [foo] failed !\nShould not occur -- databases might be corrupted !\n"
              "Post a bug report to our website !\n");
    EXPECT_FALSE(f.app.database->hasStatement());
}

// ---- saveJournal and replayJournal ----

class JournalCarryTest : public JournalTest {
protected:
    // Builds a layout whose activity table lacks the build number column, the journal form that
    // saveJournal carries across an upgrade.
    static LayoutOptions oldJournal() {
        LayoutOptions options;
        options.activityBuildNumber = false;
        return options;
    }
    JournalCarryTest() : JournalTest(oldJournal()) {}

    // Adds four journal rows with no build number: foo at 1.0 and at 0.5, bar under /mnt, and
    // gone, which has no packages row. The empty revisions and roots are gaps for saveJournal to
    // fill.
    void SetUp() override {
        JournalTest::SetUp();
        ASSERT_EQ(sqlExec(f.file("updates.db"),
                          "INSERT INTO activity (identifier, version, revision, status, date, rootdir) VALUES "
                          "('foo', '1.0', '', 'installed', '2019-03-01 10:00:00', '');"
                          "INSERT INTO activity (identifier, version, revision, status, date, rootdir) VALUES "
                          "('bar', '0.9', '', 'updated', '2019-04-01 10:00:00', '/mnt');"
                          "INSERT INTO activity (identifier, version, revision, status, date, rootdir) VALUES "
                          "('gone', '1.0', '', 'removed', '2019-05-01 10:00:00', '/');"
                          "INSERT INTO activity (identifier, version, revision, status, date, rootdir) VALUES "
                          "('foo', '0.5', '4', 'installed', '2018-01-01 10:00:00', '/');"),
                  "");
        // saveJournal runs only for a point upgrade, as the major-upgrade test below shows.
        f.app.upgradeKind = "point";
    }
};

// saveJournal reads the rows newest date first: gone (May), bar (April), foo 1.0 (March 2019) and
// foo 0.5 (2018). It fills gaps from packages: foo's empty revision becomes 2, its build number
// becomes 3, and its empty root becomes '/'. gone has no packages row, so its gaps stay empty.
TEST_F(JournalCarryTest, SaveReadsEveryRowNewestFirstAndFillsTheGaps) {
    f.app.saveJournal();
    EXPECT_TRUE(f.app.journalPending);
    ASSERT_EQ(f.app.savedJournal.size(), 4);
    const SequenceItem* gone = f.app.savedJournal.item(0);
    EXPECT_EQ(gone->get("identifier"), "gone");
    EXPECT_EQ(gone->get("revision"), "");  // no longer in packages
    EXPECT_EQ(gone->get("build-nb"), "");

    // bar's revision and build-nb both come out as 1 because its packages row holds NULL in both
    // columns.
    const SequenceItem* bar = f.app.savedJournal.item(1);
    EXPECT_EQ(bar->get("identifier"), "bar");
    EXPECT_EQ(bar->get("revision"), "1");  // the package has none
    EXPECT_EQ(bar->get("build-nb"), "1");
    EXPECT_EQ(bar->get("rootdir"), "/mnt");

    const SequenceItem* foo = f.app.savedJournal.item(2);
    EXPECT_EQ(foo->get("revision"), "2");
    EXPECT_EQ(foo->get("build-nb"), "3");
    EXPECT_EQ(foo->get("rootdir"), "/");
    EXPECT_EQ(foo->get("date"), "2019-03-01 10:00:00");

    // A revision already in the journal row (4) is kept, and only the missing build number is
    // taken from packages (3).
    const SequenceItem* oldFoo = f.app.savedJournal.item(3);
    EXPECT_EQ(oldFoo->get("revision"), "4");
    EXPECT_EQ(oldFoo->get("build-nb"), "3");
    EXPECT_FALSE(f.app.database->hasStatement());
}

// For a major upgrade nothing is saved and journalPending stays false.
TEST_F(JournalCarryTest, SaveRunsOnlyForAPointUpgradeOfAnOldJournal) {
    f.app.upgradeKind = "major";
    f.app.saveJournal();
    EXPECT_FALSE(f.app.journalPending);
    EXPECT_TRUE(f.app.savedJournal.empty());
}

// With an empty activity table, journalPending is still set even though there are no rows to
// carry.
TEST_F(JournalCarryTest, EmptyJournalSavesNothing) {
    f.app.shutdown();
    ASSERT_EQ(sqlExec(f.file("updates.db"), "DELETE FROM activity;"), "");
    reopen();
    f.app.saveJournal();
    EXPECT_TRUE(f.app.journalPending);
    EXPECT_TRUE(f.app.savedJournal.empty());
}

// After the save, updates.db is rebuilt with the newer schema, which has build-nb. Opening with
// true as the second argument writes the saved rows back, then clears both the pending flag and
// the saved list.
TEST_F(JournalCarryTest, ReplayWritesTheSavedRowsIntoTheNewJournal) {
    f.app.saveJournal();
    f.app.shutdown();
    // The release upgrade installs a journal table with the build number.
    LayoutOptions newer;
    // The old file is removed so the table comes only from updatesSchema(newer).
    std::remove(f.file("updates.db").c_str());
    ASSERT_EQ(sqlExec(f.file("updates.db"), test::updatesSchema(newer)), "");
    // Verbosity 2 lets the per-row lines show, and it must come out of opening unchanged.
    f.app.verbosity = 2;

    EXPECT_TRUE(captured([&] { return f.app.openDatabases(false, true); }));
    EXPECT_EQ(f.app.verbosity, 2);
    EXPECT_FALSE(f.app.journalPending);
    EXPECT_TRUE(f.app.savedJournal.empty());
    // rfind at position 0 checks that the output begins with the heading. Per-row "Updating
    // journal [" lines follow, and recordActivity's own success message never appears.
    EXPECT_EQ(out.rfind("Updating activity journal ...\n", 0), 0u) << out;
    EXPECT_NE(out.find("Updating journal ["), std::string::npos);
    EXPECT_EQ(out.find("Activity journal updated"), std::string::npos);
    EXPECT_EQ(out.back(), '\n');

    // Only three rows come back, so gone, whose package no longer exists, is not written into the
    // new journal. The remaining rows are ordered by date, each with its filled revision, build
    // number and root.
    const Rows expected = {{"foo", "0.5", "4", "3", "installed", "2018-01-01 10:00:00", "/"},
                           {"foo", "1.0", "2", "3", "installed", "2019-03-01 10:00:00", "/"},
                           {"bar", "0.9", "1", "1", "updated", "2019-04-01 10:00:00", "/mnt"}};
    EXPECT_EQ(activity(), expected);
}

// With nothing saved, opening with true prints no journal heading.
TEST_F(JournalCarryTest, OpeningWithoutAPendingJournalReplaysNothing) {
    f.app.shutdown();
    EXPECT_TRUE(captured([&] { return f.app.openDatabases(false, true); }));
    EXPECT_EQ(out.find("Updating activity journal"), std::string::npos);
}

}  // namespace
}  // namespace corvel
