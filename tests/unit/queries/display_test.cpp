// The display forms of query results: the text rules, then the table, line,
// S-expression and CSV forms of the sample distribution's queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/queries/display.h"
#include "queries-support.h"

namespace corvel {
namespace {

using test::left;
using test::QueryFixture;
using test::right;

// A newline, 50 hyphens and another newline; in the line form this is printed between records.
const std::string dashes = "\n" + std::string(50, '-') + "\n";

// ---- Text rules --------------------------------------------------------------

TEST(SexprText, ValuesAreTrimmedEscapedAndQuotedWhenNeeded) {
    struct Case {
        const char* raw;
        const char* expected;
    };
    // Surrounding whitespace is trimmed, and an empty or blank value becomes ''. A value holding a
    // space, comma, tab or parenthesis is put in single quotes, and quotes and parentheses inside
    // it get a backslash. A backslash is doubled even when the value stays bare, and operators and
    // paths stay bare.
    const std::vector<Case> cases = {
        {"bash", "bash"},
        {"  5.0 \n", "5.0"},
        {"", "''"},
        {"   ", "''"},
        {"GNU Bourne-Again shell", "'GNU Bourne-Again shell'"},
        {"it's", "'it\\'s'"},
        {"(x)", "'\\(x\\)'"},
        {"a,b", "'a,b'"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"tab\there", "'tab\there'"},
        {">=", ">="},
        {"back\\slash", "back\\\\slash"},
        {"/usr/bin/vim", "/usr/bin/vim"},
    };
    for (const Case& c : cases) EXPECT_EQ(sexprValue(c.raw), c.expected) << c.raw;
}

TEST(SexprText, NamesOfDateColumnsAndEscapedNames) {
    // The strftime date expression is named plainly "date"; other names keep their text, with
    // parentheses and quotes escaped but never wrapped in quotes.
    EXPECT_EQ(sexprName("strftime('%Y-%m-%d %H:%M',date,'unixepoch','localtime')"), "date");
    EXPECT_EQ(sexprName("item:identifier"), "item:identifier");
    EXPECT_EQ(sexprName("c(1)"), "c\\(1\\)");
    EXPECT_EQ(sexprName("o'x"), "o\\'x");
}

TEST(ShortenedText, LongTextsKeepTheWidthLessFourAndGetDots) {
    struct Case {
        const char* text;
        int width;
        const char* expected;
    };
    // A text longer than the width keeps width less four characters plus " ...": "abcdefghijk" at
    // width 10 keeps 6 letters, giving 10 columns. The count is in UTF-8 characters, so the umlaut
    // row keeps 6 characters, not 6 bytes. Widths of 4 or less, negative ones included, leave only
    // " ...".
    const std::vector<Case> cases = {
        {"abcdef", 10, "abcdef"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, "abcdef ..."},
        {"äöüäöüäöüäö", 10, "äöüäöü ..."},
        {"abcdef", 3, " ..."},
        {"abcdef", -5, " ..."},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shortenedText(c.text, c.width), c.expected) << c.text << " " << c.width;
    // A text that is not UTF-8 is cut by bytes.
    EXPECT_EQ(shortenedText(std::string("\xff\xfe\xfd\xfc\xfb\xfa\xf9"), 6), std::string("\xff\xfe ..."));
}

TEST(ActivityDate, StoredUtcTimesAreShownInTheConfiguredZone) {
    struct Case {
        const char* stored;
        const char* zone;
        const char* expected;
    };
    // The zone is taken from the argument; an empty zone is shown as +0000, and Berlin gives +0100
    // in January but +0200 in July.
    const std::vector<Case> cases = {
        {"2020-01-05 09:30:00", "UTC", "2020-01-05 09:30:00 +0000"},
        {"2020-01-05 09:30:00", "", "2020-01-05 09:30:00 +0000"},
        {"2020-01-05 09:30:00", "Europe/Berlin", "2020-01-05 10:30:00 +0100"},
        {"2020-07-01 12:00:00", "Europe/Berlin", "2020-07-01 14:00:00 +0200"},
        {"2020-01-05 09:30:00", "America/New_York", "2020-01-05 04:30:00 -0500"},
    };
    setenv("TZ", "Asia/Tokyo", 1);
    for (const Case& c : cases) EXPECT_EQ(activityDate(c.stored, c.zone), c.expected) << c.stored << " " << c.zone;
    EXPECT_STREQ(getenv("TZ"), "Asia/Tokyo");
    // Sets TZ back to UTC and applies it with tzset, so later tests in the process do not run
    // under the Tokyo zone.
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(ActivityDate, AnUnreadableDateCountsAsNow) {
    const time_t before = time(nullptr);
    const String shown = activityDate("not a date", "UTC");
    const time_t after = time(nullptr);
    struct tm parts {};
    // The shown date is parsed back in the +0000 form and read as UTC with timegm. It must lie
    // between the times taken before and after the call, that is, it must be the current time.
    ASSERT_NE(strptime(shown.c_str(), "%Y-%m-%d %T +0000", &parts), nullptr) << shown;
    const time_t when = timegm(&parts);
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);
}

// ---- Table form ----------------------------------------------------------------

class TableForm : public QueryFixture {};

TEST_F(TableForm, RequiredListsTheDependentPackages) {
    // readline 8.0 is required by bash 5.0, so one row is printed: identifier and version each
    // padded to 25, then the kind.
    std::string text = output([&] { EXPECT_EQ(app.queryPackage("readline", "8.0", "required", true), 0); });
    EXPECT_EQ(text, left("bash", 25) + " " + left("5.0", 25) + " depends\n");
}

TEST_F(TableForm, DependsShowsKindNameOperatorAndVersion) {
    // The kind column is 10 wide, the name 20 and the operator 4. An empty operator is still
    // padded, so the version column lines up on every row; provides rows appear in the same list
    // as depends.
    const std::string expected = left("depends", 10) + " " + left("glibc", 20) + " " + left("", 4) + " \n" +
                                 left("depends", 10) + " " + left("readline", 20) + " " + left(">=", 4) + " 8.0\n" +
                                 left("depends", 10) + " " + left("ncurses", 20) + " " + left("", 4) + " \n" +
                                 left("provides", 10) + " " + left("sh", 20) + " " + left("", 4) + " \n";
    EXPECT_EQ(output([&] { EXPECT_EQ(app.queryPackage("bash", "5.0", "depends", true), 0); }), expected);
}

TEST_F(TableForm, KindAndStatusColours) {
    // Only the padded kind or status is coloured, and the reset comes before the separating space.
    // Depends and installed are green, conflicts and purged are red, and provides and updated are
    // cyan.
    app.setColors(true);
    const std::string green = "\033[1;32m", red = "\033[1;31m", cyan = "\033[1;36m", reset = "\033[0m";
    std::string text = output([&] { app.queryPackage("openssh", "8.1p1", "depends", true); });
    EXPECT_NE(text.find(green + left("depends", 10) + reset + " " + left("openssl", 20)), std::string::npos) << text;
    EXPECT_NE(text.find(red + left("conflicts", 10) + reset + " " + left("dropbear", 20)), std::string::npos);
    EXPECT_NE(text.find(cyan + left("provides", 10) + reset + " " + left("ssh-server", 20)), std::string::npos);

    text = output([&] { app.queryPackage("curl", "", "activity", true); });
    EXPECT_NE(text.find(cyan + left("updated", 10) + reset), std::string::npos) << text;
    EXPECT_NE(text.find(green + left("installed", 10) + reset), std::string::npos);
    text = output([&] { app.queryPackage("dropbear", "", "activity", true); });
    EXPECT_NE(text.find(red + left("purged", 10) + reset), std::string::npos);
}

TEST_F(TableForm, ActivityDatesAreShownInTheConfiguredZone) {
    // Journal dates are stored in UTC: the CSV form shows the curl update at 12:00:00, and Berlin
    // in January shows it as 13:00:00 +0100. The remaining columns are status (10), identifier
    // (15), version (10), revision and root directory.
    app.timeZone = "Europe/Berlin";
    const std::string expected =
        "2020-01-20 13:00:00 +0100 " + left("updated", 10) + " " + left("curl", 15) + " " + left("7.68.0", 10) +
        " 1 /\n" + "2019-11-02 09:00:00 +0100 " + left("installed", 10) + " " + left("curl", 15) + " " +
        left("7.66.0", 10) + " 1 /\n";
    EXPECT_EQ(output([&] { EXPECT_EQ(app.queryPackage("curl", "", "activity", true), 0); }), expected);
}

TEST_F(TableForm, TheWholeJournalWithoutAnIdentifier) {
    // An empty identifier lists the whole journal of the sample data, 19 lines. With no zone set,
    // dates are shown as +0000, and "installed" gets one padding space before the separating
    // space.
    const std::string text = output([&] { EXPECT_EQ(app.queryPackage("", "", "activity", true), 0); });
    int lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 19);
    EXPECT_NE(text.find("2019-11-02 08:00:00 +0000 installed  curl"), std::string::npos) << text;
    EXPECT_NE(text.find("2020-02-10 18:15:00 +0000 removed    postfix"), std::string::npos) << text;
}

TEST_F(TableForm, ManifestSharedLibraries) {
    // The shared-library manifest prints the provides kind, padded to 10, followed by the library
    // path.
    EXPECT_EQ(output([&] { EXPECT_EQ(app.queryPackage("xfconf", "4.14.1", "manifest-shlibs", true), 0); }),
              left("provides", 10) + " /lib64/libxfconf-0.so.3.0.0\n");
}

TEST_F(TableForm, SharedLibraryRows) {
    // select queues a statement, and showTable prints its rows; every shlibs row here is shown
    // with the depends kind.
    select("SELECT * FROM shlibs WHERE identifier = 'bash' ORDER BY library;");
    EXPECT_EQ(output([&] { EXPECT_TRUE(app.showTable("shlibs")); }),
              left("depends", 10) + " libc.so.6\n" + left("depends", 10) + " libncursesw.so.6\n" +
                  left("depends", 10) + " libreadline.so.8\n");
}

TEST_F(TableForm, FileSearchRowsByVerbosity) {
    // In path mode the manifest query searches file paths across packages. Verbosity 2 adds the
    // version (15 wide) and the mimetype (15 wide); a mimetype longer than 15 is printed whole and
    // only shifts the path.
    app.matchMode = match::Path;
    EXPECT_EQ(output([&] { EXPECT_EQ(app.queryPackage("vim", "", "manifest", true), 0); }),
              left("vim", 25) + " /usr/bin/vim\n" + left("vim", 25) + " /usr/share/vim/vimrc_example.vim\n");
    app.verbosity = 2;
    EXPECT_EQ(output([&] { app.queryPackage("vim", "", "manifest", true); }),
              left("vim", 25) + " " + left("8.2.0", 15) + " application/x-shellscript /usr/bin/vim\n" +
                  left("vim", 25) + " " + left("8.2.0", 15) + " " + left("text/plain", 15) +
                  " /usr/share/vim/vimrc_example.vim\n");
}

TEST_F(TableForm, PackageContentsByVerbosity) {
    // Verbosity 0 prints paths only. Verbosity 1 adds the mode string, owner/group, a
    // right-aligned size and the date, and verbosity 2 also adds the mimetype before the path.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "/usr/bin/vi\n/usr/bin/vim\n/usr/share/vim/vimrc_example.vim\n"},
        {1,
         "lrwxrwxrwx root/root         3 2020-01-01 00:00 /usr/bin/vi\n"
         "-rwxr-xr-x root/root        51 2020-01-01 00:00 /usr/bin/vim\n"
         "-rw-r--r-- root/root        44 2020-01-01 00:00 /usr/share/vim/vimrc_example.vim\n"},
        {2,
         "lrwxrwxrwx root/root         3 2020-01-01 00:00 system/link     /usr/bin/vi\n"
         "-rwxr-xr-x root/root        51 2020-01-01 00:00 application/x-shellscript /usr/bin/vim\n"
         "-rw-r--r-- root/root        44 2020-01-01 00:00 text/plain      /usr/share/vim/vimrc_example.vim\n"},
    };
    for (const auto& [verbosity, expected] : cases) {
        app.verbosity = verbosity;
        EXPECT_EQ(output([&] { EXPECT_EQ(app.queryPackage("vim", "8.2.0", "manifest", true), 0); }), expected)
            << "verbosity " << verbosity;
    }
}

