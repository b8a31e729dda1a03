// The SQLite handle: preparing and stepping, row readers, attach, open,
// REPLACE statements and closing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "app/stdio-redirect.h"
#include "db-support.h"
#include "db/sqlite.h"

namespace corvel {
namespace {

using test::OutputCapture;
using test::sqlExec;
using test::sqlRows;
using test::sqlValue;
using test::TempDir;

// A line of 54 dashes printed above and below each fatal database error message.
const std::string frame(54, '-');

// Standard output written while `body` runs; gtest's own reports stay visible.
template <class Body>
std::string stdoutOf(Body body) {
    OutputCapture capture(1);
    body();
    return capture.text();
}

// Each test gets a fresh temporary main.db with table t holding three rows. Two rows have k 'a' (n
// 1 and n 2), and one has k 'b' with v NULL. db holds one connection to the file, opened with
// false (not read-only).
class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library is initialised before the file is written and opened.
        SQLITE::initLibrary();
        path = tmp.file("main.db");
        ASSERT_EQ(sqlExec(path,
                          "CREATE TABLE t (k text, v text, n integer);"
                          "INSERT INTO t VALUES ('a', '1', 1);"
                          "INSERT INTO t VALUES ('a', '2', 2);"
                          "INSERT INTO t VALUES ('b', NULL, 3);"),
                  "");
        ASSERT_TRUE(db.open(path, false));
    }

    TempDir tmp;
    std::string path;
    SQLITE db{""};
};

// sqlQuote wraps the text in single quotes and doubles each quote inside it. For example, two
// quotes become six characters: the outer pair plus two doubled quotes. A semicolon stays inside
// the literal.
TEST(SqlQuoteTest, DoublesEveryQuote) {
    EXPECT_EQ(sqlQuote("plain"), "'plain'");
    EXPECT_EQ(sqlQuote(""), "''");
    EXPECT_EQ(sqlQuote("a'b"), "'a''b'");
    EXPECT_EQ(sqlQuote("''"), "''''''");
    EXPECT_EQ(sqlQuote("x'; DROP TABLE packages; --"), "'x''; DROP TABLE packages; --'");
}

// Before any statement runs, status() is -1 and ok() is false, and a new handle has no
// connections.
TEST_F(SqliteTest, StartsWithNothingRun) {
    SQLITE fresh("");
    EXPECT_EQ(fresh.status(), -1);
    EXPECT_FALSE(fresh.hasRow());
    EXPECT_FALSE(fresh.ok());
    EXPECT_EQ(fresh.connectionCount(), 0);
}

// A prepare failure prints SQLite's message between two frame lines and returns false, keeping no
// statement.
TEST_F(SqliteTest, MisspeltStatementPrintsTheFramedErrorAndLeavesNoStatement) {
    bool result = true;
    const std::string out = stdoutOf([&] { result = db.execute("SELEC * FROM t;"); });
    EXPECT_FALSE(result);
    EXPECT_EQ(out, frame + "\nDatabase fatal error: near \"SELEC\": syntax error\n" + frame + "\n");
    EXPECT_FALSE(db.hasStatement());
    EXPECT_FALSE(db.hasRow());
    EXPECT_FALSE(db.ok());
}

// errorMessage returns SQLite's bare text, without the "Database fatal error:" prefix that is
// printed.
TEST_F(SqliteTest, MissingTableIsAPrepareError) {
    bool result = true;
    const std::string out = stdoutOf([&] { result = db.query("SELECT * FROM missing_table;"); });
    EXPECT_FALSE(result);
    EXPECT_NE(out.find("Database fatal error: no such table: missing_table"), std::string::npos);
    EXPECT_EQ(db.errorMessage(), "no such table: missing_table");
}

// An UPDATE that matches no row ends with resultDone, and ok() counts that as success.
TEST_F(SqliteTest, UpdateThatChangesNothingIsDone) {
    EXPECT_TRUE(db.execute("UPDATE t SET v = 'x' WHERE k = 'none';"));
    EXPECT_FALSE(db.hasRow());
    EXPECT_EQ(db.status(), SQLITE::resultDone);
    EXPECT_TRUE(db.ok());
}

