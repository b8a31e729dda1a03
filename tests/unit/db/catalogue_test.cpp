// The query catalogue: the exact statement of every kind in both table
// layouts, values kept inside their literals, every statement run against
// small database files, and queryPackage's answers, records and displays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/stdio-redirect.h"
#include "db-support.h"
#include "db/catalogue.h"
#include "db/sqlite.h"

namespace corvel {
namespace {

using test::DatabaseFixture;
using test::LayoutOptions;
using test::OutputCapture;
using test::sqlExec;
using test::sqlValue;

// Replaces every occurrence; the next search starts after the inserted text, so a replacement
// containing from, such as "'" to "''", is not replaced again: "a'b" becomes "a''b" and the search
// resumes at index 3.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The values the table uses, each with a quote that must come out doubled.
const char* const testId = "a'b";
const char* const testVersion = "1'0";
const char* const testSection = "x'11";

// {ID}, {V} and {S} in `text` replaced by the test values with their quotes
// doubled.
std::string expand(std::string text) {
    // These doubled forms must match testId, testVersion and testSection; changing a test value
    // means changing its replacement here too.
    replaceAll(text, "{ID}", "a''b");
    replaceAll(text, "{V}", "1''0");
    replaceAll(text, "{S}", "x''11");
    return text;
}

// One row of the statement table: the request's kind, layout, version, section and release, plus
// the exact statement expected, with {ID}, {V} and {S} standing for the doubled test values.
struct StatementCase {
    const char* kind;
    // The v1 layout names the dependency type column type and the package type column pkgtype,
    // where v2 uses deptype and type; the cases check both spellings.
    const char* format;  // "v2" or "v1"
    const char* version;
    const char* section;
    // Release version, compared as text against 1.2 (see ReleaseThresholdComparesAsText); it
    // changes the columns and filters of last-install and depends-check.
    const char* release;
    // Bit set read only by manifest, as the cases show: 2 matches the whole path, 4 the basename,
    // 1 makes the match exact (=) instead of LIKE '%...%', and 8 selects the hash columns instead
    // of version and mimetype.
    uint32_t matchMode;
    const char* expected;
};

// Builds a request whose filters are pasted into statements as written: packageFilter shows up in
// pkg-binary and depends-check, selectorFilter in prio-section.
CatalogueRequest requestFor(const StatementCase& c, const std::string& identifier = testId) {
    CatalogueRequest r;
    r.kind = c.kind;
    r.identifier = identifier;
    r.version = c.version;
    r.section = c.section;
    r.formatTag = c.format;
    r.releaseVersion = c.release;
    // An empty language keeps the locale clause out of descr;
    // DescriptionsAreRestrictedToTheLanguage covers a set one.
    r.language = "";
    r.matchMode = c.matchMode;
    r.packageFilter = " AND type != 'build'";
    r.selectorFilter = "priority = 'required' ";
    // Both quoted names appear doubled in required-check, where they exclude those packages from
    // the dependants found.
    r.scanned = "scan'ned";
    r.current = "cur'rent";
    return r;
}

// Texts as the catalogue documents them: ID, version and section written as
// literals with their quotes doubled.
const std::vector<StatementCase> statementCases = {
    {"meta", "v2", "", "", "", 0, "SELECT * FROM packages WHERE identifier = '{ID}' ;"},
    {"meta", "v2", testVersion, "", "", 0, "SELECT * FROM packages WHERE identifier = '{ID}'  AND version = '{V}';"},
    {"metadata", "v2", testVersion, testSection, "", 0,
     "SELECT * FROM packages WHERE identifier = '{ID}'  AND section = '{S}';"},
    {"downgrade", "v2", testVersion, "", "", 0,
     "SELECT identifier,version,filepath,\"archive-source\" FROM packages WHERE identifier = '{ID}' ORDER BY version "
     "DESC;"},
    {"signature", "v2", testVersion, "", "", 0,
     "SELECT algorithm,signature FROM packages WHERE identifier = '{ID}'  AND version = '{V}';"},
    {"hashes", "v2", testVersion, "", "", 0, "SELECT * FROM hashes WHERE identifier = '{ID}' AND version = '{V}';"},
    {"hashes", "v2", "", "", "", 0, "SELECT * FROM hashes WHERE identifier = '{ID}';"},
    {"activity", "v2", testVersion, "", "", 0,
     "SELECT * FROM updates.activity WHERE identifier = '{ID}' ORDER BY date DESC;"},
    {"last-install", "v2", "", "", "1.2", 0,
     "SELECT version,revision,date,status,\"build-nb\" FROM updates.activity WHERE identifier = '{ID}' AND (status = "
     "'installed' OR status = 'updated') ORDER BY date DESC LIMIT 1;"},
    {"last-install", "v2", testVersion, "", "1.10", 0,
     "SELECT version,revision,date,status FROM updates.activity WHERE identifier = '{ID}' AND (status = 'installed' OR "
     "status = 'updated') AND version >= '{V}' ORDER BY date DESC LIMIT 1;"},
    {"purged", "v2", testVersion, "", "", 0,
     "SELECT identifier,version,revision,\"build-nb\" FROM packages WHERE status = 'removed';"},
    {"installed", "v2", testVersion, "", "", 0,
     "SELECT identifier FROM packages WHERE identifier = '{ID}' AND (status = 'installed' OR status = 'updated')  AND "
     "version = '{V}';"},
    {"tags", "v2", testVersion, "", "", 0,
     "SELECT tags FROM descriptions.descriptions WHERE identifier = '{ID}'  AND version = '{V}';"},
    {"descr", "v2", "", testSection, "", 0,
     "SELECT * FROM descriptions.descriptions WHERE identifier = '{ID}'  AND section = '{S}';"},
    {"private", "v2", testVersion, "", "", 0,
     "SELECT * FROM private WHERE identifier = '{ID}'  AND version = '{V}';"},
    {"summary", "v2", testVersion, "", "", 0,
     "SELECT identifier,type,title,version,revision,section,priority,source,repository,namespace,filepath,algorithm,"
     "signature,footprint,size,status FROM packages WHERE identifier = '{ID}'  AND version = '{V}' ORDER BY version "
     "DESC;"},
    {"prio-section", "v2", "", "", "", 0, "SELECT identifier,version FROM packages WHERE priority = 'required' ;"},
    {"status", "v2", testVersion, "", "", 0,
     "SELECT identifier,version,status,size,footprint FROM packages WHERE identifier = '{ID}'  AND version = '{V}';"},
    {"status-version", "v2", testVersion, "", "", 0,
     "SELECT version,revision,priority FROM packages WHERE identifier = '{ID}'  AND version = '{V}' AND ( status = "
     "'installed' OR status = 'updated' );"},
    {"pkg-binary", "v2", testVersion, "", "", 0,
     "SELECT identifier,version,status,priority,size,footprint,\"archive-size\" FROM packages WHERE identifier = '{ID}' "
     "AND type != 'build' AND version = '{V}' ORDER BY version DESC;"},
    {"pkg-build", "v1", "", testSection, "", 0,
     "SELECT identifier,version,status,priority,size,footprint,\"archive-size\" FROM packages WHERE identifier = '{ID}' "
     "AND type = 'build' AND section = '{S}' ORDER BY version DESC;"},
    {"brief", "v2", testVersion, "", "", 0,
     "SELECT identifier,status,version,revision,\"archive-pkgsrc\",\"build-nb\" FROM packages WHERE identifier = '{ID}' "
     " AND type != 'build';"},
    {"sysinst", "v2", testVersion, "", "", 0,
     "SELECT identifier,type,title,version,section,source,status,priority,repository,filepath,revision,\"archive-source\","
     "\"archive-pkgsrc\",\"archive-redirect\",\"archive-update\",\"has-sharedlib\",\"has-scripts\",\"source-archive\","
     "\"build-nb\" FROM packages WHERE identifier = '{ID}'  AND version = '{V}';"},
    {"conflicts", "v2", "", "", "", 0,
     "SELECT \"item:identifier\",\"item:version\",\"item:op\" FROM dependencies WHERE identifier = '{ID}' AND deptype = "
     "'conflicts' ORDER BY \"item:idx\" ASC;"},
    {"conflicts", "v1", "", "", "", 0,
     "SELECT \"item:identifier\",\"item:version\",\"item:op\" FROM dependencies WHERE identifier = '{ID}' AND type = "
     "'conflicts' ORDER BY \"item:idx\" ASC;"},
    {"depends-check", "v2", "", "", "1.2", 0,
     "SELECT \"item:identifier\",\"item:version\" FROM dependencies WHERE identifier = '{ID}' AND type != 'build' AND ( "
     "deptype = 'precedes' OR deptype = 'depends' ) ORDER BY \"item:idx\" ASC;"},
    {"depends-check", "v1", "", "", "1.3", 0,
     "SELECT \"item:identifier\",\"item:version\" FROM dependencies WHERE identifier = '{ID}' AND pkgtype != 'build' AND "
     "( type = 'precedes' OR type = 'depends' ) ORDER BY \"item:idx\" ASC;"},
    {"depends-check", "v1", "", "", "1.10", 0,
     "SELECT \"item:identifier\",\"item:version\" FROM dependencies WHERE identifier = '{ID}' AND ( type = 'precedes' OR "
     "type = 'depends' ) ORDER BY \"item:idx\" ASC;"},
    {"depends", "v2", testVersion, "", "", 0,
     "SELECT * FROM dependencies WHERE identifier = '{ID}' ORDER BY deptype AND \"item:idx\";"},
    {"depends", "v1", testVersion, "", "", 0,
     "SELECT * FROM dependencies WHERE identifier = '{ID}' ORDER BY type AND \"item:idx\";"},
    {"shlibs", "v2", testVersion, "", "", 0,
     "SELECT * FROM shlibs WHERE identifier = '{ID}'  AND version = '{V}' ORDER BY deptype;"},
    {"shlibs", "v1", "", "", "", 0, "SELECT * FROM shlibs WHERE identifier = '{ID}'  ORDER BY type;"},
    {"alt", "v2", testVersion, "", "", 0,
     "SELECT * FROM alternatives WHERE identifier = '{ID}'  AND version = '{V}';"},
    {"provides", "v2", testVersion, "", "", 0,
     "SELECT * FROM dependencies WHERE \"item:identifier\" = '{ID}'  AND version = '{V}' AND deptype = 'provides';"},
    {"provides", "v1", "", "", "", 0,
     "SELECT * FROM dependencies WHERE \"item:identifier\" = '{ID}'  AND type = 'provides';"},
    {"required", "v2", "2.0", "", "", 0,
     "SELECT * FROM dependencies WHERE \"item:identifier\" = '{ID}' AND type != 'build' AND ( deptype = 'precedes' OR "
     "deptype = 'depends' )  ORDER BY deptype;"},
    {"required", "v2", "2.0-src", "", "", 0,
     "SELECT * FROM dependencies WHERE \"item:identifier\" = '{ID}' AND type = 'build' AND ( deptype = 'precedes' OR "
     "deptype = 'depends' )  ORDER BY deptype;"},
    {"required", "v1", "-src", "", "", 0,
     "SELECT * FROM dependencies WHERE \"item:identifier\" = '{ID}' AND pkgtype != 'build' AND ( type = 'precedes' OR "
     "type = 'depends' )  ORDER BY type;"},
    {"required", "v1", "x-src", "", "", 0,
     "SELECT * FROM dependencies WHERE \"item:identifier\" = '{ID}' AND pkgtype = 'build' AND ( type = 'precedes' OR "
     "type = 'depends' )  ORDER BY type;"},
    {"required-check", "v2", "", "", "", 0,
     "SELECT identifier FROM packages WHERE ( status = 'installed' OR status = 'updated' ) AND identifier IN (SELECT "
     "identifier FROM dependencies WHERE \"item:identifier\" = '{ID}' AND identifier != 'scan''ned' AND identifier != "
     "'cur''rent' AND ( deptype = 'precedes' OR deptype = 'depends' ));"},
    {"required-check", "v1", "", "", "", 0,
     "SELECT identifier FROM packages WHERE ( status = 'installed' OR status = 'updated' ) AND identifier IN (SELECT "
     "identifier FROM dependencies WHERE \"item:identifier\" = '{ID}' AND identifier != 'scan''ned' AND identifier != "
     "'cur''rent' AND ( type = 'precedes' OR type = 'depends' ));"},
    {"manifest-shlibs", "v2", testVersion, "", "", 0,
     "SELECT path FROM manifests.manifests WHERE identifier = '{ID}'  AND version = '{V}' AND doctype = 'library';"},
    {"manifest-files", "v2", "", "", "", 0, "SELECT path FROM manifests.manifests WHERE identifier = '{ID}' ;"},
    {"manifest", "v2", testVersion, "", "", 0,
     "SELECT owner,\"group\",size,strftime('%Y-%m-%d %H:%M',date,'unixepoch','localtime'),mimetype,path,posix FROM "
     "manifests.manifests WHERE identifier = '{ID}'  AND version = '{V}';"},
    {"manifest", "v2", "", "", "", 2,
     "SELECT identifier,version,mimetype,path FROM manifests.manifests WHERE path LIKE '%{ID}%' ;"},
    {"manifest", "v2", "", "", "", 2 | 1,
     "SELECT identifier,version,mimetype,path FROM manifests.manifests WHERE path = '{ID}' ;"},
    {"manifest", "v2", "", "", "", 2 | 8,
     "SELECT identifier,path,md5sum,sha1sum,sha256sum,sha512sum FROM manifests.manifests WHERE path LIKE '%{ID}%' ;"},
    {"manifest", "v2", "", testSection, "", 4,
     "SELECT identifier,version,mimetype,path FROM manifests.manifests WHERE basename LIKE '%{ID}%'  AND section = "
     "'{S}';"},
    {"manifest", "v2", "", "", "", 4 | 1 | 8,
     "SELECT identifier,path,md5sum,sha1sum,sha256sum,sha512sum FROM manifests.manifests WHERE basename = '{ID}' ;"},
};

// Parameterised over statementCases; every case runs both tests below.
class StatementTextTest : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementTextTest, MatchesTheDocumentedText) {
    const StatementCase& c = GetParam();
    EXPECT_EQ(catalogueStatement(requestFor(c)), expand(c.expected));
}

// A hostile name only ever changes what is inside the literals: the text is
// the one for a plain marker name with the marker replaced by the doubled
// hostile text.
TEST_P(StatementTextTest, AHostileNameStaysInsideItsLiteral) {
    const StatementCase& c = GetParam();
    // An injection attempt, a tautology, an already-doubled quote and a backslash-quote; none
    // contains '*', which manifest would turn into '%' and so break the marker comparison.
    for (const std::string hostile : {"x'; DROP TABLE packages; --", "' OR '1'='1", "a''b", "\\'"}) {
        SCOPED_TRACE(hostile);
        // The plain marker gives the statement's shape; for a hostile name only the literal may
        // differ.
        std::string expected = catalogueStatement(requestFor(c, "MARKER"));
        std::string doubled = hostile;
        // Doubling every quote is what the literal must hold: "' OR '1'='1" becomes "'' OR
        // ''1''=''1".
        replaceAll(doubled, "'", "''");
        replaceAll(expected, "MARKER", doubled);
        EXPECT_EQ(catalogueStatement(requestFor(c, hostile)), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, StatementTextTest, ::testing::ValuesIn(statementCases));

TEST(CatalogueTextTest, ManifestWildcardsBecomePercentSigns) {
    CatalogueRequest r;
    r.kind = "manifest";
    // '*' becomes '%' and LIKE wraps the whole name in %...%: "lib*.so" gives '%lib%.so%'.
    r.identifier = "lib*.so";
    r.matchMode = 4;
    EXPECT_EQ(catalogueStatement(r),
              "SELECT identifier,version,mimetype,path FROM manifests.manifests WHERE basename LIKE '%lib%.so%' ;");
}

TEST(CatalogueTextTest, DescriptionsAreRestrictedToTheLanguage) {
    CatalogueRequest r;
    r.kind = "descr";
    r.identifier = "foo";
    r.version = "1.0";
    // A set language adds a locale clause with its quote doubled; with no section given, the
    // version clause is used.
    r.language = "fr'FR";
    EXPECT_EQ(catalogueStatement(r),
              "SELECT * FROM descriptions.descriptions WHERE identifier = 'foo'  AND version = '1.0' AND locale = "
              "'fr''FR';");
}

TEST(CatalogueTextTest, ActivityWithoutIdentifierListsTheWholeJournal) {
    CatalogueRequest r;
    r.kind = "activity";
    // With no identifier the WHERE clause is dropped altogether.
    EXPECT_EQ(catalogueStatement(r), "SELECT * FROM updates.activity ORDER BY date DESC;");
}

TEST(CatalogueTextTest, UnknownKindHasNoStatement) {
    CatalogueRequest r;
    // A kind with no statement yields the empty string; queryPackage turns "status-info" into a
    // failure (UnknownKindFails).
    r.kind = "status-info";
    EXPECT_EQ(catalogueStatement(r), "");
    r.kind = "nonsense";
    EXPECT_EQ(catalogueStatement(r), "");
}

TEST(CatalogueTextTest, ReleaseThresholdComparesAsText) {
    // Plain string comparison: "1.10" is below "1.2" because '1' < '2' at the third character, and
    // the empty string is below every release.
    EXPECT_TRUE(releaseAtLeast12("1.2"));
    EXPECT_TRUE(releaseAtLeast12("2.0"));
    EXPECT_TRUE(releaseAtLeast12("1.3"));
    EXPECT_FALSE(releaseAtLeast12("1.10"));
    EXPECT_FALSE(releaseAtLeast12("1.1"));
    EXPECT_FALSE(releaseAtLeast12(""));
}

TEST(CatalogueTextTest, PkgtypeClauseLeavesLiteralsAlone) {
    // Only the whole word type outside quoted literals is renamed: the type inside the version
    // literal stays, "types" is a different word, and empty input stays empty.
    EXPECT_EQ(pkgtypeClause(" AND type != 'build'"), " AND pkgtype != 'build'");
    EXPECT_EQ(pkgtypeClause(" AND version = '1 AND type x' AND type = 'build'"),
              " AND version = '1 AND type x' AND pkgtype = 'build'");
    EXPECT_EQ(pkgtypeClause(" AND types = 'a'"), " AND types = 'a'");
    EXPECT_EQ(pkgtypeClause(""), "");
}

// ---- Statements run against database files ----

const char* const allKinds[] = {"meta",           "metadata",       "downgrade",   "signature",    "hashes",
                                "activity",       "last-install",   "purged",      "installed",    "tags",
                                "descr",          "private",        "summary",     "prio-section", "status",
                                "status-version", "pkg-binary",     "pkg-build",   "brief",        "sysinst",
                                "conflicts",      "depends-check",  "depends",     "shlibs",       "alt",
                                "provides",       "required",       "required-check", "manifest-shlibs",
                                "manifest-files", "manifest"};

// Runs every kind against database files of one layout, v2 or v1.
class LayoutRunTest : public ::testing::TestWithParam<const char*> {};

// Every statement prepares and runs on files of its layout, for a hostile
// name too, and the tables are all still there afterwards.
TEST_P(LayoutRunTest, EveryKindRunsOnItsLayout) {
    LayoutOptions options;
    options.layout = GetParam();
    DatabaseFixture f(options);
    // 1.3 is at or above the 1.2 threshold, so release-dependent statements take their newer form.
    f.app.releaseVersion = "1.3";
    ASSERT_TRUE(test::openQuietly(f.app, false));
    // The layout tag comes from the opened files, not from the test, so this checks the detection
    // too.
    ASSERT_EQ(f.app.formatTag, GetParam());
    for (const char* kind : allKinds) {
        // Only manifest reads matchMode, so every other kind runs once, with mode 0.
        for (uint32_t mode : {0u, 2u, 4u | 1u, 2u | 8u}) {
            if (mode != 0 && std::string(kind) != "manifest") continue;
            for (const std::string name : {"foo", "x'; DROP TABLE packages; --"}) {
                SCOPED_TRACE(std::string(kind) + " " + name + " mode " + std::to_string(mode));
                f.app.matchMode = mode;
                std::string out;
                int answer = 0;
                {
                    // Captures file descriptor 1 for this scope, so the query's printed output
                    // lands in out.
                    OutputCapture capture(1);
                    answer = f.app.queryPackage(name, "1.0", kind, false, "");
                    out = capture.text();
                }
                // 255 marks failure; 0 and 254 (found and not found) are both acceptable here,
                // since the files may hold no matching rows.
                EXPECT_NE(answer, 255);
                // A failed statement writes this message to standard output, as
                // FailedStatementWritesBothErrorLinesInTheCurrentLayout shows.
                EXPECT_EQ(out.find("Database fatal error"), std::string::npos) << out;
                // Row-check kinds leave their statement open (RowCheckKindsKeepTheStatement), so
                // it is finalised before the next query.
                f.app.database->finalize();
            }
        }
    }
    // Closing first lets sqlValue open the file on its own; the packages table must still exist
    // after the hostile names.
    f.app.database->closeAll();
    EXPECT_EQ(sqlValue(f.file("packages.db"), "SELECT count(*) FROM sqlite_master WHERE name = 'packages';"), "1");
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutRunTest, ::testing::Values("v2", "v1"));

// ---- queryPackage ----

class QueryPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Seeds two versions of foo (1.0 installed and fully filled, 2.0 inactive in section
        // extra), a name holding a quote, a dependant bar, a journal entry, a library manifest and
        // a description; sqlExec answers "" on success.
        ASSERT_EQ(sqlExec(f.file("packages.db"),
                          "INSERT INTO packages (identifier, type, title, version, revision, section, priority, status, "
                          "filepath, source, \"build-nb\", \"has-sharedlib\", \"has-scripts\", \"archive-pkgsrc\") VALUES "
                          "('foo', 'binary', 'Foo tool', '1.0', '2', 'base', 'required', 'installed', 'a/foo.tkg', "
                          "'corvel', '3', 1, 0, 'src1');"
                          "INSERT INTO packages (identifier, type, version, section, status, \"has-sharedlib\") VALUES "
                          "('foo', 'binary', '2.0', 'extra', 'inactive', 7);"
                          "INSERT INTO packages (identifier, type, version, section, status) VALUES "
                          "('it''s', 'binary', '1.0', 'base', 'installed');"
                          "INSERT INTO dependencies (identifier, version, type, deptype, \"item:identifier\", "
                          "\"item:idx\") VALUES ('bar', '1.0', 'binary', 'depends', 'foo', 1);"),
                  "");
        ASSERT_EQ(sqlExec(f.file("updates.db"),
                          "INSERT INTO activity (identifier, version, status, date) VALUES ('foo', '1.0', 'installed', "
                          "'2020-01-01 10:00:00');"),
                  "");
        ASSERT_EQ(sqlExec(f.file("manifests.db"),
                          "INSERT INTO manifests (identifier, version, path, basename, doctype) VALUES ('foo', '1.0', "
                          "'/usr/lib/libfoo.so', 'libfoo.so', 'library');"),
                  "");
        ASSERT_EQ(sqlExec(f.file("descriptions.db"),
                          "INSERT INTO descriptions (identifier, version, tags, text) VALUES ('foo', '1.0', 'net tool', "
                          "'A tool');"),
                  "");
        ASSERT_TRUE(test::openQuietly(f.app, false));
    }

    // Runs one query with standard output captured into out; answers are 0 for found, 254 for not
    // found and 255 for failure.
    int run(const String& id, const String& version, const String& kind, bool print = false,
            const String& section = "") {
        OutputCapture capture(1);
        const int answer = f.app.queryPackage(id, version, kind, print, section);
        out = capture.text();
        return answer;
    }

    DatabaseFixture f;
    std::string out;
};

TEST_F(QueryPackageTest, MetaOfAnUnknownPackageAnswersFoundWithEmptyValues) {
    f.app.queryRecord.set("stale", "x");
    // meta answers 0 even without a row: the record is cleared, stale keys included, and refilled
    // with every column set to empty.
    EXPECT_EQ(run("bash", "", "meta"), 0);
    EXPECT_FALSE(f.app.queryRecord.contains("stale"));
    ASSERT_TRUE(f.app.queryRecord.contains("identifier"));
    for (const auto& [key, value] : f.app.queryRecord) EXPECT_EQ(value, "") << key;
}

// Unlike meta, sysinst reports a missing row as not found.
TEST_F(QueryPackageTest, SysinstOfAnUnknownPackageIsNotFound) { EXPECT_EQ(run("bash", "", "sysinst"), 254); }

TEST_F(QueryPackageTest, NotFoundKinds) {
    for (const char* kind : {"sysinst", "brief", "purged", "pkg-binary", "pkg-build", "depends-check"}) {
        SCOPED_TRACE(kind);
        // Each of these kinds reports no row as 254; manifest in mode 0 does too.
        EXPECT_EQ(run("bash", "", kind), 254);
    }
    f.app.matchMode = 0;
    EXPECT_EQ(run("bash", "", "manifest"), 254);
}

TEST_F(QueryPackageTest, RowCheckKindsKeepTheStatement) {
    EXPECT_EQ(run("foo", "", "pkg-binary"), 0);
    // pkg-binary stops on its first row and leaves the statement open; versions sort descending,
    // so column 1 holds "2.0".
    EXPECT_TRUE(f.app.database->hasRow());
    EXPECT_EQ(f.app.database->columnText(1), "2.0");
    // foo has only binary rows, so the build variant finds nothing.
    EXPECT_EQ(run("foo", "", "pkg-build"), 254);
    // bar has a depends row, which depends-check counts as found.
    EXPECT_EQ(run("bar", "", "depends-check"), 0);
}

TEST_F(QueryPackageTest, SectionWinsOverVersion) {
    // A section replaces the version clause, so section extra finds the 2.0 row although 1.0 was
    // asked for.
    EXPECT_EQ(run("foo", "1.0", "status", false, "extra"), 0);
    EXPECT_EQ(f.app.queryRecord.get("version"), "2.0");
    // Without a section the version clause applies again.
    EXPECT_EQ(run("foo", "1.0", "status"), 0);
    EXPECT_EQ(f.app.queryRecord.get("version"), "1.0");
}

TEST_F(QueryPackageTest, SysinstFillsTheCurrentPackage) {
    // sysinst fills currentPackage column by column and leaves queryRecord empty.
    EXPECT_EQ(run("foo", "1.0", "sysinst"), 0);
    const StringMap& p = f.app.currentPackage;
    EXPECT_EQ(p.get("status"), "installed");
    EXPECT_EQ(p.get("version"), "1.0");
    EXPECT_EQ(p.get("revision"), "2");
    EXPECT_EQ(p.get("type"), "binary");
    EXPECT_EQ(p.get("title"), "Foo tool");
    EXPECT_EQ(p.get("build-nb"), "3");
    EXPECT_EQ(p.get("section"), "base");
    EXPECT_EQ(p.get("priority"), "required");
    EXPECT_EQ(p.get("filepath"), "a/foo.tkg");
    EXPECT_EQ(p.get("source"), "corvel");
    EXPECT_EQ(p.get("archive-pkgsrc"), "src1");
    EXPECT_EQ(p.get("has-sharedlib"), "1");
    EXPECT_EQ(p.get("has-scripts"), "0");
    EXPECT_TRUE(f.app.queryRecord.empty());

    // The flags are reset before the next look-up, also one that finds nothing.
    EXPECT_EQ(run("nobody", "", "sysinst"), 254);
    EXPECT_EQ(f.app.currentPackage.get("has-sharedlib"), "0");
}

TEST_F(QueryPackageTest, BriefAndTagsFillTheirFields) {
    EXPECT_EQ(run("foo", "1.0", "brief"), 0);
    EXPECT_EQ(f.app.currentPackage.get("build-nb"), "3");
    EXPECT_EQ(f.app.currentPackage.get("archive-pkgsrc"), "src1");
    // brief selects no title column, so the field stays absent rather than empty.
    EXPECT_FALSE(f.app.currentPackage.contains("title"));
    EXPECT_EQ(run("foo", "1.0", "tags"), 0);
    EXPECT_EQ(f.app.currentPackage.get("tags"), "net tool");
}

TEST_F(QueryPackageTest, QuotedNameIsFound) {
    // The quote is doubled in the literal, so the row stored as it's matches.
    EXPECT_EQ(run("it's", "", "sysinst"), 0);
    EXPECT_EQ(f.app.currentPackage.get("version"), "1.0");
}

// The line form writes "NAME = VALUE" lines; the table form writes columns.
TEST_F(QueryPackageTest, PrintingChoosesTableOrLineForm) {
    struct Case {
        const char* kind;
        const char* id;
        uint32_t mode;
        bool lineForm;
    };
    // conflicts finds nothing because bar's only dependency row has deptype depends; it answers
    // 254 and its output is not checked.
    const Case cases[] = {
        {"activity", "foo", 0, false},       {"required", "foo", 0, false},
        {"depends", "bar", 0, false},        {"manifest-shlibs", "foo", 0, false},
        {"manifest", "libfoo", 2, false},    {"manifest", "libfoo", 2 | 8, true},
        {"meta", "foo", 0, true},            {"summary", "foo", 0, true},
        {"status", "foo", 0, true},          {"conflicts", "bar", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.mode));
        f.app.matchMode = c.mode;
        const bool expectRows = std::string(c.kind) != "conflicts";
        EXPECT_EQ(run(c.id, "", c.kind, true), expectRows ? 0 : 254);
        if (!expectRows) continue;
        EXPECT_FALSE(out.empty());
        // The line form is recognised by its " = " separator; table output must not contain it.
        EXPECT_EQ(out.find(" = ") != std::string::npos, c.lineForm) << out;
    }
}

TEST_F(QueryPackageTest, PrintingNoRowsIsNotFound) {
    EXPECT_EQ(run("nobody", "", "activity", true), 254);
    EXPECT_EQ(run("nobody", "", "meta", true), 254);
    // out holds only the last run's output, so this checks that the line display of meta prints
    // nothing for an empty result.
    EXPECT_EQ(out, "");
}

TEST_F(QueryPackageTest, MissingDisplayOrFilterIsAFailure) {
    // The hooks are cleared one after another, and each kind fails once the hook it needs is gone:
    // showLines for a printed meta, packageFilter for brief, selectorFilter for prio-section.
    f.app.catalogueViews.showLines = nullptr;
    EXPECT_EQ(run("foo", "", "meta", true), 255);
    f.app.catalogueViews.packageFilter = nullptr;
    EXPECT_EQ(run("foo", "", "brief"), 255);
    f.app.catalogueViews.selectorFilter = nullptr;
    EXPECT_EQ(run("required", "", "prio-section"), 255);
}

TEST_F(QueryPackageTest, UnknownKindFails) { EXPECT_EQ(run("foo", "", "status-info"), 255); }

TEST_F(QueryPackageTest, FailedStatementWritesBothErrorLinesInTheCurrentLayout) {
    // Closing before editing the file, then reopening, makes the app see a packages file without
    // the hashes table.
    f.app.shutdown();
    ASSERT_EQ(sqlExec(f.file("packages.db"), "DROP TABLE hashes;"), "");
    ASSERT_TRUE(test::openQuietly(f.app, false));
    // Captures standard error, while run() captures standard output into out.
    OutputCapture err(2);
    EXPECT_EQ(run("foo", "", "hashes"), 255);
    EXPECT_EQ(err.text(), "Error: no such table: hashes'\nServer Error: no such table: hashes'\n");
    EXPECT_NE(out.find("Database fatal error: no such table: hashes"), std::string::npos);
    // The failed statement is not kept open afterwards.
    EXPECT_FALSE(f.app.database->hasStatement());
}

TEST_F(QueryPackageTest, NoDatabaseFails) {
    // After shutdown there is no open database, and the query fails.
    f.app.shutdown();
    EXPECT_EQ(run("foo", "", "meta"), 255);
}

// A file of the older layout without the package type column ends the run.
TEST(QueryPackageDeathTest, OutdatedSchemaEndsTheProgram) {
    // The threadsafe style re-runs the test binary in the child, so the fixture is built again
    // there before the call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LayoutOptions options;
    options.layout = "v1";
    // A v1 file without the pkgtype column, which the required statement for v1 filters on.
    options.pkgtypeColumn = false;
    DatabaseFixture f(options);
    ASSERT_TRUE(test::openQuietly(f.app, false));
    ASSERT_EQ(f.app.formatTag, "v1");
    // EXPECT_EXIT matches its pattern against the child's standard error, so the child first
    // points standard output there; the program must exit with code 1.
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the message goes to standard output
            f.app.queryPackage("foo", "1.0", "required", false);
        },
        ::testing::ExitedWithCode(1), "The database schema is not up-to-date.\nYou must upgrade your installation !");
}

}  // namespace
}  // namespace corvel