TEST_F(TableForm, OwnerAndGroupOfAFile) {
    app.verbosity = 1;
    // Owner and group come from each manifest entry, so a file owned by mysql shows mysql/mysql
    // rather than root/root.
    const std::string text = output([&] { app.queryPackage("mariadb", "", "manifest", true); });
    EXPECT_NE(text.find(" mysql/mysql "), std::string::npos) << text;
}

TEST_F(TableForm, EmptyResultsShowNothingAndAnswerFalse) {
    // An empty result prints nothing, makes showTable answer false and releases the statement, as
    // hasStatement shows; the query has to be selected again before showLines can be tried.
    select("SELECT * FROM dependencies WHERE identifier = 'nothing';");
    EXPECT_EQ(output([&] { EXPECT_FALSE(app.showTable("depends")); }), "");
    EXPECT_FALSE(app.database->hasStatement());
    select("SELECT * FROM dependencies WHERE identifier = 'nothing';");
    EXPECT_EQ(output([&] { EXPECT_FALSE(app.showLines("depends")); }), "");
}

// ---- S-expression form ---------------------------------------------------------------

class SexprForm : public QueryFixture {
protected:
    void SetUp() override {
        QueryFixture::SetUp();
        // Forces the S-expression form for every query in this fixture.
        app.forceBits = force::Sexpr;
    }
};

