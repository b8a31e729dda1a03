// The SQL filter clauses of package lookups and the parser of user-written
// conditions: every value ends up as a literal, every column is checked.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/queries/search.h"
#include "queries-support.h"

namespace corvel {
namespace {

// ---- Literal helpers ------------------------------------------------------------

TEST(LikeText, EscapingAndPatterns) {
    // likeEscaped puts a backslash before only the three LIKE-special characters, underscore,
    // percent and backslash itself; the single quote passes through unchanged, and the doubling of
    // quotes happens later, when the condition builders form the literal.
    EXPECT_EQ(likeEscaped("aaa_base"), "aaa\\_base");
    EXPECT_EQ(likeEscaped("100%"), "100\\%");
    EXPECT_EQ(likeEscaped("a\\b"), "a\\\\b");
    EXPECT_EQ(likeEscaped("o'brien"), "o'brien");
    // likePattern maps * to % and keeps a user-written % as a wildcard, but still escapes _, so
    // "aaa_*" becomes aaa\_% and matches a literal underscore followed by anything.
    EXPECT_EQ(likePattern("gtk*"), "gtk%");
    EXPECT_EQ(likePattern("lib%.so"), "lib%.so");
    EXPECT_EQ(likePattern("aaa_*"), "aaa\\_%");
    // sqlIdentifier always wraps the name in double quotes and doubles any embedded double quote,
    // so a name with a colon or a quote stays one identifier.
    EXPECT_EQ(sqlIdentifier("item:identifier"), "\"item:identifier\"");
    EXPECT_EQ(sqlIdentifier("a\"b"), "\"a\"\"b\"");
    // Accepted forms are an optional sign, digits and at most one decimal point, which may lead;
    // an exponent, hex, a second point, any blank or a lone sign is refused, and that refusal is
    // what keeps text such as "1 OR 1" out of a numeric comparison.
    for (const char* number : {"1", "-3", "+4", "0.5", ".5", "100000"}) EXPECT_TRUE(isPlainNumber(number)) << number;
    for (const char* text : {"", "1e5", "0x10", "1.2.3", "1 OR 1", "abc", "-"}) EXPECT_FALSE(isPlainNumber(text)) << text;
}

// ---- User-written conditions --------------------------------------------------------

struct ConditionCase {
    // The column passed to columnCondition; the cases for allCondition leave it empty and name the
    // column inside the text instead.
    const char* column;
    const char* text;
    // Whether parsing must succeed; this also selects which of sql or problem the expected text is
    // compared with.
    bool ok;
    const char* expected;  // the SQL, or the message
};

// In the expected SQL, size is wrapped in ABS and compared with a bare number, while text columns
// get a quoted literal with single quotes doubled; user quotes of either kind are stripped first,
// so "= 'it''s'" keeps it''s as the value and doubling each quote gives 'it''''s'. Text without an
// operator becomes LIKE when it holds * or %, otherwise equality; "unlikely" shows that like is
// only a keyword as a whole word.
TEST(UserConditions, ColumnConditions) {
    // Trace: " >= 5 " is trimmed, >= is read as the operator and 5 passes isPlainNumber, giving
    // ABS("size") >= 5; "> 1 OR 1=1" fails the number check and is refused.
    const std::vector<ConditionCase> cases = {
        {"size", ">100000", true, "ABS(\"size\") > 100000"},
        {"size", " >= 5 ", true, "ABS(\"size\") >= 5"},
        {"size", "<-2.5", true, "ABS(\"size\") < -2.5"},
        {"size", "== 3", true, "ABS(\"size\") == 3"},
        {"size", "<> 3", true, "ABS(\"size\") <> 3"},
        {"status", "= installed", true, "\"status\" = 'installed'"},
        {"title", "= 'it''s'", true, "\"title\" = 'it''''s'"},
        {"title", "<> \"GNU hello\"", true, "\"title\" <> 'GNU hello'"},
        {"title", "like *editor*", true, "\"title\" LIKE '%editor%' ESCAPE '\\'"},
        {"title", "LIKE 'x_y%'", true, "\"title\" LIKE 'x\\_y%' ESCAPE '\\'"},
        {"identifier", "gtk*", true, "\"identifier\" LIKE 'gtk%' ESCAPE '\\'"},
        {"identifier", "aaa_%", true, "\"identifier\" LIKE 'aaa\\_%' ESCAPE '\\'"},
        {"section", "x11", true, "\"section\" = 'x11'"},
        {"title", "o'brien", true, "\"title\" = 'o''brien'"},
        {"title", "unlikely", true, "\"title\" = 'unlikely'"},
        {"section", "größe", true, "\"section\" = 'größe'"},
        {"size", ">", false, "Missing value in the condition '>' !"},
        {"size", ">   ", false, "Missing value in the condition '>' !"},
        {"size", "> ''", false, "Missing value in the condition '> ''' !"},
        {"size", "=> 5", false, "Invalid operator '=>' in the condition '=> 5' !"},
        {"size", "<<= 5", false, "Invalid operator '<<=' in the condition '<<= 5' !"},
        {"size", "> abc", false, "Not a number in the condition '> abc' !"},
        {"size", "> 1 OR 1=1", false, "Not a number in the condition '> 1 OR 1=1' !"},
        {"size", "5 > 3", false, "Invalid condition '5 > 3' !"},
        {"title", "like", false, "Missing pattern in the condition 'like' !"},
        {"title", "not like x", false, "Invalid condition 'not like x' !"},
    };
    for (const ConditionCase& c : cases) {
        const ParsedCondition parsed = columnCondition(c.column, c.text);
        EXPECT_EQ(parsed.ok, c.ok) << c.text;
        // On success the SQL is compared, on failure the message; the condition text is streamed
        // so a failing expectation names its case.
        EXPECT_EQ(c.ok ? parsed.sql : parsed.problem, c.expected) << c.text;
    }
}

// allCondition takes the valid column names as a set. A bare word with no wildcard becomes a
// substring LIKE on identifier ('%gtk%'), and one with a wildcard is used as given. A first word
// followed by an operator must be in the set, otherwise "No such column" is reported. Text that
// parses as neither form, such as "size; drop table packages", ends up whole inside an escaped
// identifier LIKE literal.
TEST(UserConditions, ConditionsOfTheKindAll) {
    const std::set<String> columns = {"identifier", "title", "size", "status", "item:x"};
    const std::vector<ConditionCase> cases = {
        {"", "gtk", true, "\"identifier\" LIKE '%gtk%' ESCAPE '\\'"},
        {"", "aaa_b", true, "\"identifier\" LIKE '%aaa\\_b%' ESCAPE '\\'"},
        {"", "o'brien", true, "\"identifier\" LIKE '%o''brien%' ESCAPE '\\'"},
        {"", "gtk*", true, "\"identifier\" LIKE 'gtk%' ESCAPE '\\'"},
        {"", "%lib%", true, "\"identifier\" LIKE '%lib%' ESCAPE '\\'"},
        {"", "size>3000", true, "ABS(\"size\") > 3000"},
        {"", "size > 3000", true, "ABS(\"size\") > 3000"},
        {"", "status = installed", true, "\"status\" = 'installed'"},
        {"", "title like *editor*", true, "\"title\" LIKE '%editor%' ESCAPE '\\'"},
        {"", "title *edit*", true, "\"title\" LIKE '%edit%' ESCAPE '\\'"},
        {"", "size>", false, "Missing value in the condition '>' !"},
        {"", "colour = red", false, "No such column 'colour' in the package database !"},
        {"", "x' or '1'='1", false, "Invalid condition 'x' or '1'='1' !"},
        {"", "1=1", false, "No such column '1' in the package database !"},
        {"", "= 5", false, "Invalid condition '= 5' !"},
        {"", "gtk* x", false, "Invalid condition 'gtk* x' !"},
        {"", "size; drop table packages", true, "\"identifier\" LIKE '%size; drop table packages%' ESCAPE '\\'"},
    };
    // The same check as for single columns; note that the "size>" message quotes only the part
    // after the column name.
    for (const ConditionCase& c : cases) {
        const ParsedCondition parsed = allCondition(c.text, columns);
        EXPECT_EQ(parsed.ok, c.ok) << c.text;
        EXPECT_EQ(c.ok ? parsed.sql : parsed.problem, c.expected) << c.text;
    }
}

// ---- Filter clauses ---------------------------------------------------------------------

class Filters : public ::testing::Test {
protected:
    void SetUp() override {
        app.patterns.compile();
        app.setColors(false);
    }
    // gtest builds a fresh fixture for each TEST_F, so the command and flags a test sets on app do
    // not carry over into another test.
    Tolvan app;
};

// Each case sets the effective command and the command typed (they differ in the websync case),
// the force bits, the package being filtered (name) and currentArgument (current). typeMode is 1
// where the filter excludes build rows, 0 where it adds no type clause or requires one, and -1 for
// a source build named on the command line. A version is a source build only when it ends in
// "-src" and has something before it.
TEST_F(Filters, PackageFilterByCommandAndVersion) {
    struct Case {
        const char* label;
        uint32_t command;
        uint32_t given;
        uint32_t force;
        bool buildAttribute;
        const char* name;
        const char* current;
        std::vector<const char*> arguments;
        const char* section;
        const char* version;
        bool wantType;
        const char* expected;
        // The value expected through the type-mode pointer; it is checked only when wantType is
        // set.
        int typeMode;
    };
    const std::vector<Case> cases = {
        {"info, plain", cmd::Info, cmd::Info, 0, false, "bash", "bash", {}, "", "", true, "", 0},
        {"info, version", cmd::Info, cmd::Info, 0, false, "bash", "bash", {}, "", "5.0", true,
         " AND version = '5.0'", 0},
        {"info, section", cmd::Info, cmd::Info, 0, false, "bash", "bash", {}, "base", "", true,
         " AND section = 'base'", 0},
        {"info, version and section", cmd::Info, cmd::Info, 0, false, "bash", "bash", {}, "base", "5.0", true,
         " AND version = '5.0' AND section = 'base'", 0},
        {"quote in version", cmd::Info, cmd::Info, 0, false, "bash", "bash", {}, "", "1'0", true,
         " AND version = '1''0'", 0},
        {"update ignores version", cmd::Update, cmd::Update, 0, false, "bash", "bash", {}, "", "5.0", true,
         " AND type != 'build'", 1},
        {"source build, other package", cmd::Install, cmd::Install, 0, false, "hello", "world", {}, "",
         "2.12-src", true, " AND version = '2.12-src' AND type = 'build'", 0},
        {"source build named on the command line", cmd::Install, cmd::Install, 0, false, "hello", "hello",
         {"hello_2.12-src"}, "", "2.12-src", true, " AND version = '2.12-src' AND type = 'build'", -1},
        {"source build, current but not listed", cmd::Install, cmd::Install, 0, false, "hello", "hello", {}, "",
         "2.12-src", true, " AND version = '2.12-src' AND type != 'build'", 1},
        {"-src alone is no source build", cmd::Install, cmd::Install, 0, false, "x", "y", {}, "", "-src", true,
         " AND version = '-src' AND type != 'build'", 1},
        {"upgrade", cmd::Upgrade, cmd::Upgrade, 0, false, "bash", "bash", {}, "", "", true, " AND type != 'build'", 1},
        {"websync", cmd::Install, cmd::Websync, 0, false, "bash", "x", {}, "", "", true, " AND type != 'build'", 1},
        {"build, current", cmd::Build, cmd::Build, force::Build, false, "hello", "hello", {}, "", "", true,
         " AND type = 'build'", 0},
        {"build, dependency", cmd::Build, cmd::Build, force::Build, false, "zlib", "hello", {}, "", "", true, "", 0},
        {"install from source, current", cmd::Install, cmd::Install, force::Build, false, "hello", "hello", {}, "",
         "", true, " AND type = 'build'", 0},
        {"install from source, dependency", cmd::Install, cmd::Install, force::Build, false, "zlib", "hello", {}, "",
         "", true, "", 0},
        {"list with the build attribute", cmd::List, cmd::List, 0, true, "bash", "", {}, "", "", true,
         " AND type != 'build'", 1},
        {"list with the build attribute, no type mode", cmd::List, cmd::List, 0, true, "bash", "", {}, "", "", false,
         "", 0},
        {"info from source with the build attribute", cmd::Info, cmd::Info, force::Build, true, "hello", "hello", {},
         "", "", true, " AND type = 'build'", 0},
        {"remove", cmd::Remove, cmd::Remove, 0, false, "bash", "bash", {}, "", "", true, "", 0},
        {"purge", cmd::Purge, cmd::Purge, 0, false, "bash", "bash", {}, "", "", true, "", 0},
        {"install", cmd::Install, cmd::Install, 0, false, "bash", "bash", {}, "", "", true, " AND type != 'build'", 1},
        {"search", cmd::Search, cmd::Search, 0, false, "*", "", {}, "", "", true, " AND type != 'build'", 1},
    };
    for (const Case& c : cases) {
        app.command = c.command;
        app.givenCommand = c.given;
        app.forceBits = c.force;
        app.buildAttribute = c.buildAttribute;
        app.currentArgument = c.current;
        // app is shared by all cases in this test, so packageArgs is emptied before the case's own
        // arguments are added.
        app.packageArgs.clear();
        for (const char* arg : c.arguments) app.packageArgs.push_back(arg);
        // The sentinel 99 shows that packageFilter actually wrote the mode, because every case
        // that passes the pointer expects 0, 1 or -1.
        int typeMode = 99;
        // Passing nullptr drops the type clause: the two list cases differ only in wantType, and
        // the result changes from " AND type != 'build'" to an empty string.
        const String filter = app.packageFilter(c.name, c.wantType ? &typeMode : nullptr, c.section, c.version);
        EXPECT_EQ(filter, c.expected) << c.label;
        if (c.wantType) {
            EXPECT_EQ(typeMode, c.typeMode) << c.label;
        }
    }
}

// A word ending in + expands to every priority from essential down to that one, ORed together, and
// "optional+" matches every row with LIKE '%'. A leading + or an unknown word is kept as literal
// text, with single quotes doubled.
TEST_F(Filters, PriorityAndStatus) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"required", "priority = 'required'"},
        {"essential+", "priority = 'essential'"},
        {"important+", "priority = 'essential' OR priority = 'important'"},
        {"required+", "priority = 'essential' OR priority = 'important' OR priority = 'required'"},
        {"standard+",
         "priority = 'essential' OR priority = 'important' OR priority = 'required' OR priority = 'standard'"},
        {"optional+", "priority LIKE '%'"},
        {"+x", "priority = '+x'"},
        {"o'x", "priority = 'o''x'"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(app.priorityFilter(word), expected) << word;
    EXPECT_EQ(app.statusFilter("installed"), "status = 'installed'");
    // The injection-shaped value stays inside one literal because each of its quotes is doubled.
    EXPECT_EQ(app.statusFilter("x' OR 'a'='a"), "status = 'x'' OR ''a''=''a'");
}

TEST_F(Filters, SelectorsBySectionPriorityAndStatus) {
    // The expected strings end in the type clause that the Search command gives in packageFilter,
    // so both command fields are set to Search.
    app.command = app.givenCommand = cmd::Search;
    const std::vector<std::vector<const char*>> cases = {
        {"*", "x11", " section = 'x11'  AND type != 'build'"},
        {"required", "base", "(priority = 'required')  AND section = 'base' AND type != 'build'"},
        {"required+", "base",
         "(priority = 'essential' OR priority = 'important' OR priority = 'required')  AND section = 'base' AND "
         "type != 'build'"},
        {"installed", "net", "(status = 'installed')  AND section = 'net' AND type != 'build'"},
        {"foo", "x11", "priority = 'foo'  AND section = 'x11' AND type != 'build'"},
        {"*", "x'11", " section = 'x''11'  AND type != 'build'"},
    };
    // Each case vector holds the selector, the section and the expected clause, in that order.
    for (const auto& c : cases) EXPECT_EQ(app.selectorFilter(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
}

// keywordFilter splits on blanks, commas and semicolons. Each keyword becomes two ORed LIKE tests,
// one with a blank before it and one with a blank after it, and the keywords are ANDed inside one
// outer pair of parentheses. Keyword text is LIKE-escaped and has its quotes doubled, and input
// with no keywords gives "(1 = 0)", which matches no row.
TEST_F(Filters, KeywordsMustStartOrEndAtABlank) {
    EXPECT_EQ(app.keywordFilter("tags", "ssh"),
              "( (\"tags\" LIKE '% ssh%' ESCAPE '\\' OR \"tags\" LIKE '%ssh %' ESCAPE '\\'))");
    EXPECT_EQ(app.keywordFilter("text", " a, b;;c "),
              "( (\"text\" LIKE '% a%' ESCAPE '\\' OR \"text\" LIKE '%a %' ESCAPE '\\') AND"
              " (\"text\" LIKE '% b%' ESCAPE '\\' OR \"text\" LIKE '%b %' ESCAPE '\\') AND"
              " (\"text\" LIKE '% c%' ESCAPE '\\' OR \"text\" LIKE '%c %' ESCAPE '\\'))");
    EXPECT_EQ(app.keywordFilter("tags", "o'x%_"),
              "( (\"tags\" LIKE '% o''x\\%\\_%' ESCAPE '\\' OR \"tags\" LIKE '%o''x\\%\\_ %' ESCAPE '\\'))");
    EXPECT_EQ(app.keywordFilter("tags", " ,; "), "(1 = 0)");
}

// The clauses run against real rows.
class FilterRows : public test::QueryFixture {
protected:
    // Uses the values query as a subquery and counts the rows that satisfy the condition; finalize
    // releases the statement after the single column is read, so the next count can run its own
    // query.
    int count(const std::string& values, const String& condition) {
        const std::string sql = "SELECT count(*) FROM (" + values + ") WHERE " + condition + ";";
        EXPECT_TRUE(app.database->query(sql)) << sql;
        const int n = static_cast<int>(app.database->columnText(0).toLong());
        app.database->finalize();
        return n;
    }
};

// Rows: 'net ssh', 'openssh', 'ssh net', 'net sshd', 'a 100% b', 'a 1000 b'.
TEST_F(FilterRows, KeywordMatchesWholeWordEnds) {
    const std::string tags =
        "SELECT 'net ssh' AS tags UNION ALL SELECT 'openssh' UNION ALL SELECT 'ssh net' UNION ALL "
        "SELECT 'net sshd' UNION ALL SELECT 'a 100% b' UNION ALL SELECT 'a 1000 b'";
    // '% ssh%' matches "net ssh" and "net sshd", and '%ssh %' matches "ssh net"; in "openssh" no
    // blank touches ssh.
    EXPECT_EQ(count(tags, app.keywordFilter("tags", "ssh")), 3);  // not openssh
    // The % is escaped, so '% 100\%%' matches "a 100% b" but not "a 1000 b".
    EXPECT_EQ(count(tags, app.keywordFilter("tags", "100%")), 1);
    EXPECT_EQ(count(tags, app.keywordFilter("tags", "net ssh")), 3);  // also "net sshd"
    // Both keywords must match, and "openssh" never has a blank on either side in any row.
    EXPECT_EQ(count(tags, app.keywordFilter("tags", "net,openssh")), 0);
}

// Rows: aaa_base with size 3150, aaaxbase with -4000, and o'brien with 10.
TEST_F(FilterRows, ParsedConditionsSelectTheIntendedRows) {
    const std::string rows =
        "SELECT 'aaa_base' AS identifier, 3150 AS size UNION ALL SELECT 'aaaxbase', -4000 UNION ALL "
        "SELECT 'o''brien', 10";
    // The escaped underscore in '%aaa\_%' rejects aaaxbase, so only aaa_base is counted.
    EXPECT_EQ(count(rows, allCondition("aaa_", {"identifier", "size"}).sql), 1);
    EXPECT_EQ(count(rows, allCondition("aaa_*", {"identifier", "size"}).sql), 1);
    EXPECT_EQ(count(rows, allCondition("o'b", {"identifier", "size"}).sql), 1);
    // ABS turns -4000 into 4000, so both 3150 and -4000 pass > 3000.
    EXPECT_EQ(count(rows, columnCondition("size", ">3000").sql), 2);  // the absolute value
    EXPECT_EQ(count(rows, columnCondition("identifier", "like o'*").sql), 1);
}

}  // namespace
}  // namespace corvel
