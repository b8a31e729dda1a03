/*
 * Unit tests for Regexpr cover compiling patterns, whole-text and partial matching, capture slots,
 * replacement and line search in a file. Each test builds Regexpr objects from pattern text and
 * checks what indexIn, search, matches, match, replaceAll and grep return for fixed inputs. A
 * search records match lengths in slots that matchLength reads later, even on a const Regexpr, so
 * each matchLength check depends on the indexIn call just before it. The grep tests share a
 * fixture whose temporary file holds five lines, one of them empty and two that differ only in
 * case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/i-regexpr.h"
#include "core/i-strlist.h"
#include "test-support.h"

namespace corvel {
namespace {

// A default Regexpr and one whose pattern fails to compile both report no match from every
// operation, and replaceAll hands the text back unchanged.
TEST(RegexprCompile, EmptyAndInvalidPatternsMatchNothing) {
    const Regexpr none;
    EXPECT_FALSE(none.isCompiled());
    EXPECT_EQ(none.indexIn(String("abc")), -1);

    // An unbalanced parenthesis fails to compile and leaves a nonzero error code.
    const Regexpr broken("(");
    EXPECT_FALSE(broken.isCompiled());
    EXPECT_NE(broken.error(), 0);
    EXPECT_EQ(broken.indexIn(String("((((")), -1);
    EXPECT_FALSE(broken.search(String("(")));
    EXPECT_FALSE(broken.matches(String("(")));
    EXPECT_EQ(broken.replaceAll(String("(a("), String("x")), "(a(");

    // The cast picks the const char* constructor; a null pointer yields an empty, uncompiled
    // pattern.
    const Regexpr nullPattern(static_cast<const char*>(nullptr));
    EXPECT_FALSE(nullPattern.isCompiled());
    EXPECT_TRUE(nullPattern.pattern().empty());

    Regexpr re("a+");
    EXPECT_TRUE(re.isCompiled());
    EXPECT_EQ(re.pattern(), "a+");
    // Setting an empty pattern uncompiles the object, so a later search fails even on text that
    // matched before.
    re.setPattern(String());
    EXPECT_FALSE(re.isCompiled());
    EXPECT_TRUE(re.pattern().empty());
    EXPECT_EQ(re.indexIn(String("aaa")), -1);
    re.setPattern(String("b"));
    EXPECT_EQ(re.indexIn(String("ab")), 1);
    // The second argument false makes matching case-sensitive, so "aB" no longer matches "b".
    re.setPattern(re.pattern(), false);  // its own pattern text
    EXPECT_EQ(re.pattern(), "b");
    EXPECT_EQ(re.indexIn(String("aB")), -1);
}

// matches requires the pattern to cover the whole text, so "abc" and "xab" fail although both
// contain "ab"; an empty text does not match.
TEST(RegexprMatch, WholeTextAndCase) {
    const Regexpr ab("ab");
    EXPECT_FALSE(ab.matches(String("abc")));
    EXPECT_TRUE(ab.matches(String("ab")));
    EXPECT_TRUE(ab.matches(String("AB")));  // case-insensitive by default
    EXPECT_FALSE(ab.matches(String("xab")));
    EXPECT_FALSE(ab.matches(String()));
    const Regexpr exact("ab", false);
    EXPECT_FALSE(exact.matches(String("AB")));
    EXPECT_TRUE(exact.matches(String("ab")));
}

// indexIn returns the byte offset of the first match at or after the start offset and fills the
// slots that matchLength reads; slot 0 is the whole match.
TEST(RegexprSearch, PositionsAndSlots) {
    const Regexpr b("b");
    const String text("abcabc");
    EXPECT_EQ(b.indexIn(text), 1);
    EXPECT_EQ(b.matchLength(0), 1);
    EXPECT_EQ(b.indexIn(text, 2), 4);
    EXPECT_EQ(b.indexIn(text, 5), -1);
    EXPECT_EQ(b.matchLength(0), -1);  // a failed search clears the slots
    EXPECT_EQ(b.indexIn(text, 6), -1);
    // A negative start acts as 0, so the search finds the first "b" at offset 1.
    EXPECT_EQ(b.indexIn(text, -4), 1);
    // search asks the same question as indexIn but answers with a bool.
    EXPECT_TRUE(b.search(text, 4));
    EXPECT_FALSE(b.search(text, 5));
    EXPECT_FALSE(b.search(text, 6));
    EXPECT_FALSE(b.search(String()));

    const Regexpr groups("(a)(b)?(x)?");
    // The third argument asks for 4 slots: slot 0 is the whole match "ab" at offset 1, slots 1 and
    // 2 are the groups "a" and "b", and slot 3 is the optional group that matched nothing.
    EXPECT_EQ(groups.indexIn(String("zab"), 0, 4), 1);
    EXPECT_EQ(groups.matchLength(0), 2);
    EXPECT_EQ(groups.matchLength(1), 1);
    EXPECT_EQ(groups.matchLength(2), 1);
    EXPECT_EQ(groups.matchLength(3), -1);  // the group did not take part
    EXPECT_EQ(groups.matchLength(4), -1);  // not asked for
    EXPECT_EQ(groups.matchLength(-1), -1);
    // A slot index below 0, or at maxSlots or above, reports -1.
    EXPECT_EQ(groups.matchLength(Regexpr::maxSlots), -1);
    EXPECT_EQ(groups.indexIn(String("zab"), 0, 1), 1);
    EXPECT_EQ(groups.matchLength(1), -1);  // only one slot filled
    EXPECT_EQ(groups.indexIn(String("zab"), 0, 500), 1);  // capped at maxSlots
}

// Each call treats its start offset as the beginning of a new text, so "^" matches at offset 1
// when the search starts there.
TEST(RegexprSearch, EachSearchStartsANewText) {
    const Regexpr atStart("^b");
    EXPECT_EQ(atStart.indexIn(String("ab")), -1);
    EXPECT_EQ(atStart.indexIn(String("ab"), 1), 1);
    EXPECT_EQ(atStart.indexIn(String("a\nb")), 2);  // "^" after a line break
    const Regexpr atEnd("a$");
    EXPECT_EQ(atEnd.indexIn(String("xa\ny")), 1);
}

// The pointer-and-length form reads only the given number of bytes. With length 3 the "X" at
// offset 3 is out of reach, and a start equal to the length finds nothing.
TEST(RegexprSearch, BufferFormHonoursLength) {
    const char buffer[] = "abcX";
    const Regexpr x("X");
    EXPECT_EQ(x.indexIn(buffer, 4), 3);
    EXPECT_EQ(x.indexIn(buffer, 3), -1);
    EXPECT_EQ(x.indexIn(nullptr, 4), -1);
    EXPECT_EQ(x.indexIn(buffer, 0), -1);
    EXPECT_EQ(x.indexIn(buffer, 4, 4), -1);
    const char unterminated[3] = {'a', 'b', 'c'};
    // The buffer has no terminating NUL, so the length alone bounds the search.
    EXPECT_EQ(Regexpr("c").indexIn(unterminated, 3), 2);
    // With length 2 only "ab" is seen, so "c$" has nothing to match.
    EXPECT_EQ(Regexpr("c$").indexIn(unterminated, 2), -1);
}

// match returns the matched text and moves pos to where the match starts; a failed match sets pos
// to -1.
TEST(RegexprMatch, MatchText) {
    const Regexpr digits("[0-9]+");
    const String text("x12y34");
    int pos = 0;
    EXPECT_EQ(digits.match(text, pos), "12");
    EXPECT_EQ(pos, 1);
    pos = 3;
    EXPECT_EQ(digits.match(text, pos), "34");
    EXPECT_EQ(pos, 4);
    pos = 6;
    EXPECT_EQ(digits.match(text, pos), "");
    EXPECT_EQ(pos, -1);
    // a failed match stays failed instead of starting over
    EXPECT_EQ(digits.match(text, pos), "");
    EXPECT_EQ(pos, -1);
}

// One replaceAll case holds the pattern, the input text, the replacement, the start offset, the
// maximum number of replacements and the expected result.
struct ReplaceCase {
    const char* pattern;
    const char* text;
    const char* with;
    int from;
    int count;
    const char* expected;
};

// A count of 2147483647, the largest 32-bit int, sets no practical limit, so those cases replace
// every match at or after from. Because each search starts a new text, "^a" on "aaa" matches at 0,
// then 1, then 2. "x*" with "-" puts a dash before each byte but none at the end offset. "b*" on
// "abbc" removes "bb" and adds nothing where it matches empty. A count of 0, or a from past the
// end, leaves the text unchanged.
TEST(RegexprReplace, ReplaceAll) {
    const std::vector<ReplaceCase> cases = {
        {"^a", "aaa", "", 0, 2147483647, ""},  // each search is a new text start
        {"\\.", "a.b.c", "-", 0, 2147483647, "a-b-c"},
        {"\\.", "a.b.c", "-", 0, 1, "a-b.c"},
        {"\\.", "a.b.c", "-", 2, 2147483647, "a.b-c"},
        {"\\.", "a.b.c", "-", 0, 0, "a.b.c"},
        {"\\.", "a.b.c", "-", 9, 2147483647, "a.b.c"},
        {"a", "aaa", "aa", 0, 2147483647, "aaaaaa"},  // inserted text is not searched
        {"[0-9]+", "v1.22", "N", 0, 2147483647, "vN.N"},
        {"z", "", "x", 0, 2147483647, ""},
        // matches of no length always move forward
        {"x*", "abc", "", 0, 2147483647, "abc"},
        {"x*", "abc", "-", 0, 2147483647, "-a-b-c"},
        {"b*", "abbc", "", 0, 2147483647, "ac"},
        {"^", "a\nb", ">", 0, 2147483647, ">a>\n>b"},
    };
    for (const auto& c : cases) {
        const Regexpr re(c.pattern);
        EXPECT_EQ(re.replaceAll(String(c.text), String(c.with), c.from, c.count), c.expected)
            << c.pattern << " on '" << c.text << "'";
    }
}

// The temporary notes.txt holds, in order, alpha, an empty line, beta one, gamma and BETA two.
class RegexprGrep : public testing::Test {
protected:
    corvel::test::TempDir dir;
    String path{dir.write("notes.txt", "alpha\n\nbeta one\ngamma\nBETA two\n")};
};

TEST_F(RegexprGrep, FirstMatchingLine) {
    EXPECT_EQ(Regexpr("beta").grep(path), "beta one");
    EXPECT_EQ(Regexpr("^g").grep(path), "gamma");
    EXPECT_EQ(Regexpr("delta").grep(path), "");
    EXPECT_EQ(Regexpr("^$").grep(path), "");  // empty lines are skipped
    // A pattern that fails to compile finds no line.
    EXPECT_EQ(Regexpr("(").grep(path), "");
}

// With a list, grep appends every matching line after the list's existing entries and still
// returns the first match. "BETA two" is collected because matching ignores case by default.
TEST_F(RegexprGrep, CollectsEveryMatchingLine) {
    StringList found;
    found.append(String("kept"));
    EXPECT_EQ(Regexpr("beta").grep(path, &found), "beta one");
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()),
              (std::vector<std::string>{"kept", "beta one", "BETA two"}));
    StringList none;
    EXPECT_EQ(Regexpr("delta").grep(path, &none), "");
    EXPECT_TRUE(none.empty());
}

// A path that does not exist, or an empty path, gives an empty result and adds nothing to the
// list.
TEST_F(RegexprGrep, MissingFileGivesNothing) {
    StringList found;
    EXPECT_EQ(Regexpr("a").grep(String(dir.file("absent")), &found), "");
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(Regexpr("a").grep(String()), "");
}

}  // namespace
}  // namespace corvel