// When the first step yields a row, status() holds 0 rather than SQLite's own row code, and the
// row's columns can be read at once.
TEST_F(SqliteTest, RowResultIsStoredAsZero) {
    EXPECT_TRUE(db.query("SELECT k FROM t ORDER BY n;"));
    EXPECT_TRUE(db.hasRow());
    EXPECT_EQ(db.status(), 0);
    EXPECT_TRUE(db.ok());
    EXPECT_EQ(db.columnText(0), "a");
}

// Whitespace or a lone comment compiles to no statement, so query succeeds with resultDone and no
// row.
TEST_F(SqliteTest, EmptyStatementRunsNothingAndSucceeds) {
    EXPECT_TRUE(db.query("   "));
    EXPECT_TRUE(db.query("-- only a comment"));
    EXPECT_FALSE(db.hasRow());
    EXPECT_EQ(db.status(), SQLITE::resultDone);
}

// A handle with no open connection fails the query and prints the framed "no database is open"
// error.
TEST_F(SqliteTest, NoConnectionFailsWithTheFramedError) {
    SQLITE fresh("");
    bool result = true;
    const std::string out = stdoutOf([&] { result = fresh.query("SELECT 1;"); });
    EXPECT_FALSE(result);
    EXPECT_NE(out.find("Database fatal error: no database is open"), std::string::npos);
}

// queryRow with no matching row returns false and leaves the map as it was. A match replaces the
// map's content with that row, so "keep" is gone and only k and v remain.
TEST_F(SqliteTest, QueryRowWithoutMatchLeavesTheMapAlone) {
    StringMap map;
    map.set("keep", "me");
    EXPECT_FALSE(db.queryRow("SELECT * FROM t WHERE k = 'zzz';", map));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.get("keep"), "me");

    EXPECT_TRUE(db.queryRow("SELECT k, v FROM t WHERE n = 2;", map));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.get("v"), "2");
}

// NULL and blob columns read as empty text, but their keys are still present in the map.
TEST_F(SqliteTest, NullAndBlobColumnsReadAsEmptyText) {
    StringMap map;
    ASSERT_TRUE(db.queryRow("SELECT k, v, X'4142' AS b FROM t WHERE k = 'b';", map));
    ASSERT_TRUE(map.contains("v"));
    EXPECT_EQ(map.get("v"), "");
    EXPECT_EQ(map.get("b"), "");
    EXPECT_EQ(map.get("k"), "b");
}

// The text length comes from SQLite's byte count, not from a terminating zero, so the three-byte
// value keeps its middle zero byte.
TEST_F(SqliteTest, ColumnTextKeepsEmbeddedNulBytes) {
    ASSERT_TRUE(db.query("SELECT CAST(X'610062' AS TEXT);"));
    const String text = db.columnText(0);
    EXPECT_EQ(text.length(), 3);
    EXPECT_EQ(text, std::string("a\0b", 3));
}

// A negative column index, or one past the last column, gives empty text and an empty name instead
// of failing.
TEST_F(SqliteTest, ColumnOutOfRangeIsEmpty) {
    ASSERT_TRUE(db.query("SELECT k FROM t;"));
    EXPECT_EQ(db.columnText(5), "");
    EXPECT_EQ(db.columnText(-1), "");
    EXPECT_EQ(db.columnName(5), "");
    EXPECT_EQ(db.columnName(0), "k");
}

// With no current row, rowToMap still succeeds and fills each column name with an empty value, and
// fetch returns true as well. fetchIfRow returns false.
TEST_F(SqliteTest, RowToMapWithoutRowYieldsColumnNamesWithEmptyValues) {
    ASSERT_TRUE(db.query("SELECT k, v FROM t WHERE k = 'none';"));
    StringMap map;
    EXPECT_TRUE(db.rowToMap(map));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.get("k"), "");
    EXPECT_TRUE(db.fetch(map));
    EXPECT_FALSE(db.fetchIfRow(map));
}