TEST_F(SexprForm, DependenciesAreFramedTwice) {
    const std::string text = output([&] { app.queryPackage("bash", "5.0", "depends", true); });
    // The output is wrapped once in "(package" and once in "(dependencies". Each row has the head
    // depends whatever its deptype, carries every column, and prints empty values as ''.
    const std::string expected =
        "(package\n(dependencies\n"
        "(depends (identifier bash) (version 5.0) (section base) (type binary) (deptype depends) "
        "(item:identifier glibc) (item:version '') (item:op '') (item:tracking '') (item:idx 1))\n"
        "(depends (identifier bash) (version 5.0) (section base) (type binary) (deptype depends) "
        "(item:identifier readline) (item:version 8.0) (item:op >=) (item:tracking '') (item:idx 2))\n"
        "(depends (identifier bash) (version 5.0) (section base) (type binary) (deptype depends) "
        "(item:identifier ncurses) (item:version '') (item:op '') (item:tracking '') (item:idx 3))\n"
        "(depends (identifier bash) (version 5.0) (section base) (type binary) (deptype provides) "
        "(item:identifier sh) (item:version '') (item:op '') (item:tracking '') (item:idx 4))\n"
        ")\n)\n";
    EXPECT_EQ(text, expected);
}

TEST_F(SexprForm, PackageContentsUseTheHeadEntryAndTheDateName) {
    const std::string text = output([&] { app.queryPackage("vim", "8.2.0", "manifest", true); });
    // Manifest rows use the head "entry", the strftime date column is named date, and the two
    // closing parentheses share one line, unlike the dependencies framing.
    const std::string expected =
        "(package\n(manifest\n"
        "(entry (owner root) (group root) (size 3) (date '2020-01-01 00:00') (mimetype system/link) "
        "(path /usr/bin/vi) (posix 41471))\n"
        "(entry (owner root) (group root) (size 51) (date '2020-01-01 00:00') (mimetype application/x-shellscript) "
        "(path /usr/bin/vim) (posix 33261))\n"
        "(entry (owner root) (group root) (size 44) (date '2020-01-01 00:00') (mimetype text/plain) "
        "(path /usr/share/vim/vimrc_example.vim) (posix 33188))\n"
        "))\n";
    EXPECT_EQ(text, expected);
}

