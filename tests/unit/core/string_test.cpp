/*
 * Unit tests for String cover construction from pointers, characters and numbers, conversion to
 * numbers and booleans, searching, hashing, editing, Unicode case and normalization, white space,
 * fields, paths, removal and replacement. Most tests walk a table of cases in a loop and print the
 * input on failure. Where a method comes in two forms, such as removed and remove, replaced and
 * replace, or capitalized and capitalize, the returning form is checked to leave its const
 * original unchanged. One test changes the global debugLevel to capture trace output on stderr and
 * restores it afterwards.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/i-debug.h"
#include "core/i-regexpr.h"
#include "core/i-string.h"

namespace corvel {
namespace {

// ---- construction and number rendering -----------------------------------

TEST(StringConstruct, FromCharPointers) {
    // A null pointer gives an empty String.
    EXPECT_EQ(String(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(String("abc"), "abc");
    // With a length, at most that many bytes are taken and never past the NUL; a length of 0 or
    // below means read up to the NUL.
    EXPECT_EQ(String("abcdef", 3), "abc");
    EXPECT_EQ(String("ab", 10), "ab");  // never past the NUL
    EXPECT_EQ(String("abc", 0), "abc");
    EXPECT_EQ(String("abc", -5), "abc");
    EXPECT_EQ(String(static_cast<const char*>(nullptr), 3), "");
    // The char-and-count form repeats the char; a count of 0 or below gives an empty String.
    EXPECT_EQ(String('x', 3), "xxx");
    EXPECT_EQ(String('x', 0), "");
    EXPECT_EQ(String('x', -2), "");
    EXPECT_TRUE(emptyString.empty());
}

// A rendered String paired with the text it must equal.
struct NumberCase {
    String rendered;
    std::string expected;
};

// The second argument is the base. Bases 8, 16 and 2 get their own form and any other base, such
// as 7 or 3, renders decimal. The bool of the long form adds a leading zero to a one-digit decimal
// value (5 becomes "05") but has no effect in hex.
TEST(StringConstruct, IntegerRenderingInEveryBase) {
    // Negative values lose their sign in decimal, so LONG_MIN prints its magnitude. In octal and
    // hex the long's bits are printed, so -42 becomes 0xFFFFFFFFFFFFFFD6. In binary, unsigned 0
    // gives "0", while the long 0 and a negative int give an empty text.
    const std::vector<NumberCase> cases = {
        // decimal, and any base not named
        {String(42u, 10), "42"},
        {String(42ul, 10), "42"},
        {String(42L, 10, false), "42"},
        {String(42, 10), "42"},
        {String(42u, 7), "42"},
        {String(42, 3), "42"},
        {String(ULONG_MAX, 10), "18446744073709551615"},
        // the sign is dropped
        {String(-42L, 10, false), "42"},
        {String(-42, 10), "42"},
        {String(LONG_MIN, 10), "9223372036854775808"},
        // two digits
        {String(5L, 10, true), "05"},
        {String(123L, 10, true), "123"},
        {String(-5L, 10, true), "5"},
        {String(5L, 16, true), "0x5"},
        // octal with a leading zero
        {String(8u, 8), "010"},
        {String(8ul, 8), "010"},
        {String(0u, 8), "00"},
        {String(8L, 8, false), "010"},
        {String(-8L, 8, false), "01777777777777777777770"},
        // hexadecimal: lower-case prefix, upper-case digits
        {String(255u, 16), "0xFF"},
        {String(0xabcdeful, 16), "0xABCDEF"},
        {String(255, 16), "0xFF"},
        {String(-42L, 16, false), "0xFFFFFFFFFFFFFFD6"},
        // binary, no leading zeros
        {String(5u, 2), "101"},
        {String(1ul << 40, 2), "1" + std::string(40, '0')},
        {String(0u, 2), "0"},
        {String(0ul, 2), "0"},
        {String(6L, 2, false), "110"},
        {String(6, 2), "110"},
        {String(0L, 2, false), ""},
        {String(-3, 2), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

// The second argument is the number of decimals, with rounding: 2.75 with 0 decimals gives "3",
// and a negative count acts like 0. A value near the float maximum prints in full fixed notation.
TEST(StringConstruct, FloatRendering) {
    EXPECT_EQ(String(3.14159f, 2), "3.14");
    EXPECT_EQ(String(10.0f, 3), "10.000");
    EXPECT_EQ(String(-1.5f, 1), "-1.5");
    EXPECT_EQ(String(2.75f, 0), "3");
    EXPECT_EQ(String(2.75f, -1), "3");
    EXPECT_EQ(String(3.4e38f, 2).length(), 42);  // 39 digits, point, 2 decimals
}

// ---- conversions ---------------------------------------------------------

TEST(StringConvert, ToLong) {
    struct Case {
        const char* text;
        int base;
        long long value;
        bool ok;
    };
    // Parsing stops at the first byte that is not a digit, and text with no digits gives 0 with ok
    // true. Overflow clamps to LLONG_MAX or LLONG_MIN and clears ok, and base 1 is rejected with
    // 0.
    const std::vector<Case> cases = {
        {"12abc", 10, 12, true},
        {"abc", 10, 0, true},
        {"", 10, 0, true},
        {"  -7", 10, -7, true},
        {"ff", 16, 255, true},
        {"9223372036854775807", 10, LLONG_MAX, true},
        {"99999999999999999999", 10, LLONG_MAX, false},
        {"-99999999999999999999", 10, LLONG_MIN, false},
        {"12", 1, 0, false},  // invalid base
    };
    for (const auto& c : cases) {
        // ok starts as the opposite of the expected flag, so each case proves that toLong writes
        // it.
        bool ok = !c.ok;
        EXPECT_EQ(String(c.text).toLong(&ok, c.base), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    EXPECT_EQ(String("31").toLong(), 31);
}

TEST(StringConvert, ToBool) {
    struct Case {
        const char* text;
        bool value;
        bool ok;
    };
    // Yes and no words such as "Oui", "vrai", "on", "Enabled" and "inactive" are accepted in any
    // letter case with ok true. Text of digits gives true when nonzero but reports ok false.
    // Anything else, including a trailing blank, a sign or extra letters, gives false with ok
    // false.
    const std::vector<Case> cases = {
        {"Oui", true, true},     {"true", true, true},      {"YES", true, true},
        {"vrai", true, true},    {"on", true, true},        {"Enabled", true, true},
        {"active", true, true},  {"false", false, true},    {"No", false, true},
        {"non", false, true},    {"FAUX", false, true},     {"off", false, true},
        {"disabled", false, true}, {"inactive", false, true},
        {"7", true, false},      {"1", true, false},        {"0", false, false},
        {"007", true, false},    {"maybe", false, false},   {"", false, false},
        {"yes ", false, false},  {"-1", false, false},      {"1x", false, false},
        {"yes\nno", false, false}, {"truex", false, false},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(String(c.text).toBool(&ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    // Without the ok pointer only the value comes back.
    EXPECT_TRUE(String("yes").toBool());
}

// ---- searches ------------------------------------------------------------

TEST(StringSearch, FindForms) {
    const String text("abcabc");
    // find returns the byte offset or -1; a start past the end gives -1 and a negative start acts
    // as 0.
    EXPECT_EQ(text.find('b'), 1);
    EXPECT_EQ(text.find('b', 2), 4);
    EXPECT_EQ(text.find('z'), -1);
    EXPECT_EQ(text.find('a', 10), -1);
    EXPECT_EQ(text.find('a', -3), 0);
    EXPECT_EQ(String().find('a'), -1);

    EXPECT_EQ(text.find("ca"), 2);
    EXPECT_EQ(text.find("bc", 2), 4);
    EXPECT_EQ(text.find(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(text.find(""), 0);  // the NUL-terminated form answers `from`
    // For an empty needle the char* form answers the start offset while it lies within 0 to the
    // length, so 6 is allowed on a 6-byte text but 7 gives -1; an empty String gives -1.
    EXPECT_EQ(text.find("", 3), 3);
    EXPECT_EQ(text.find("", 6), 6);
    EXPECT_EQ(text.find("", 7), -1);
    EXPECT_EQ(String().find(""), -1);

    // The String and std::string forms never find an empty needle, unlike the char* form.
    EXPECT_EQ(text.find(String("cab")), 2);
    EXPECT_EQ(text.find(String()), -1);
    EXPECT_EQ(text.find(std::string("abc"), 1), 3);
    EXPECT_EQ(text.find(std::string()), -1);
    EXPECT_EQ(String().find(String("a")), -1);
}

TEST(StringSearch, RfindForms) {
    const String text("abcabc");
    EXPECT_EQ(text.rfind('a'), 3);
    EXPECT_EQ(text.rfind('a', 0), 3);  // 0 means from the last byte
    // A positive second argument is the offset to search back from: from 2 the last 'a' is at 0,
    // and an offset past the end acts as the end.
    EXPECT_EQ(text.rfind('a', 2), 0);
    EXPECT_EQ(text.rfind('c', 100), 5);
    EXPECT_EQ(text.rfind('z'), -1);
    EXPECT_EQ(String().rfind('a'), -1);
    EXPECT_EQ(text.rfind("bc"), 4);
    EXPECT_EQ(text.rfind("zz"), -1);
    EXPECT_EQ(text.rfind(static_cast<const char*>(nullptr)), -1);
    // rfind with an empty needle gives -1, unlike find.
    EXPECT_EQ(text.rfind(""), -1);
}

TEST(StringSearch, ConveniencePredicatesAndEquality) {
    const String text("libfoo.tkg");
    EXPECT_TRUE(text.startsWith("lib"));
    EXPECT_FALSE(text.startsWith("foo"));
    EXPECT_TRUE(text.endsWith(".tkg"));
    // Any text ends with the empty suffix. A null suffix, or one longer than the text, gives
    // false.
    EXPECT_TRUE(text.endsWith(""));
    EXPECT_FALSE(text.endsWith(".txz"));
    EXPECT_FALSE(String("g").endsWith(".tkg"));
    EXPECT_FALSE(text.endsWith(nullptr));
    EXPECT_TRUE(text.contains("foo"));

    EXPECT_TRUE(String("ab") == "ab");
    EXPECT_FALSE(String("ab") == "abc");
    // An empty String equals a null pointer; a non-empty one does not.
    EXPECT_TRUE(String() == static_cast<const char*>(nullptr));
    EXPECT_FALSE(String("a") == static_cast<const char*>(nullptr));
    EXPECT_FALSE(String(std::string("a\0b", 3)) == "a");  // lengths differ
    EXPECT_TRUE(String("x") != "y");
}

// The hash walks the bytes from the last to the first. For "ab":
//   v0 = 1125899906842597
//   v1 = v0 * 31 + 'b'(98) = 34902897112120605
//   v2 = v1 * 31 + 'a'(97) = 1081989810475738852
// then v ^= (v >> 20) ^ (v >> 12); v ^= (v >> 7) ^ (v >> 4).
TEST(StringHash, MatchesHandComputedValues) {
    // The final mixing step is repeated by hand from v2 in the comment above, and hashCode must
    // produce the same result.
    uint64_t v = 1081989810475738852ULL;
    v ^= (v >> 20) ^ (v >> 12);
    v ^= (v >> 7) ^ (v >> 4);
    EXPECT_EQ(v, 0x0fed39dd5c7fa3c2ULL);
    EXPECT_EQ(String("ab").hashCode(), 0x0fed39dd5c7fa3c2ULL);
    EXPECT_EQ(String().hashCode(), 1064068425187300ULL);
    // Swapping the two bytes changes the hash, because the walk depends on byte order.
    EXPECT_NE(String("ab").hashCode(), String("ba").hashCode());
    // A NUL byte stops the walk: only the bytes after it count.
    EXPECT_EQ(String(std::string("zz\0cd", 5)).hashCode(), String("cd").hashCode());
}

// ---- filling and cutting -------------------------------------------------

TEST(StringEdit, LengthChanges) {
    String s("abc");
    // extendTo pads with the given char up to the length and edits s itself, so the second call
    // sees "abc.." and, asked for 2, leaves it as it is; the default fill is a blank.
    EXPECT_EQ(s.extendTo(5, '.'), "abc..");
    EXPECT_EQ(s.extendTo(2, '.'), "abc..");
    EXPECT_EQ(String("abc").extendTo(4), "abc ");

    // chop(n) drops n bytes from the end only when n is less than the length: chop(4) on 5 bytes
    // leaves "a", while chop(5), chop(10) and chop(0) leave the text unchanged.
    EXPECT_EQ(String("abcde").chop(2), "abc");
    EXPECT_EQ(String("abcde").chop(10), "abcde");
    EXPECT_EQ(String("abcde").chop(5), "abcde");
    EXPECT_EQ(String("abcde").chop(4), "a");
    EXPECT_EQ(String("abcde").chop(0), "abcde");

    // truncate keeps the first n bytes; a larger n changes nothing.
    EXPECT_EQ(String("abcde").truncate(2), "ab");
    EXPECT_EQ(String("abcde").truncate(0), "");
    EXPECT_EQ(String("abcde").truncate(9), "abcde");

    // The result holds only the argument repeated count times; a count of 0 or below gives an
    // empty text, and the object may be passed as its own argument.
    EXPECT_EQ(String("x").repeat(String("ab"), 3), "ababab");
    EXPECT_EQ(String("x").repeat(String("ab"), 0), "");
    EXPECT_EQ(String("x").repeat(String("ab"), -1), "");
    String self("ab");
    EXPECT_EQ(self.repeat(self, 2), "abab");

    // fill replaces the whole text with count copies of the char.
    EXPECT_EQ(String("abc").fill('-', 4), "----");
    EXPECT_EQ(String("abc").fill('-', 0), "");

    // Both pads grow the text to the width and never cut a longer one.
    EXPECT_EQ(String("ab").padLeading('0', 5), "000ab");
    EXPECT_EQ(String("abcdef").padLeading('0', 5), "abcdef");
    EXPECT_EQ(String("ab").padTrailing('.', 4), "ab..");
    EXPECT_EQ(String("abcd").padTrailing('.', 4), "abcd");
}

// At debug level 2, padTrailing writes an entry line and an exit line to stderr with the wanted
// and current lengths, and only when it pads. At level 1 it writes nothing. The global level is
// saved and restored around the captures.
TEST(StringEdit, PadTrailingTracesAboveDebugLevelOne) {
    const int saved = debugLevel;
    debugLevel = 2;
    testing::internal::CaptureStderr();
    String s("ab");
    s.padTrailing(' ', 5);
    String(" long enough ").padTrailing(' ', 5);  // no change, no trace
    const std::string traced = testing::internal::GetCapturedStderr();
    debugLevel = 1;
    testing::internal::CaptureStderr();
    String("ab").padTrailing(' ', 5);
    const std::string quiet = testing::internal::GetCapturedStderr();
    debugLevel = saved;
    EXPECT_EQ(traced, "String::padTrailing LEN=[ 5,2]\nString::padTrailing EXITING LEN=[ 5,5]\n");
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(s, "ab   ");
}

TEST(StringEdit, Unquoted) {
    // unquoted strips one leading quote of either kind, and a trailing quote only when the text
    // began with one. So "\"abc'" loses both quotes, "abc\"" keeps its closing quote and "a'b'" is
    // unchanged.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"\"abc\"", "abc"}, {"'abc'", "abc"}, {"\"abc'", "abc"}, {"'abc", "abc"},
        {"abc\"", "abc\""}, {"\"", ""},       {"''", ""},        {"", ""},
        {"a'b'", "a'b'"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(String(text).unquoted(), expected) << text;
    const String original("'x'");
    (void)original.unquoted();
    EXPECT_EQ(original, "'x'");
}

TEST(StringEdit, TruncateAfterLastAndEllipsis) {
    // truncateAfterLast keeps everything up to and including the last separator, or nothing when
    // there is none.
    EXPECT_EQ(String("a/b").truncateAfterLast('/'), "a/");
    EXPECT_EQ(String("ab").truncateAfterLast('/'), "");
    EXPECT_EQ(String("/a/b/").truncateAfterLast('/'), "/a/b/");

    // ellipsize(8) keeps 4 bytes and appends a blank and three dots, 8 in total; ellipsized(8)
    // appends the dots without the blank and keeps 5. A width of 4 or less, or a text already
    // within the width, leaves the text as it is.
    EXPECT_EQ(String("abcdefghij").ellipsize(8), "abcd ...");
    EXPECT_EQ(String("abcdefghij").ellipsized(8), "abcde...");
    EXPECT_EQ(String("abcdefghij").ellipsize(4), "abcdefghij");
    EXPECT_EQ(String("abcdefghij").ellipsized(4), "abcdefghij");
    EXPECT_EQ(String("abcdefghij").ellipsize(5), "a ...");
    EXPECT_EQ(String("abcdefgh").ellipsize(8), "abcdefgh");
    EXPECT_EQ(String("abcdefgh").ellipsized(8), "abcdefgh");
    const String original("abcdefghij");
    EXPECT_EQ(original.ellipsized(6), "abc...");
    EXPECT_EQ(original, "abcdefghij");
}

TEST(StringEdit, WipeAndZeroFill) {
    String secret("hunter2");
    // zeroFill overwrites every byte with NUL but keeps the length of 7, while wipe leaves the
    // String empty.
    secret.zeroFill();
    ASSERT_EQ(secret.length(), 7);
    EXPECT_EQ(secret, std::string(7, '\0'));
    String other("pass");
    EXPECT_TRUE(other.wipe().empty());
    EXPECT_TRUE(String().zeroFill().empty());
}

// ---- Unicode -------------------------------------------------------------

TEST(StringUnicode, CaseMapping) {
    // Case mapping covers full Unicode, so the sharp s becomes "SS" and the text grows by a byte.
    EXPECT_EQ(String("straße").upper(), "STRASSE");
    EXPECT_EQ(String("ÄÖÜ abc").lower(), "äöü abc");
    String s("MiXeD");
    EXPECT_EQ(s.toUpper(), "MIXED");
    EXPECT_EQ(s.toLower(), "mixed");
    const String original("Keep");
    EXPECT_EQ(original.upper(), "KEEP");
    EXPECT_EQ(original, "Keep");
    // Invalid UTF-8 keeps its stray bytes; only ASCII letters change.
    EXPECT_EQ(String("a\xff" "b").upper(), "A\xff" "B");
    // An embedded NUL is kept, and the bytes after it are still converted.
    EXPECT_EQ(String(std::string("A\0B", 3)).lower(), std::string("a\0b", 3));
    EXPECT_EQ(String().upper(), "");
}

TEST(StringUnicode, Capitalize) {
    struct Case {
        const char* text;
        bool everyWord;
        const char* expected;
    };
    // capitalize lower-cases the text and upper-cases the first character, or, with everyWord, the
    // first character after each blank. A leading digit stays as it is.
    const std::vector<Case> cases = {
        {"hELLO wORLD", false, "Hello world"},
        {"hELLO wORLD", true, "Hello World"},
        {"a-b c\td", true, "A-b C\td"},    // only the blank breaks words
        {"élan vital", true, "élan Vital"},  // a multi-byte first character stays
        {"ÉLAN", false, "élan"},             // lower-cased, not title-cased
        {"x  éa ya", true, "X  éa Ya"},
        {"1abc", false, "1abc"},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(String(c.text).capitalize(c.everyWord), c.expected) << c.text;
    const String original("BIG deal");
    EXPECT_EQ(original.capitalized(), "Big deal");
    EXPECT_EQ(original, "BIG deal");
}

TEST(StringUnicode, Normalized) {
    // The expectations follow Unicode compatibility decomposition: ligatures split, accented
    // letters decompose and superscripts become plain digits.
    EXPECT_EQ(String("\xef\xac\x81").normalized(), "fi");             // U+FB01 ligature
    EXPECT_EQ(String("\xc3\xa9").normalized(), "e\xcc\x81");          // é decomposed
    EXPECT_EQ(String("plain").normalized(), "plain");
    EXPECT_EQ(String("bad\xff").normalized(), "bad\xff");             // invalid: unchanged
    const String any("ignored");
    // The pointer form ignores the object's text and normalizes the given bytes. Length 3 takes
    // only the first character's bytes, -1 reads to the NUL, and a null pointer gives an empty
    // text.
    EXPECT_EQ(any.normalized("\xef\xac\x81xyz", 3), "fi");
    EXPECT_EQ(any.normalized("\xc2\xb2", -1), "2");                   // superscript two, NUL-terminated
    EXPECT_EQ(any.normalized(nullptr, 4), "");
}

// ---- white space ---------------------------------------------------------

TEST(StringSpace, Trim) {
    struct Case {
        const char* text;
        bool leading;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"  a b \\\n", true, "a b"},
        {"\\a", true, "\\a"},
        {"   ", true, ""},
        {"", true, ""},
        {"  a  ", false, "  a"},
        {"a\\\\ \t\\", true, "a"},
        {"\t\r\n\v\fx", true, "x"},
        {" \\ x", true, "\\ x"},
        {"\\\\", true, ""},
        {"a b", true, "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(String(c.text).trim(c.leading), c.expected) << c.text;
}

// The longer patterns end their bracket expression at the first "]", so they
// only replace one white-space byte (or "[") followed by closing brackets.
TEST(StringSpace, SimplifyWhitespace) {
    struct Case {
        const char* text;
        bool singleLine;
        const char* expected;
    };
    // With singleLine, leading and trailing white space go and inner runs stay, as in "a  b".
    // Without it, a CR LF pair becomes two line breaks, three breaks shrink to two and a trailing
    // break goes.
    const std::vector<Case> cases = {
        {"  a  b  ", true, "a  b"},
        {"a ]]b", true, "a b"},
        {"a[]b", true, "a b"},
        {"a\t]c", true, "a c"},
        {"a]b", true, "a]b"},
        {"a\r\nb", false, "a\n\nb"},
        {"a\n\n\nb", false, "a\n\nb"},
        {"a\n]b\n", false, "a\n b"},
        {"a \n ]b", false, "a \n\n b"},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(String(c.text).simplifyWhitespace(c.singleLine), c.expected) << c.text;
}

// ---- insertion, fields, paths --------------------------------------------

TEST(StringEdit, InsertPrependMid) {
    EXPECT_EQ(String("cd").prepend(String("ab")), "abcd");
    // insert accepts an offset from 0 to the length, the end included, and throws
    // std::out_of_range outside that range. Inserting the object into itself uses the text as it
    // was before the call.
    EXPECT_EQ(String("ad").insert(1, String("bc")), "abcd");
    EXPECT_EQ(String("ab").insert(2, String("c")), "abc");
    String self("ab");
    EXPECT_EQ(self.insert(1, self), "aabb");
    EXPECT_THROW(String("ab").insert(3, String("x")), std::out_of_range);
    EXPECT_THROW(String("ab").insert(-1, String("x")), std::out_of_range);

    const String text("abcdef");
    // mid(pos, n) clamps n at the end and without n runs to the end; pos equal to the length gives
    // an empty text, and pos past it or below 0 throws.
    EXPECT_EQ(text.mid(2, 3), "cde");
    EXPECT_EQ(text.mid(4, 10), "ef");
    EXPECT_EQ(text.mid(2), "cdef");
    EXPECT_EQ(text.mid(6, 1), "");
    EXPECT_THROW(text.mid(7, 1), std::out_of_range);
    EXPECT_THROW(text.mid(-1, 1), std::out_of_range);
}

// One field() case holds the text, the separator, the field index counted from 1, the tab flag and
// the expected field.
struct FieldCase {
    const char* text;
    char sep;
    int index;
    bool tabs;
    const char* expected;
};

TEST(StringField, BySeparator) {
    // Index 0 returns the whole text, while a negative index or one past the last field gives an
    // empty text. Adjacent separators produce an empty field, and a text with no separator is
    // field 1 as a whole. With tab mode and a blank separator, "a\tb" and "a b\tc" split at the
    // tab, yet "a\tb c" keeps the tab inside field 1. A backslash-escaped separator stays in the
    // field with its backslash.
    const std::vector<FieldCase> cases = {
        {"a::c", ':', 2, false, ""},
        {"a:b:c", ':', 1, false, "a"},
        {"a:b:c", ':', 3, false, "c"},
        {"a:b:c", ':', 4, false, ""},
        {"a:b:c", ':', 0, false, "a:b:c"},
        {"a:b:c", ':', -1, false, ""},
        {"", ':', 1, false, ""},
        {":a", ':', 1, false, ""},
        {"a:", ':', 2, false, ""},
        {"nosep", ':', 1, false, "nosep"},
        {"nosep", ':', 2, false, ""},
        // tab fallback
        {"a\tb", ' ', 2, true, "b"},
        {"a\tb", ' ', 2, false, ""},
        {"a\tb", ' ', 1, false, "a\tb"},
        {"a b\tc", ' ', 2, true, "b"},
        {"a b\tc", ' ', 3, true, "c"},
        {"a\tb c", ' ', 1, true, "a\tb"},
        {"a\tb", ':', 2, true, ""},  // tab mode needs a blank separator
        // an escaped separator does not end the field (once)
        {"a\\:b:c", ':', 1, false, "a\\:b"},
        {"a\\:b:c", ':', 2, false, "c"},
        {"a\\:b", ':', 1, false, "a\\:b"},
        {"a\\ b\tc", ' ', 1, true, "a\\ b"},
        {"a\\ b\tc", ' ', 2, true, "c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(String(c.text).field(c.sep, c.index, c.tabs), c.expected)
            << "'" << c.text << "' index " << c.index;
}

TEST(StringField, ByPattern) {
    // Fields split on matches of ", *". Field 1 runs up to the first match, index 0 and indexes
    // past the last field give an empty text, and a text with no match is field 1 as a whole.
    const Regexpr comma(", *");
    const String text("x, y,z");
    EXPECT_EQ(text.field(comma, 1), "x");
    EXPECT_EQ(text.field(comma, 2), " y");  // fields start one byte after a match start
    EXPECT_EQ(text.field(comma, 3), "z");
    EXPECT_EQ(text.field(comma, 4), "");
    EXPECT_EQ(text.field(comma, 0), "");
    EXPECT_EQ(String().field(comma, 1), "");
    const Regexpr colon(":");
    EXPECT_EQ(String("a:b:c").field(colon, 2), "b");
    EXPECT_EQ(String("abc").field(colon, 1), "abc");
    EXPECT_EQ(String("abc").field(colon, 2), "");
    EXPECT_EQ(String("abc").field(Regexpr("("), 1), "abc");  // a broken pattern never matches
}

TEST(StringPath, DirAndBaseName) {
    // dirName returns the text before the last separator, "/" when that separator is the first
    // byte, and the whole text when there is none.
    EXPECT_EQ(String("/usr").dirName('/'), "/");
    EXPECT_EQ(String("usr").dirName('/'), "usr");
    EXPECT_EQ(String("/usr/lib/x").dirName(), "/usr/lib");
    EXPECT_EQ(String("a:b").dirName(':'), "a");
    // baseName returns the text after the last separator and strips the suffix from its end as
    // often as it repeats, so "x.tkg.tkg" becomes "x"; a trailing separator leaves nothing.
    EXPECT_EQ(String("/a/b.tkg").baseName('/', emptyString), "b.tkg");
    EXPECT_EQ(String("/a/b.tkg").baseName('/', String(".tkg")), "b");
    EXPECT_EQ(String("/a/x.tkg.tkg").baseName('/', String(".tkg")), "x");
    EXPECT_EQ(String("/a/b.tkg").baseName(), "b.tkg");
    EXPECT_EQ(String("abc").baseName(), "abc");
    EXPECT_EQ(String("a/").baseName(), "");
}

// ---- removal -------------------------------------------------------------

TEST(StringRemove, Occurrences) {
    EXPECT_EQ(String("banana").remove('a'), "bnn");
    // The second argument is the byte offset where removal starts, so from 2 "banana" keeps its
    // first 'a'; removed with 0 removes all on a copy.
    EXPECT_EQ(String("banana").remove('a', 2), "bann");
    EXPECT_EQ(String("banana").removed('n', 0), "baaa");
    EXPECT_EQ(String("aabb").remove(String("ab")), "ab");  // searched again from the hit
    EXPECT_EQ(String("xaxbx").remove("x"), "ab");
    // Starting at byte 1 keeps the leading "x".
    EXPECT_EQ(String("xaxbx").remove("x", 1), "xab");
    EXPECT_EQ(String("xaxbx").remove(std::string("x")), "ab");
    EXPECT_EQ(String("abc").remove(""), "abc");
    EXPECT_EQ(String("abc").remove(static_cast<const char*>(nullptr)), "abc");
    EXPECT_EQ(String().remove("a"), "");
    String self("abab");
    // Removing the object's own text from itself empties it.
    EXPECT_EQ(self.remove(self), "");
    const String original("a-b-c");
    EXPECT_EQ(original.removed("-"), "abc");
    EXPECT_EQ(original.removed(String("-"), 2), "a-bc");
    EXPECT_EQ(original, "a-b-c");
}

TEST(StringRemove, AtPosition) {
    // removeAt(pos, n) clamps n at the end, and a negative n removes nothing. pos equal to the
    // length removes nothing, while pos past it or below 0 throws, except that an empty String
    // returns empty even for offset 5.
    EXPECT_EQ(String("abcdef").removeAt(1, 2), "adef");
    EXPECT_EQ(String("abcdef").removeAt(4, 10), "abcd");
    EXPECT_EQ(String("abcdef").removeAt(6, 1), "abcdef");
    EXPECT_EQ(String("abcdef").removeAt(1, -1), "abcdef");
    EXPECT_EQ(String().removeAt(5, 1), "");
    EXPECT_THROW(String("abc").removeAt(4, 1), std::out_of_range);
    EXPECT_THROW(String("abc").removeAt(-1, 1), std::out_of_range);
    const String original("abcdef");
    EXPECT_EQ(original.removedAt(0, 3), "def");
    EXPECT_EQ(original, "abcdef");
    EXPECT_THROW(original.removedAt(7, 1), std::out_of_range);
}

// ---- replacement ---------------------------------------------------------

TEST(StringReplace, TextForms) {
    EXPECT_EQ(String("a.b.c").replace('.', '/'), "a/b/c");
    EXPECT_EQ(String("aaa").replace("a", "aa"), "aaaaaa");  // inserted text is not searched again
    EXPECT_EQ(String("abab").replace(String("ab"), String("x")), "xx");
    // A null replacement deletes the matches; a null search text changes nothing.
    EXPECT_EQ(String("abab").replace("b", nullptr), "aa");
    EXPECT_EQ(String("abab").replace(static_cast<const char*>(nullptr), "x"), "abab");
    EXPECT_EQ(String("abab").replace("", "x"), "abab");  // an empty search text changes nothing
    EXPECT_EQ(String("abab").replace(String(), String("x")), "abab");
    EXPECT_EQ(String().replace("a", "b"), "");
    // replaceFrom starts at the given byte, so from 2 only the last two bytes change. A start past
    // the end changes nothing, and a negative start acts as 0.
    EXPECT_EQ(String("aaaa").replaceFrom("a", String("b"), 2), "aabb");
    EXPECT_EQ(String("aaaa").replaceFrom(std::string("a"), String("b"), 3), "aaab");
    EXPECT_EQ(String("aaaa").replaceFrom(String("a"), String("b"), 9), "aaaa");
    EXPECT_EQ(String("aaaa").replaceFrom(String("a"), String("b"), -2), "bbbb");
    String self("ab");
    // Replacing the object's text with itself leaves "ab".
    EXPECT_EQ(self.replace(self, self), "ab");
    const String original("x-y");
    EXPECT_EQ(original.replaced("-", "+"), "x+y");
    EXPECT_EQ(original.replaced(String("x"), String("zz")), "zz-y");
    EXPECT_EQ(original, "x-y");
}

TEST(StringReplace, AtPosition) {
    // replaceAt(pos, n, with) swaps the n bytes at pos for the new text and clamps n at the end. A
    // negative pos or n of 0 changes nothing, an empty String stays empty, and pos past the end
    // throws.
    EXPECT_EQ(String("abcdef").replaceAt(1, 2, String("XYZ")), "aXYZdef");
    EXPECT_EQ(String("abcdef").replaceAt(4, 10, String("!")), "abcd!");
    EXPECT_EQ(String("abcdef").replaceAt(-1, 2, String("X")), "abcdef");
    EXPECT_EQ(String("abcdef").replaceAt(1, 0, String("X")), "abcdef");
    EXPECT_EQ(String().replaceAt(0, 1, String("X")), "");
    EXPECT_THROW(String("abc").replaceAt(4, 1, String("X")), std::out_of_range);
}

TEST(StringReplace, PatternForms) {
    const Regexpr digits("[0-9]+");
    // The Regexpr forms act on every match, and the trailing number is a start offset, so from 2
    // the "1" stays.
    EXPECT_EQ(String("a1b22c").replace(digits, String("#")), "a#b#c");
    EXPECT_EQ(String("a1b22c").replace(digits, String("#"), 2), "a1b#c");
    EXPECT_EQ(String("a1b22c").remove(digits), "abc");
    EXPECT_EQ(String("a1b22c").find(digits), 1);
    EXPECT_EQ(String("a1b22c").find(digits, 2), 3);
    // With a pos pointer the match starts there and writes back the match offset, or -1 when
    // nothing matches from 5 on; without the pointer the match starts at 0.
    int pos = 2;
    EXPECT_EQ(String("a1b22c").match(digits, &pos), "22");
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(String("a1b22c").match(digits), "1");
    pos = 5;
    EXPECT_EQ(String("a1b22c").match(digits, &pos), "");
    EXPECT_EQ(pos, -1);
}

}  // namespace
}  // namespace corvel