// queryPairs maps the first column to the second. With two rows for 'a', the value from n=1 ('1')
// is kept, and the NULL for 'b' reads as empty. Stepping ends at resultDone.
TEST_F(SqliteTest, FetchPairsKeepsTheFirstValueOfAKey) {
    StringMap pairs;
    EXPECT_TRUE(db.queryPairs("SELECT k, v FROM t ORDER BY n;", pairs));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs.get("a"), "1");
    EXPECT_EQ(pairs.get("b"), "");
    EXPECT_EQ(db.status(), SQLITE::resultDone);
}

// After a prepare failure no step runs, so the call returns false and no pairs are added.
TEST_F(SqliteTest, FetchPairsRefusesAfterAFailure) {
    StringMap pairs;
    bool result = true;
    stdoutOf([&] { result = db.queryPairs("SELECT nope FROM t;", pairs); });
    EXPECT_FALSE(result);
    EXPECT_TRUE(pairs.empty());
}

// queryTuples appends one tuple per row, in query order, with its name from the first column and
// its value from the second read as text. An empty result adds nothing and still succeeds.
TEST_F(SqliteTest, FetchTuplesAppendsEveryRowInOrder) {
    Tuples tuples;
    EXPECT_TRUE(db.queryTuples("SELECT k, n FROM t ORDER BY n;", tuples));
    ASSERT_EQ(tuples.size(), 3);
    EXPECT_EQ(tuples.item(0)->name(), "a");
    EXPECT_EQ(tuples.item(0)->value, "1");
    EXPECT_EQ(tuples.item(1)->value, "2");
    EXPECT_EQ(tuples.item(2)->name(), "b");
    EXPECT_EQ(tuples.item(2)->value, "3");

    Tuples none;
    EXPECT_TRUE(db.queryTuples("SELECT k, n FROM t WHERE 0;", none));
    EXPECT_TRUE(none.empty());
}

// query already steps onto the first row (n=1). nextRow steps before reading, so it yields n=2.
// step() returns 1 when a row arrives (n=3) and -2 once the statement is done, after which
// status() is resultDone and nextRow returns false.
TEST_F(SqliteTest, StepCodesAndNextRow) {
    ASSERT_TRUE(db.query("SELECT n FROM t ORDER BY n;"));
    StringMap row;
    EXPECT_TRUE(db.nextRow(row));
    EXPECT_EQ(row.get("n"), "2");
    EXPECT_EQ(db.step(), 1);
    EXPECT_EQ(db.columnText(0), "3");
    EXPECT_EQ(db.step(), -2);
    EXPECT_EQ(db.status(), SQLITE::resultDone);
    EXPECT_FALSE(db.hasRow());
    EXPECT_FALSE(db.nextRow(row));
}

// Once a statement has finished, later step calls return -2 without running it again, even after
// finalize. That is why the INSERT lands exactly once.
TEST_F(SqliteTest, AFinishedStatementIsNeverRunAgain) {
    ASSERT_TRUE(db.query("INSERT INTO t VALUES ('c', 'x', 4);"));
    EXPECT_EQ(db.step(), -2);
    EXPECT_EQ(db.step(), -2);
    StringMap row;
    EXPECT_FALSE(db.nextRow(row));
    db.finalize();
    EXPECT_EQ(db.step(), -2);
    db.closeAll();
    EXPECT_EQ(sqlValue(path, "SELECT count(*) FROM t WHERE k = 'c';"), "1");
}