TEST_F(SexprForm, FileSearchRowsAreFramedAsAManifest) {
    // An exact path search still frames its rows as a manifest, but each entry carries only
    // identifier, version, mimetype and path.
    app.matchMode = match::Path | match::Exact;
    EXPECT_EQ(output([&] { app.queryPackage("/usr/bin/vim", "", "manifest", true); }),
              "(package\n(manifest\n"
              "(entry (identifier vim) (version 8.2.0) (mimetype application/x-shellscript) (path /usr/bin/vim))\n"
              ")\n)\n");
}

TEST_F(SexprForm, LineKindsUseTheKindAsHeadAndQuoteTitles) {
    const std::string text = output([&] { app.queryPackage("wget", "", "summary", true); });
    // The head is the kind itself, and a title with spaces is quoted.
    EXPECT_EQ(text.rfind("(package\n(summary (identifier wget) (type binary) (title 'Network file retriever') ", 0),
              0u)
        << text;
    // The last 21 characters are "(status inactive))", a newline, ")" and a newline, so the record
    // and the package frame close on separate lines.
    EXPECT_EQ(text.substr(text.size() - 21), "(status inactive))\n)\n");
}

TEST_F(SexprForm, TheHeadIsTheVerbOfTheCommand) {
    // Under List the head becomes "list" whatever kind is passed; under Search the given kind
    // "listing" stays the head.
    useCommand(cmd::List);
    select("SELECT 'bash' AS identifier;");
    EXPECT_EQ(output([&] { app.printSexprRecord("listing"); }), "(list (identifier bash))\n");
    useCommand(cmd::Search);
    select("SELECT 'bash' AS identifier;");
    EXPECT_EQ(output([&] { app.printSexprRecord("listing"); }), "(listing (identifier bash))\n");
}

