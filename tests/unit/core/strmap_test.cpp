// StringMap: lookups, prefix operations, SQL fragments and the key-value
// text format; ToggleMap.
#include "core/i-strmap.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test-support.h"

namespace corvel {
namespace {

using Entries = std::map<std::string, std::string>;

// Copies every entry into a std::map of std::string so that comparisons print readable keys and
// values.
Entries entriesOf(const StringMap& map) {
    Entries out;
    for (const auto& [key, value] : map) out.emplace(key, value);
    return out;
}

// Fills a StringMap through set, one entry per key of the sorted input.
StringMap mapOf(const Entries& entries) {
    StringMap map;
    for (const auto& [key, value] : entries) map.set(key, value);
    return map;
}

// Keeps the map's iteration order, so tests can assert how keys are ordered.
std::vector<std::string> keysOf(const StringMap& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

// ------------------------------------------------------------ the format

struct ReadCase {
    const char* name;
    std::string content;
    Entries expected;
};

// Each ReadCase writes its content to input.cfg in a fresh folder, reads it back, and compares the
// resulting entries.
class ReadFormatTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFormatTest, FileGivesEntries) {
    const ReadCase& c = GetParam();
    test::TempDir dir;
    std::string path = dir.write("input.cfg", c.content);
    StringMap map;
    ::testing::internal::CaptureStderr();
    // stderr is captured and thrown away because rows such as an unclosed bracket print a message.
    // read must still report that the file opened.
    bool opened = map.read(path);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened);
    EXPECT_EQ(entriesOf(map), c.expected);
}

const ReadCase readCases[] = {
    {"Example", "[settings]\ncolor = yes\n[mirror]\nurl=x;y\n[/mirror]\n[/settings]\n",
     {{"color", "yes"}, {"mirror/url", "x;y"}}},
    {"CutAtFirstEquals", "a=b=c\n", {{"a", "b=c"}}},
    {"CutAtFirstComma", "a,b;c\n", {{"a", "b;c"}}},
    {"CutAtSemicolon", "a;b=c\n", {{"a", "b=c"}}},
    {"CutAtTab", "key\tvalue = 1\n", {{"key", "value = 1"}}},
    {"NoCutKeyIsValue", "x\n", {{"x", "x"}}},
    {"NoCutKeepsBackslashN", "a\\nb\n", {{"a\\nb", "a\\nb"}}},
    {"EmptyKeyIgnored", " = v\n", {}},
    {"EmptyValue", "k =\n", {{"k", ""}}},
    {"TrimmedKeyAndValue", "  key  =  some value \t\n", {{"key", "some value"}}},
    {"BackslashNBecomesLineFeed", "msg=one\\ntwo\n", {{"msg", "one\ntwo"}}},
    {"RepeatedSectionCloses", "[a]\n[b]\nk=1\n[b]\nk=2\n", {{"b/k", "1"}, {"k", "2"}}},
    {"NestedSections", "[doc]\n[a]\n[b]\nk=1\n[/b]\nm=2\n[/a]\nn=3\n",
     {{"a/b/k", "1"}, {"a/m", "2"}, {"n", "3"}}},
    {"OutermostSectionAddsNothing", "[doc]\nk=v\n", {{"k", "v"}}},
    {"ClosingBeforeAnySection", "[/x]\n[y]\nk=1\n[z]\nm=2\n", {{"k", "1"}, {"m", "2"}}},
    {"SectionNameTrimmed", "[doc]\n[ sub ]\nk=1\n", {{"sub/k", "1"}}},
    {"EscapedHashKey", "\\#x=1\n", {{"#x", "1"}}},
    {"Comments", "#x=1\n/* c=1\n// d=1\n.enc.e=1\nkeep=1\n", {{"keep", "1"}}},
    {"CommentOnlyAtLineStart", "a=1 # not a comment\n", {{"a", "1 # not a comment"}}},
    {"BlockCommentNotTracked", "/* start\nk=v\n*/\n", {{"k", "v"}, {"*/", "*/"}}},
    {"BlankLinesSkipped", "\n   \n\t\nk=v\n\n", {{"k", "v"}}},
    {"LaterLineOverwrites", "k=1\nk=2\n", {{"k", "2"}}},
    {"ContinuationJoinsLines", "k=one \\\n two\n", {{"k", "one  two"}}},
    {"ContinuationWithEscapedLineFeed", "msg=one\\n\\\ntwo\n", {{"msg", "one\ntwo"}}},
    {"DoubleBackslashNotContinued", "a=x\\\\\nb=y\n", {{"a", "x"}, {"b", "y"}}},
    {"LastLineWithoutLineFeed", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
    {"CarriageReturnsTrimmed", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
    {"TrailingBackslashesTrimmed", "a=1 \\\\ \n", {{"a", "1"}}},
    {"UnclosedBracketReadAsEntry", "[broken=1\n", {{"[broken", "1"}}},
    {"EmptyFile", "", {}},
};

// The case's name becomes the test suffix, so a failure names its row.
INSTANTIATE_TEST_SUITE_P(StringMap, ReadFormatTest, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

class FormatFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

// A line starting with '[' but missing ']' prints exactly this message and is then read as an
// entry with no cut, key equal to value.
TEST_F(FormatFileTest, UnclosedBracketLineIsReported) {
    std::string path = dir.write("a.cfg", "[broken\nk=v\n");
    StringMap map;
    ::testing::internal::CaptureStderr();
    map.read(path);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ASSERT: incorrect line '[broken'\n");
    EXPECT_EQ(entriesOf(map), (Entries{{"[broken", "[broken"}, {"k", "v"}}));
}

TEST_F(FormatFileTest, MissingFileLeavesMapUnchanged) {
    StringMap map = mapOf({{"k", "v"}});
    // read returns false for a missing file, and load returns the map itself for chaining. Neither
    // touches the existing entry.
    EXPECT_FALSE(map.read(dir.file("missing.cfg")));
    EXPECT_EQ(&map.load(dir.file("missing.cfg")), &map);
    EXPECT_EQ(entriesOf(map), (Entries{{"k", "v"}}));
}

TEST_F(FormatFileTest, ReadAddsToExistingEntries) {
    std::string first = dir.write("first.cfg", "[doc]\na=1\nb=1\n[sub]\nc=1\n");
    std::string second = dir.write("second.cfg", "b=2\nd=2\n");

    StringMap map;
    ASSERT_TRUE(map.read(first));
    Entries once = entriesOf(map);
    // Rereading the same file yields the same entries. If the section state from the first read
    // carried over, "[doc]" would nest and prefix the keys.
    ASSERT_TRUE(map.read(first));
    EXPECT_EQ(entriesOf(map), once);  // section state starts afresh

    ASSERT_TRUE(map.read(second));
    // The second read overwrites "b" and adds "d", while entries from the first read stay.
    EXPECT_EQ(entriesOf(map), (Entries{{"a", "1"}, {"b", "2"}, {"sub/c", "1"}, {"d", "2"}}));
}

TEST_F(FormatFileTest, SaveWritesOneLinePerEntryInKeyOrder) {
    // save writes "key=value" lines in key order. A line feed in a value is written as a
    // backslash-n escape followed by a backslash line continuation, so read rebuilds it.
    StringMap map = mapOf({{"zeta", "last"}, {"alpha", "first"}, {"msg", "one\ntwo"}, {"mirror/url", "x;y"}});
    map.save(dir.file("out.cfg"));
    EXPECT_EQ(test::readAll(dir.file("out.cfg")),
              "alpha=first\nmirror/url=x;y\nmsg=one\\n\\\ntwo\nzeta=last\n");
}

TEST_F(FormatFileTest, SaveThenReadRoundTrip) {
    // The keys start with comment markers, '[', a backslash or ".enc.", and one value ends with a
    // line feed. The read-back entries must match exactly, so write has to escape each of these.
    const Entries entries = {
        {"plain", "value"},
        {"empty", ""},
        {"multi", "one\ntwo\nthree"},
        {"blank-line", "one\n\nthree"},
        {"trailing-lf", "ends\n"},  // must not swallow the entry after it
        {"u-after", "still here"},
        {"backslash-lf", "a\\\nb"},
        {"separators", "a=b,c;d\te"},
        {"mirror/url", "http://example.org/x"},
        {"#hash", "1"},
        {"[bracket", "2"},
        {"\\lead", "3"},
        {"//slashes", "4"},
        {".enc.name", "5"},
    };
    StringMap map = mapOf(entries);
    ASSERT_TRUE(map.write(dir.file("round.cfg")));

    StringMap back;
    ASSERT_TRUE(back.read(dir.file("round.cfg")));
    EXPECT_EQ(entriesOf(back), entries);
}

TEST_F(FormatFileTest, SaveReplacesPreviousContent) {
    std::string path = dir.write("out.cfg", "old=1\nolder=2\n");
    mapOf({{"new", "1"}}).save(path);
    EXPECT_EQ(test::readAll(path), "new=1\n");
}

TEST_F(FormatFileTest, SaveToUnwritablePathWritesNothing) {
    // The parent folders do not exist, so opening the file fails.
    std::string path = dir.file("no/such/folder/out.cfg");
    StringMap map = mapOf({{"k", "v"}});
    // write reports the failure, save still returns the map, and no file is created.
    EXPECT_FALSE(map.write(path));
    EXPECT_EQ(&map.save(path), &map);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// --------------------------------------------------------------- lookups

TEST(StringMapTest, KeysAreOrderedBytewise) {
    // Bytewise order puts the uppercase 'B' before 'a', and '/' (0x2F) before '0' (0x30) before
    // 'b'.
    StringMap map = mapOf({{"ab", ""}, {"a", ""}, {"a/b", ""}, {"B", ""}, {"a0", ""}});
    EXPECT_EQ(keysOf(map), (std::vector<std::string>{"B", "a", "a/b", "a0", "ab"}));
}

// Values repeat on purpose so that the lookup by value has two candidates.
TEST(StringMapTest, GetWithFallbackAndByValue) {
    StringMap map = mapOf({{"b", "same"}, {"a", "same"}, {"c", "other"}, {"e", ""}});
    EXPECT_EQ(map.get("c"), "other");
    EXPECT_EQ(map.get("missing"), "");
    EXPECT_EQ(map.get("missing", "dflt"), "dflt");
    EXPECT_EQ(map.get("e", "dflt"), "");  // present but empty: no fallback

    // A third argument of true looks up by value and returns the first key in key order holding
    // it. Both "a" and "b" hold "same", so "a" is returned.
    EXPECT_EQ(map.get("same", "", true), "a");  // first key in key order
    EXPECT_EQ(map.get("other", "", true), "c");
    EXPECT_EQ(map.get("nothing", "none", true), "none");
    EXPECT_EQ(map.get("c", "none", true), "none");  // keys are not searched

    // The fallback is answered by value: keeping it past the call is safe.
    const String& kept = map.get("missing", String("temporary"));
    EXPECT_EQ(kept, "temporary");
}

TEST(StringMapTest, SetContainsErase) {
    StringMap map;
    // set replaces the value of an existing key, so the size stays 1. Keys are case-sensitive.
    map.set("k", "1");
    map.set("k", "2");
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.get("k"), "2");
    EXPECT_TRUE(map.contains("k"));
    EXPECT_FALSE(map.contains("K"));

    // Erasing a key that is not present leaves the map as it was.
    map.erase(String("absent"));
    EXPECT_EQ(map.size(), 1u);
    map.erase(String("k"));
    EXPECT_FALSE(map.contains("k"));
}

TEST(StringMapTest, GetBool) {
    struct Case {
        const char* value;  // nullptr: key absent
        bool fallback;
        bool expected;
    };
    // Recognised words are read without regard to case ("Oui" is true) and non-zero numbers are
    // true. An unrecognised word is false, and only an empty or absent value falls back.
    const std::vector<Case> cases = {
        {"yes", false, true},   {"Oui", false, true},  {"off", true, false},
        {"maybe", true, false},  // a value that is no boolean word is false, not the fallback
        {"7", false, true},     {"0", true, false},
        {"", true, true},       {"", false, false},    // empty: fallback
        {nullptr, true, true},  {nullptr, false, false},
    };
    for (const Case& c : cases) {
        StringMap map;
        if (c.value) map.set("k", c.value);
        EXPECT_EQ(map.getBool("k", c.fallback), c.expected)
            << "value=" << (c.value ? c.value : "(absent)") << " fallback=" << c.fallback;
    }
}

TEST(StringMapTest, GetInt) {
    struct Case {
        const char* value;
        int expected;
    };
    const std::vector<Case> cases = {
        {"42", 42}, {"-7", -7}, {"12abc", 12}, {"abc", 0}, {" 5", 5}, {"", 99}, {nullptr, 99},
    };
    for (const Case& c : cases) {
        StringMap map;
        if (c.value) map.set("k", c.value);
        EXPECT_EQ(map.getInt("k", 99), c.expected) << "value=" << (c.value ? c.value : "(absent)");
    }
}

// ------------------------------------------------------ prefix operations

TEST(StringMapTest, ExtractCopiesOnlyTheSection) {
    // "mirrors/x" and the bare key "mirror" exercise the section boundary: only keys below
    // "mirror/" are copied.
    StringMap map = mapOf({{"mirror/url", "u"}, {"mirrors/x", "x"}, {"mirror/path/deep", "d"}, {"mirror", "m"}});

    StringMap stripped;
    // With stripping on, the "mirror/" part is removed from the copied keys.
    EXPECT_TRUE(map.extract("mirror", stripped, true));
    EXPECT_EQ(entriesOf(stripped), (Entries{{"url", "u"}, {"path/deep", "d"}}));

    StringMap full;
    // Given "mirror/" and stripping off, the copied keys keep their full path.
    EXPECT_TRUE(map.extract("mirror/", full, false));
    EXPECT_EQ(entriesOf(full), (Entries{{"mirror/url", "u"}, {"mirror/path/deep", "d"}}));

    StringMap none;
    // With no match and an empty target, extract returns false and adds nothing.
    EXPECT_FALSE(map.extract("absent", none, true));
    EXPECT_TRUE(none.empty());
}

TEST(StringMapTest, ExtractKeepsExistingEntriesOfTarget) {
    StringMap map = mapOf({{"s/a", "new"}, {"s/b", "new"}});
    StringMap into = mapOf({{"a", "old"}});
    // The target's existing "a" keeps its value "old" instead of taking "new", so existing entries
    // win over extracted ones.
    EXPECT_TRUE(map.extract("s", into, true));
    EXPECT_EQ(entriesOf(into), (Entries{{"a", "old"}, {"b", "new"}}));

    // Nothing matches, but the target already holds entries.
    EXPECT_TRUE(map.extract("zzz", into, true));
}

TEST(StringMapTest, ExtractStripsEveryOccurrenceOfThePrefix) {
    // Stripping removes "s/" wherever it occurs in the key, not only at its start, so "s/x/s/y"
    // becomes "x/y".
    StringMap map = mapOf({{"s/x/s/y", "1"}});
    StringMap into;
    map.extract("s", into, true);
    EXPECT_EQ(entriesOf(into), (Entries{{"x/y", "1"}}));
}

TEST(StringMapTest, ListSections) {
    StringMap map = mapOf({{"mirror/url", ""}, {"mirror/path", ""}, {"color", ""}, {"mirrors/x", ""}, {"alpha/z", ""}});

    StringList all;
    // "/" takes every key, including "color", which has no '/'. Each section name is the part
    // before the first '/', and the names are sorted.
    EXPECT_TRUE(map.listSections("/", all, StringMap::sectionNames));
    EXPECT_EQ(all.join(","), "alpha,color,mirror,mirrors");

    StringList some;
    // The prefix is matched as text, not at a section boundary, so "mirror" also collects
    // "mirrors".
    EXPECT_TRUE(map.listSections("mirror", some, StringMap::sectionNames));
    EXPECT_EQ(some.join(","), "mirror,mirrors");

    StringList none;
    // No key starts with "zzz", so the list stays empty and the result is false.
    EXPECT_FALSE(map.listSections("zzz", none, StringMap::sectionNames));

    // Appends to what the list holds; any kind sorts and drops duplicates.
    StringList out;
    out.push_back("b");
    out.push_back("color");
    out.push_back("b");
    // The new names are merged with the list's earlier contents, then everything is sorted and
    // duplicates are removed, so "b" and "color" each appear once.
    EXPECT_TRUE(map.listSections("c", out, StringMap::sectionNames));
    EXPECT_EQ(out.join(","), "b,color");

    StringList other;
    other.push_back("z");
    other.push_back("a");
    other.push_back("z");
    // Kind 0 adds no names here, yet the list is still sorted and deduplicated. The result is true
    // while the list holds anything and false when it ends empty.
    EXPECT_TRUE(map.listSections("/", other, 0));
    EXPECT_EQ(other.join(","), "a,z");
    StringList empty;
    EXPECT_FALSE(map.listSections("/", empty, 0));
}

TEST(StringMapTest, EraseByPrefix) {
    StringMap map = mapOf({{"pkg", ""}, {"pkg/a", ""}, {"pkgs", ""}, {"pk", ""}, {"q", ""}});
    // Erasing by prefix removes "pkg" and every key starting with it, "pkg/a" and "pkgs" included,
    // but leaves the shorter "pk".
    map.erase("pkg", true);
    EXPECT_EQ(keysOf(map), (std::vector<std::string>{"pk", "q"}));

    // With false only the exact key is removed.
    map.erase("q", false);
    EXPECT_EQ(keysOf(map), (std::vector<std::string>{"pk"}));
}

TEST(StringMapTest, EraseKeysMergeAddList) {
    StringMap map = mapOf({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    // Only keys are compared, so "a" and "c" go despite their different values, and "z", which
    // this map lacks, is ignored.
    map.eraseKeys(mapOf({{"a", "x"}, {"c", "y"}, {"z", "z"}}));
    EXPECT_EQ(entriesOf(map), (Entries{{"b", "2"}}));

    // merge overwrites existing keys and adds new ones.
    map.merge(mapOf({{"b", "new"}, {"d", "4"}}));
    EXPECT_EQ(entriesOf(map), (Entries{{"b", "new"}, {"d", "4"}}));

    StringList list;
    list.push_back("d");
    list.push_back("e");
    // Each list element becomes a key whose value is itself. The existing "d" is overwritten with
    // "d".
    map.addList(list);
    EXPECT_EQ(entriesOf(map), (Entries{{"b", "new"}, {"d", "d"}, {"e", "e"}}));
}

// ------------------------------------------------------------------- SQL

TEST(StringMapTest, ToSqlModes) {
    StringMap map = mapOf({{"name", "vim"}, {"installed", "yes"}, {"size", "1"}, {"flag", "Off"}});

    // The condition form joins "key" = 'value' pairs with AND in key order and quotes every value.
    EXPECT_EQ(map.toSQL(StringMap::sqlCondition),
              "\"flag\" = 'Off' AND \"installed\" = 'yes' AND \"name\" = 'vim' AND \"size\" = '1'");
    // Boolean words become 1 or 0; "1" is no boolean word and stays quoted.
    EXPECT_EQ(map.toSQL(StringMap::sqlAssignment),
              "\"flag\" = 0, \"installed\" = 1, \"name\" = 'vim', \"size\" = '1'");
    // The insert form lists the columns and then the values, both in the same key order.
    EXPECT_EQ(map.toSQL(StringMap::sqlInsert),
              "( \"flag\", \"installed\", \"name\", \"size\" ) VALUES ( 'Off', 'yes', 'vim', '1' )");
    // A mode value of 7 produces the same text as sqlInsert.
    EXPECT_EQ(map.toSQL(7), map.toSQL(StringMap::sqlInsert));
}

TEST(StringMapTest, ToSqlQuotesCannotBeEscaped) {
    StringMap map = mapOf({{"na\"me", "O'Brien'); DROP TABLE packages; --"}});
    // Double quotes in keys and single quotes in values are doubled, so the whole value stays
    // inside one string literal.
    EXPECT_EQ(map.toSQL(StringMap::sqlCondition), "\"na\"\"me\" = 'O''Brien''); DROP TABLE packages; --'");
    EXPECT_EQ(map.toSQL(StringMap::sqlAssignment), "\"na\"\"me\" = 'O''Brien''); DROP TABLE packages; --'");
    EXPECT_EQ(map.toSQL(StringMap::sqlInsert), "( \"na\"\"me\" ) VALUES ( 'O''Brien''); DROP TABLE packages; --' )");
}

TEST(StringMapTest, ToSqlOfEmptyMap) {
    StringMap map;
    EXPECT_EQ(map.toSQL(StringMap::sqlCondition), "");
    EXPECT_EQ(map.toSQL(StringMap::sqlAssignment), "");
    // An empty map gives empty condition and assignment text, but the insert form keeps its
    // parentheses with nothing between them.
    EXPECT_EQ(map.toSQL(StringMap::sqlInsert), "(  ) VALUES (  )");
}

// ------------------------------------------------------------- ToggleMap

TEST(ToggleMapTest, AbsentSwitchIsOff) {
    ToggleMap toggles;
    toggles["on"] = true;
    toggles["off"] = false;
    // get is called through a const view, so it cannot insert the missing key.
    const ToggleMap& view = toggles;
    EXPECT_TRUE(view.get("on"));
    EXPECT_FALSE(view.get("off"));
    // An absent switch reads as false, and the size check confirms that get added nothing.
    EXPECT_FALSE(view.get("absent"));
    EXPECT_EQ(toggles.size(), 2u);  // get does not insert
}

}  // namespace
}  // namespace corvel