// A second connection holds an exclusive lock. The write returns false with a busy status, step()
// returns -1, and nothing is printed, unlike the framed output of other failures.
TEST_F(SqliteTest, BusyWriteAnswersFalseSilently) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(db.query("SELECT * FROM t;"));  // the schema is read before the lock
    db.finalize();
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    bool result = true;
    const std::string out = stdoutOf([&] { result = db.query("UPDATE t SET v = 'y';"); });
    EXPECT_FALSE(result);
    // Masking with 0xff keeps the primary result code out of an extended code.
    EXPECT_EQ(db.status() & 0xff, SQLITE::resultBusy);
    EXPECT_EQ(db.step(), -1);
    EXPECT_EQ(out, "");
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST_F(SqliteTest, AttachDerivesTheAliasAndRunsOnce) {
    const std::string updates = tmp.file("updates.db");
    ASSERT_EQ(sqlExec(updates, "CREATE TABLE activity (identifier text);"), "");
    EXPECT_TRUE(db.attach(updates, ""));
    EXPECT_EQ(db.attached().get("updates"), updates);
    EXPECT_TRUE(db.query("SELECT count(*) FROM updates.activity;"));

    // The same alias again: nothing runs, the first path stays.
    EXPECT_TRUE(db.attach(tmp.file("elsewhere/missing.db"), "updates"));
    EXPECT_EQ(db.status(), -1);
    EXPECT_EQ(db.attached().get("updates"), updates);
    EXPECT_EQ(db.attached().size(), 1u);
}

// A single quote in both the path and the alias still attaches, and the schema can then be reached
// through a double-quoted name.
TEST_F(SqliteTest, AttachOfAPathWithAQuote) {
    const std::string odd = tmp.file("it's.db");
    ASSERT_EQ(sqlExec(odd, "CREATE TABLE x (a text); INSERT INTO x VALUES ('ok');"), "");
    EXPECT_TRUE(db.attach(odd, "it's"));
    StringMap row;
    EXPECT_TRUE(db.queryRow("SELECT a FROM \"it's\".x;", row));
    EXPECT_EQ(row.get("a"), "ok");
}

// A file of 4096 bytes that is not a database fails to attach, and no alias entry is recorded.
TEST_F(SqliteTest, AttachOfAFileThatIsNotADatabaseFails) {
    const std::string junk = tmp.write("junk.db", std::string(4096, 'j'));
    EXPECT_FALSE(db.attach(junk, "junk"));
    EXPECT_FALSE(db.attached().contains("junk"));
    EXPECT_FALSE(db.ok());
}

// Connections are keyed by file name alone. Opening other/main.db replaces the first handle, so
// the count stays 1 and queryOn reaches only the later file, where t does not exist.
TEST_F(SqliteTest, OpenOfTheSameNameFromTwoFoldersKeepsTheLaterHandle) {
    const std::string later = tmp.file("other/main.db");
    std::filesystem::create_directories(tmp.file("other"));
    ASSERT_EQ(sqlExec(later, "CREATE TABLE only_later (a text);"), "");
    ASSERT_TRUE(db.open(later, true));
    EXPECT_EQ(db.connectionCount(), 1);
    EXPECT_TRUE(db.hasConnection("main.db"));
    EXPECT_TRUE(db.queryOn("main.db", "SELECT * FROM only_later;"));
    bool result = true;
    stdoutOf([&] { result = db.queryOn("main.db", "SELECT * FROM t;"); });
    EXPECT_FALSE(result);
}

TEST_F(SqliteTest, OpenReadOnlyRefusesWrites) {
    // Alone in the process: a shared cache opened read-write elsewhere would
    // let the read-only connection write.
    db.closeAll();
    SQLITE ro("");
    ASSERT_TRUE(ro.open(path, true));
    // The write is refused with SQLITE_READONLY, and the file keeps no changed row.
    EXPECT_FALSE(ro.query("UPDATE t SET v = 'z';"));
    EXPECT_EQ(ro.status() & 0xff, SQLITE_READONLY);
    EXPECT_EQ(sqlValue(path, "SELECT count(*) FROM t WHERE v = 'z';"), "0");
}

// A failed open reports SQLITE_CANTOPEN but leaves the existing connection in place and usable.
TEST_F(SqliteTest, OpenFailureKeepsThePreviousConnection) {
    EXPECT_FALSE(db.open(tmp.file("absent/none.db"), true));
    EXPECT_EQ(db.status() & 0xff, SQLITE_CANTOPEN);
    EXPECT_EQ(db.connectionCount(), 1);
    EXPECT_TRUE(db.query("SELECT * FROM t;"));
}