TEST_F(SexprForm, QuotesAndParenthesesAreEscaped) {
    // NULL prints as '' just like an empty string. The column name c(1) is escaped but left bare,
    // while the value a,b is quoted because of its comma.
    select("SELECT 'it''s (x)' AS title, '' AS empty, 'a,b' AS \"c(1)\", NULL AS missing;");
    EXPECT_EQ(output([&] { app.printSexprRecord("meta"); }),
              "(meta (title 'it\\'s \\(x\\)') (empty '') (c\\(1\\) 'a,b') (missing ''))\n");
}

// ---- CSV form -------------------------------------------------------------------------

class CsvForm : public QueryFixture {
protected:
    void SetUp() override {
        QueryFixture::SetUp();
        // Forces the CSV form, which prints as a (csv list: a header of column names, then one
        // quoted tuple for each row.
        app.forceBits = force::Csv;
    }
};

TEST_F(CsvForm, DependenciesKeepTheFilteredColumns) {
    // For depends only type and the item name, version and operator columns are kept. An empty
    // value prints nothing at all, which leaves two spaces before the closing parenthesis.
    EXPECT_EQ(output([&] { app.queryPackage("bash", "5.0", "depends", true); }),
              "(csv\n(type item:identifier item:version item:op)\n"
              "('binary' 'glibc'  )\n"
              "('binary' 'readline' '8.0' '>=')\n"
              "('binary' 'ncurses'  )\n"
              "('binary' 'sh'  )\n"
              ")\n");
}

TEST_F(CsvForm, ActivityKeepsTheStoredDates) {
    // Dates keep their stored UTC text here, with no zone applied as in the table form.
    EXPECT_EQ(output([&] { app.queryPackage("curl", "", "activity", true); }),
              "(csv\n(identifier version revision status date rootdir)\n"
              "('curl' '7.68.0' '1' 'updated' '2020-01-20 12:00:00' '/')\n"
              "('curl' '7.66.0' '1' 'installed' '2019-11-02 08:00:00' '/')\n"
              ")\n");
}

