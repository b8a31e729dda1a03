/*
 * Unit tests for StringList covering splitting by a character or by a case-insensitive pattern,
 * the cap on pieces, joining, appending, loading and saving line files, the source constructor,
 * and searching. Lists are built with listOf. Contents are compared as vectors of std::string
 * through items, so a failing EXPECT_EQ prints every element. The StringListFiles tests share a
 * fixture that holds a temporary folder and one sample text mixing comment and plain lines. That
 * sample shows which lines load drops for each file name.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/i-strlist.h"
#include "test-support.h"

namespace corvel {
namespace {

// Copies each element through the list's own iterators, so equality checks compare and print plain
// std::string vectors.
std::vector<std::string> items(const StringList& list) { return {list.begin(), list.end()}; }

// Appends the texts in the order given, so items(listOf({...})) gives back the same sequence.
StringList listOf(std::initializer_list<const char*> texts) {
    StringList list;
    for (const char* text : texts) list.append(String(text));
    return list;
}

// One row of the split table: the text, the separator, the skip mode and the pieces expected after
// the call.
struct SplitCase {
    const char* text;
    const char* pattern;  // nullptr: split at ':'
    SkipMode mode;
    std::vector<std::string> expected;
};

// The rows show that one trailing empty piece after the last separator is dropped ("a:b:" gives
// two pieces) while a leading one is kept. An empty text gives no pieces, but ":" gives one empty
// piece. SkipEmpty also trims spaces and tabs from each piece before dropping blank ones.
TEST(StringListSplit, Pieces) {
    const std::vector<SplitCase> cases = {
        {"a:b:", nullptr, KeepEmpty, {"a", "b"}},
        {":a", nullptr, KeepEmpty, {"", "a"}},
        {"a::b", nullptr, KeepEmpty, {"a", "", "b"}},
        {" a : : b ", nullptr, SkipEmpty, {"a", "b"}},
        {" a : : b ", nullptr, KeepEmpty, {" a ", " ", " b "}},
        {"", nullptr, KeepEmpty, {}},
        {":", nullptr, KeepEmpty, {""}},
        {"abc", nullptr, KeepEmpty, {"abc"}},
        {"x, y,z", ", *", KeepEmpty, {"x", "y", "z"}},
        {",x,,", ",", KeepEmpty, {"", "x", ""}},
        {" x ;\t; y", ";", SkipEmpty, {"x", "y"}},
        {"aXbxc", "x", KeepEmpty, {"a", "b", "c"}},  // case-insensitive pattern
        {"abc", "(", KeepEmpty, {"abc"}},            // a broken pattern never matches
        // matches of no length: the piece still takes one byte
        {"abc", "x*", KeepEmpty, {"a", "b", "c"}},
        {"abc", "b*", KeepEmpty, {"a", "", "c"}},
    };
    for (const auto& c : cases) {
        StringList list;
        // The "stale" element checks that split replaces what the list held instead of appending
        // to it.
        list.append(String("stale"));
        if (c.pattern)
            list.split(String(c.text), Regexpr(c.pattern), c.mode);
        else
            list.split(String(c.text), ':', c.mode);
        // The message names the text and the separator so a failing row can be found in the table.
        EXPECT_EQ(items(list), c.expected) << "'" << c.text << "' by " << (c.pattern ? c.pattern : ":");
    }
}

// Past the limit the rest of the text is not taken.
TEST(StringListSplit, PieceLimit) {
    std::string many;
    // The 12000 pieces are more than maxPieces, since the count below is expected to stop exactly
    // at the limit.
    for (int i = 0; i < 12000; ++i) many += "a:";
    StringList list;
    list.split(String(many), ':');
    // Both the character split and the pattern split stop at the same maxPieces count.
    EXPECT_EQ(list.count(), StringList::maxPieces);
    list.split(String(many), Regexpr(":"));
    EXPECT_EQ(list.count(), StringList::maxPieces);

    // dropped pieces count too
    const std::string dropped = std::string(StringList::maxPieces, ':') + "x:y";
    // With maxPieces colons the empty pieces use up the whole limit even though SkipEmpty drops
    // them, so "x" would be piece maxPieces + 1 and is never taken.
    list.split(String(dropped), ':', SkipEmpty);
    EXPECT_TRUE(list.empty());
    // With one colon fewer, the empty pieces number maxPieces - 1, so "x" is the last piece within
    // the limit and "y" falls past it.
    list.split(String(std::string(StringList::maxPieces - 1, ':') + "x:y"), ':', SkipEmpty);
    EXPECT_EQ(items(list), std::vector<std::string>{"x"});

    // a pattern that matches everywhere with no length still ends
    list.split(String(std::string(20000, 'a')), Regexpr("z*"));
    EXPECT_EQ(list.count(), StringList::maxPieces);
    EXPECT_EQ(list.front(), "a");
}

TEST(StringListJoin, Separators) {
    // A separator is written only once the output holds text. Leading empty elements add nothing,
    // which is why the output starts "a,,b" and not ",a,,b", and two empty elements give "".
    EXPECT_EQ(listOf({"", "a", "", "b"}).join(String(",")), "a,,b");
    EXPECT_EQ(listOf({"a", "b", "c"}).join(String(", ")), "a, b, c");
    EXPECT_EQ(listOf({"a"}).join(String(",")), "a");
    EXPECT_EQ(listOf({"", ""}).join(String(",")), "");
    EXPECT_EQ(StringList().join(String(",")), "");
    // A default, empty separator simply concatenates the elements.
    EXPECT_EQ(listOf({"a", "b"}).join(String()), "ab");
}

TEST(StringListAppend, ElementsListsAndKeys) {
    StringList list = listOf({"a"});
    // append returns the list itself, so calls chain. Appending a list adds its elements at the
    // end in their order.
    list.append(String("b")).append(listOf({"c", "d"}));
    EXPECT_EQ(items(list), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Appending the list to itself doubles it from 4 to 8 elements with "d" still last, so only
    // the elements present before the call are copied.
    list.append(list);
    EXPECT_EQ(list.count(), 8);
    EXPECT_EQ(list.back(), "d");

    const std::map<String, String> map = {{String("zeta"), String("1")}, {String("alpha"), String("2")}};
    StringList keys;
    // Keys arrive in the std::map's sorted order, so "alpha" comes before "zeta" whatever the
    // insertion order.
    keys.appendKeys(map);
    EXPECT_EQ(items(keys), (std::vector<std::string>{"alpha", "zeta"}));
}

// Fixture for the file tests: a temporary folder plus the sample text written into files with
// different names.
class StringListFiles : public testing::Test {
protected:
    corvel::test::TempDir dir;
    // The sample mixes a column-0 "#" line, an indented "#", a "//" line, a blank line, a plain
    // line and a single "/" line, to show which ones count as comments.
    const std::string lines = "# comment\n  # indented\n// slashes\n\nplain\n/ single\n";
};

TEST_F(StringListFiles, LoadSkipsCommentsOnlyInListAndSettingsFiles) {
    // For .lst and .cfg names, the column-0 "#" and "//" lines are dropped, while the indented
    // "#", the blank and the single "/" lines stay. The extension must be the last one and match
    // in lower case: .lst.bak and .LST keep every line.
    const std::vector<std::string> skipped = {"  # indented", "", "plain", "/ single"};
    const std::vector<std::string> all = {"# comment", "  # indented", "// slashes", "", "plain", "/ single"};
    struct Case {
        const char* name;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"x.lst", skipped}, {"x.cfg", skipped}, {"x.txt", all}, {"x.lst.bak", all}, {"x.LST", all}, {"noext", all},
    };
    for (const auto& c : cases) {
        StringList list;
        list.load(String(dir.write(c.name, lines)));
        EXPECT_EQ(items(list), c.expected) << c.name;
    }
}

TEST_F(StringListFiles, LoadAppendsAndKeepsListOnFailure) {
    StringList list = listOf({"first"});
    // load appends after existing elements. A final line with no line feed is still read.
    list.load(String(dir.write("more.txt", "x\ny")));  // last line without a line feed
    EXPECT_EQ(items(list), (std::vector<std::string>{"first", "x", "y"}));
    // A file that cannot be opened leaves the three elements as they were.
    list.load(String(dir.file("absent.lst")));
    EXPECT_EQ(list.count(), 3);
}

TEST_F(StringListFiles, SaveWritesEveryElementOnItsLine) {
    const String path(dir.file("out.lst"));
    // Every element, empty ones included, is followed by a line feed. Saving an empty list then
    // rewrites the file as empty.
    EXPECT_TRUE(listOf({"a", "", "b"}).save(path));
    EXPECT_EQ(corvel::test::readAll(path), "a\n\nb\n");
    EXPECT_TRUE(StringList().save(path));
    EXPECT_EQ(corvel::test::readAll(path), "");

    // save returns false when the folder does not exist and when the path is empty.
    EXPECT_FALSE(listOf({"a"}).save(String(dir.file("no/such/folder/out.lst"))));
    EXPECT_FALSE(listOf({"a"}).save(String()));
}

TEST_F(StringListFiles, SourceConstructorLoadsRegularFilesOnly) {
    // The source is a regular .lst file, so it is loaded with its comment skipped and the
    // separator is not used.
    const std::string file = dir.write("src.lst", "# skip\none\ntwo\n");
    EXPECT_EQ(items(StringList(String(file), String(","))), (std::vector<std::string>{"one", "two"}));

    // A symbolic link is not a regular file: its path text is split instead.
    const std::string link = dir.file("link.lst");
    // The test needs symbolic links to be creatable in the temporary folder, so it stops here if
    // symlink fails.
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // The link's absolute path split at "/" starts with an empty piece and ends with the link's
    // own name.
    const StringList fromLink(String(link), String("/"));
    ASSERT_FALSE(fromLink.empty());
    EXPECT_EQ(fromLink.front(), "");
    EXPECT_EQ(fromLink.back(), "link.lst");

    // A source that names no file is split by the separator as a pattern. Empty pieces are kept,
    // and "x" matches "X" without regard to case.
    EXPECT_EQ(items(StringList(String("a,,B"), String(","))), (std::vector<std::string>{"a", "", "B"}));
    EXPECT_EQ(items(StringList(String("aXb"), String("x"))), (std::vector<std::string>{"a", "b"}));
    // An empty separator or an empty source gives an empty list.
    EXPECT_TRUE(StringList(String("a,b"), String()).empty());
    EXPECT_TRUE(StringList(String(), String(",")).empty());
    // A folder is not a regular file, so its path is split. The count of three depends on the
    // depth of the path TempDir creates.
    EXPECT_EQ(items(StringList(String(dir.path()), String("/"))).size(), 3u);  // a folder is split too
}

TEST(StringListSearch, BinarySearch) {
    // The list is sorted bytewise. The last element holds bytes above 0x7F, which sort after ASCII
    // only when compared unsigned.
    const StringList sorted = listOf({"a", "ab", "b", "c\xc3\xa9"});
    EXPECT_TRUE(sorted.binarySearch(String("a")));
    EXPECT_TRUE(sorted.binarySearch(String("ab")));
    EXPECT_TRUE(sorted.binarySearch(String("c\xc3\xa9")));  // bytes compare unsigned
    EXPECT_FALSE(sorted.binarySearch(String("aa")));
    EXPECT_FALSE(sorted.binarySearch(String("d")));
    EXPECT_FALSE(StringList().binarySearch(String("a")));

    const StringList unsorted = listOf({"b", "a"});
    // On the unsorted list, a plain search misses "a". The verified searches find "a" and miss
    // "z", and across both of them stderr receives exactly one assert line.
    testing::internal::CaptureStderr();
    const bool plain = unsorted.binarySearch(String("a"), false);
    const bool verified = unsorted.binarySearch(String("a"), true);
    const bool absent = unsorted.binarySearch(String("z"), true);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(plain);
    EXPECT_TRUE(verified);
    EXPECT_FALSE(absent);
    EXPECT_EQ(messages, "assert: std::list::binary_search\n");
}

TEST(StringListSearch, FindAndIndexOf) {
    const StringList sorted = listOf({"alpha", "beta", "gamma"});
    // An exact find returns a reference into the list itself. A miss or an empty query returns the
    // shared emptyString object, which the tests check by address.
    const String& hit = sorted.find(String("beta"));
    EXPECT_EQ(hit, "beta");
    EXPECT_EQ(&hit, &*std::next(sorted.begin()));  // lives in the list
    EXPECT_EQ(&sorted.find(String("delta")), &emptyString);
    EXPECT_EQ(&sorted.find(String()), &emptyString);
    // Flag 16 treats the query as a case-insensitive pattern: "^G" finds "gamma" and "ET" finds
    // "beta". A broken pattern matches nothing.
    EXPECT_EQ(sorted.find(String("^G"), 16), "gamma");
    EXPECT_EQ(sorted.find(String("ET"), 16), "beta");
    EXPECT_EQ(&sorted.find(String("^z"), 16), &emptyString);
    EXPECT_EQ(&sorted.find(String("("), 16), &emptyString);

    // With no flags the match must be exact, so "gam" gives -1. Flag 1 loosens the match so "gam"
    // finds index 2, and the first match wins, as "a" gives 0 for "alpha". Flag 0 keeps "^B"
    // literal, and an empty list gives -1.
    EXPECT_EQ(sorted.indexOf(String("gamma")), 2);
    EXPECT_EQ(sorted.indexOf(String("gam")), -1);
    EXPECT_EQ(sorted.indexOf(String("gam"), 1), 2);
    EXPECT_EQ(sorted.indexOf(String("a"), 1), 0);
    EXPECT_EQ(sorted.indexOf(String("^B"), 16), 1);
    EXPECT_EQ(sorted.indexOf(String("^B"), 0), -1);
    EXPECT_EQ(sorted.indexOf(String("zz"), 16), -1);
    EXPECT_EQ(StringList().indexOf(String("a")), -1);
}

}  // namespace
}  // namespace corvel