// A name with no open connection runs nothing and leaves status at -1.
TEST_F(SqliteTest, QueryOnUnknownConnectionRunsNothing) {
    EXPECT_FALSE(db.queryOn("nothing.db", "SELECT 1;"));
    EXPECT_EQ(db.status(), -1);
}

// replaceInto builds a REPLACE statement from the map, quoting the table name and writing each
// value as a literal. The quote-laden value is stored as given, and t ends with four rows (three
// seeded plus one).
TEST_F(SqliteTest, ReplaceIntoQuotesTheTableAndTheValues) {
    StringMap record;
    record.set("k", "it's");
    record.set("v", "x'); DROP TABLE t; --");
    record.set("n", "9");
    EXPECT_TRUE(db.replaceInto("t", record));
    db.closeAll();
    EXPECT_EQ(sqlValue(path, "SELECT v FROM t WHERE k = 'it''s';"), "x'); DROP TABLE t; --");
    EXPECT_EQ(sqlValue(path, "SELECT count(*) FROM t;"), "4");
}

// A schema-dotted name and an already double-quoted pair are both accepted as table names.
TEST_F(SqliteTest, ReplaceIntoKeepsADottedOrQuotedTable) {
    StringMap record;
    record.set("k", "d");
    EXPECT_TRUE(db.replaceInto("main.t", record));
    record.set("k", "e");
    EXPECT_TRUE(db.replaceInto("\"main\".\"t\"", record));
    db.closeAll();
    EXPECT_EQ(sqlValue(path, "SELECT count(*) FROM t WHERE k IN ('d', 'e');"), "2");
}

TEST_F(SqliteTest, ReplaceIntoRefusesAMalformedTableName) {
    StringMap record;
    record.set("k", "z");
    // Each of these names fails to parse as a table name (stray quotes, a trailing statement, an
    // unbalanced quote, empty), so replaceInto refuses it before any SQL runs and status stays -1.
    for (const char* table : {"t\" (k) VALUES ('z'); DROP TABLE t; --", "main.t;x", "main.t (k) VALUES ('z'); --", "\"t", ""}) {
        SCOPED_TRACE(table);
        EXPECT_FALSE(db.replaceInto(table, record));
        EXPECT_EQ(db.status(), -1);
    }
    // A bare name is one quoted identifier, whatever it holds.
    bool result = true;
    // This name is quoted as one identifier. No table of that name exists, so the prepare fails
    // and prints, which is why the output is captured. t still has its three rows.
    stdoutOf([&] { result = db.replaceInto("t; DROP TABLE t", record); });
    EXPECT_FALSE(result);
    db.closeAll();
    EXPECT_EQ(sqlValue(path, "SELECT count(*) FROM t;"), "3");
}

// closeAll finalizes the current statement and closes both connections.
TEST_F(SqliteTest, CloseAllClosesEveryConnection) {
    const std::string second = tmp.file("second.db");
    ASSERT_EQ(sqlExec(second, "CREATE TABLE s (a text);"), "");
    ASSERT_TRUE(db.open(second, false));
    ASSERT_TRUE(db.query("SELECT * FROM s;"));
    db.closeAll();
    EXPECT_EQ(db.connectionCount(), 0);
    EXPECT_FALSE(db.hasStatement());
}

// A statement prepared directly on the raw handle keeps the connection from closing. closeAll
// still returns and leaves the connection counted, then closes it once the statement is finalized.
TEST_F(SqliteTest, CloseAllGivesUpOnARefusingConnectionAfterBoundedAttempts) {
    sqlite3* handle = db.connectionHandle("main.db");
    ASSERT_NE(handle, nullptr);
    sqlite3_stmt* held = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT * FROM t;", -1, &held, nullptr), SQLITE_OK);
    db.closeAll();  // returns although the connection refuses
    EXPECT_EQ(db.connectionCount(), 1);
    sqlite3_finalize(held);
    db.closeAll();
    EXPECT_EQ(db.connectionCount(), 0);
}

}  // namespace
}  // namespace corvel