TEST_F(CsvForm, PackageContentsShowEveryColumn) {
    // The header shows the raw strftime expression as the column name, where the S-expression form
    // shows date.
    EXPECT_EQ(output([&] { app.queryPackage("vim", "8.2.0", "manifest", true); }),
              "(csv\n(owner group size strftime('%Y-%m-%d %H:%M',date,'unixepoch','localtime') mimetype path posix)\n"
              "('root' 'root' '3' '2020-01-01 00:00' 'system/link' '/usr/bin/vi' '41471')\n"
              "('root' 'root' '51' '2020-01-01 00:00' 'application/x-shellscript' '/usr/bin/vim' '33261')\n"
              "('root' 'root' '44' '2020-01-01 00:00' 'text/plain' '/usr/share/vim/vimrc_example.vim' '33188')\n"
              ")\n");
}

TEST_F(CsvForm, LineKindsShowEveryColumn) {
    // The alternatives kind keeps every column, in query order.
    EXPECT_EQ(output([&] { app.queryPackage("vim", "", "alt", true); }),
              "(csv\n(identifier version section name link path priority)\n"
              "('vim' '8.2.0' 'editors' 'editor' '/usr/bin/editor' '/usr/bin/vim' '60')\n"
              ")\n");
}

TEST_F(CsvForm, ValuesAreEscapedAndFiltered) {
    // printSexprValues keeps only the columns whose names match the pattern, trimming and quoting
    // each value, so " x " becomes 'x'. printSexprRow prints every column, including other.
    select("SELECT 'it''s' AS title, ' x ' AS identifier, 'y' AS other;");
    EXPECT_EQ(output([&] { app.printSexprValues("^(title|identifier)$"); }), "('it\\'s' 'x')\n");
    EXPECT_EQ(output([&] { app.printSexprRow(); }), "('it\\'s' 'x' 'y')\n");
}

// ---- Line form ----------------------------------------------------------------------------

class LineForm : public QueryFixture {};

TEST_F(LineForm, NamesAreRightAlignedToTheLongestName) {
    // Each name is right-aligned to the longest name: "identifier" is 10 long, so "version" gets
    // three spaces. In the hashes kind the longest name is 17 long, so identifier is padded to 17.
    EXPECT_EQ(output([&] { EXPECT_EQ(app.queryPackage("vim", "", "alt", true), 0); }),
              "identifier = vim\n"
              "   version = 8.2.0\n"
              "   section = editors\n"
              "      name = editor\n"
              "      link = /usr/bin/editor\n"
              "      path = /usr/bin/vim\n"
              "  priority = 60\n");
    const std::string text = output([&] { app.queryPackage("wget", "", "hashes", true); });
    EXPECT_EQ(text.rfind(right("identifier", 17) + " = wget\n", 0), 0u) << text;
    EXPECT_NE(text.find("           md5sum = 50dbece00ac37c9688654a5ba5e71438\n"), std::string::npos);
}

TEST_F(LineForm, RecordsAfterTheFirstArePrecededByADashLine) {
    // The first record is printed bare, and each later one comes after the dash line.
    select("SELECT identifier, version FROM packages WHERE identifier IN ('bash', 'vim') ORDER BY identifier;");
    EXPECT_EQ(output([&] { EXPECT_TRUE(app.showLines("meta")); }),
              "identifier = bash\n   version = 5.0\n" + dashes + "identifier = vim\n   version = 8.2.0\n");
}

TEST_F(LineForm, ArchiveNamesDoNotWidenUpdates) {
    // For the updates kind, the archive column is printed as it is and does not widen the rest, so
    // name stays padded to 10. Under another kind, name is padded to 22, the length of the archive
    // column's name.
    select("SELECT 'x' AS \"archive-very-long-name\", 'y' AS name;");
    EXPECT_EQ(output([&] { app.showLines("updates"); }), "archive-very-long-name = x\n      name = y\n");
    select("SELECT 'x' AS \"archive-very-long-name\", 'y' AS name;");
    EXPECT_EQ(output([&] { app.showLines("other"); }),
              "archive-very-long-name = x\n" + right("name", 22) + " = y\n");
}

TEST_F(LineForm, EncodedDescriptionsAreDecoded) {
    // de_DE selects the German description, whose stored text is decoded before printing; the
    // check for the absent string keeps that text from appearing as stored.
    app.language = "de_DE";
    const std::string text = output([&] { EXPECT_EQ(app.queryPackage("bash", "", "descr", true), 0); });
    EXPECT_NE(text.find("      text = Bash ist die GNU-Shell: kompatibel zur Bourne-Shell"), std::string::npos) << text;
    EXPECT_NE(text.find("Sonderzeichen: äöü ß € <tag> & 'quote'."), std::string::npos);
    EXPECT_EQ(text.find("eNo"), std::string::npos);
    // en_US selects the English description from the same package.
    app.language = "en_US";
    EXPECT_NE(output([&] { app.queryPackage("bash", "", "descr", true); })
                  .find("      text = Bash is the GNU shell, compatible with the Bourne shell"),
              std::string::npos);
}

TEST_F(LineForm, AnUndecodableTextIsShownAsStored) {
    // When the text cannot be decoded as its encoding says, it is printed unchanged and no error
    // line is added.
    select("SELECT 'zlib-base64' AS encoding, 'not base64 at all' AS text;");
    EXPECT_EQ(output([&] { app.showLines("descr"); }), "  encoding = zlib-base64\n      text = not base64 at all\n");
}

// ---- printRecord and listMatches ------------------------------------------------------------

class RecordDisplays : public QueryFixture {};

TEST_F(RecordDisplays, PrintRecordWithAndWithoutAFieldList) {
    // With a field list, only those fields are printed, in that order: a missing version is
    // printed empty, description is labelled text, and arch is left out. Without a list, every
    // field is printed in name order, using the width given.
    StringMap record;
    record.set("identifier", "bash");
    record.set("description", "A shell");
    record.set("arch", "amd64");
    EXPECT_EQ(output([&] { app.printRecord(record, "identifier,version,description", 10); }),
              "identifier = bash\n   version = \n      text = A shell\n");
    EXPECT_EQ(output([&] { app.printRecord(record, "", 12); }),
              "        arch = amd64\n        text = A shell\n  identifier = bash\n");
}

TEST_F(RecordDisplays, ListMatchesHeadingsByCommandAndKind) {
    struct Case {
        uint32_t command;
        const char* kind;
        const char* heading;
    };
    // List, and Info with meta, metadata or summary, say the packages were found; Info with
    // depends and Install ask for a choice. Each row is a space, the identifier padded to 15, the
    // version in brackets and the title.
    const std::vector<Case> cases = {
        {cmd::List, "all", "The following package(s) were found:"},
        {cmd::Info, "meta", "The following package(s) were found:"},
        {cmd::Info, "metadata", "The following package(s) were found:"},
        {cmd::Info, "summary", "The following package(s) were found:"},
        {cmd::Info, "depends", "Select one of the following package(s):"},
        {cmd::Install, "", "Select one of the following package(s):"},
    };
    for (const Case& c : cases) {
        useCommand(c.command);
        app.infoKind = c.kind;
        select("SELECT identifier, version, title FROM packages WHERE identifier = 'vim';");
        EXPECT_EQ(output([&] { app.listMatches(); }),
                  std::string(c.heading) + "\n " + left("vim", 15) + " [8.2.0] Vi IMproved text editor\n\n")
            << c.kind;
        // listMatches consumes and releases the selected statement, so none is left open after it.
        EXPECT_FALSE(app.database->hasStatement());
    }
}

TEST_F(RecordDisplays, ListMatchesShortensLongTitles) {
    useCommand(cmd::List);
    // The first title has two leading and two trailing spaces, which are trimmed before
    // shortening.
    const std::string title(60, 't');
    select("SELECT 'short' AS identifier, '1.0' AS version, '  " + title + "  ' AS title "
           "UNION ALL SELECT 'a-rather-long-identifier', '10.20.30', '" + title + "';");
    // 72 - 3 - 15 = 54 columns for the first title, 72 - 8 - 24 = 40 for the second.
    EXPECT_EQ(output([&] { app.listMatches(); }),
              "The following package(s) were found:\n"
              " " + left("short", 15) + " [1.0] " + std::string(50, 't') + " ...\n"
              " a-rather-long-identifier [10.20.30] " + std::string(36, 't') + " ...\n\n");
}

}  // namespace
}  // namespace corvel
