// Version comparison, version operators and installed statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/packages/versions.h"

namespace corvel {
namespace {

// Collapses any comparison result to -1, 0 or 1, so the rows depend only on the sign
// compareVersions returns and not its size; a raw result of 7 becomes 1.
int signOf(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// One row of expected ordering: sign is the expected sign of compareVersions(a, b), and the loop
// also checks b against a for the negated sign.
struct CompareCase {
    const char* a;
    const char* b;
    int sign;
};

// Numeric segments compare by value before text, so "1.10" is above "1.9" because 10 > 9, and
// "1.02" is below "1.2" because the equal numbers 02 and 2 then fall back to text order.
TEST(CompareVersions, OrdersVersions) {
    const std::vector<CompareCase> cases = {
        {"1.10", "1.9", 1},
        {"1_2", "1.2", 0},
        {"1-2", "1_2", 0},
        {"", "0", -1},
        {"0", "", 1},
        {"", "", 0},
        {"2.0-rc1", "2.0", 1},
        {"1.2a", "1.2", 1},
        {"1.2a", "1.2b", -1},
        {"1.2", "1.2.1", -1},
        {"1.0", "1", 1},
        {"1.2.3", "1.2.3", 0},
        {"10", "9", 1},
        {"1.02", "1.2", -1},
        {"rc1", "1", -1},
        {"beta", "alpha", 1},
        {"2.0.0", "10.0", -1},
        // Numbers longer than any integer type still compare by value; equal
        // numbers then compare as text.
        {"123456789012345678901234567890", "123456789012345678901234567889", 1},
        {"1.00000000000000000000000000001", "1.1", -1},
        // An empty segment (doubled separator) ends the comparison as equal.
        {"1..2", "1..3", 0},
        {"1.-2", "1._3", 0},
        // Bytes above 127 compare unsigned.
        {"1.\xc3\xa9", "1.e", 1},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(signOf(compareVersions(c.a, c.b)), c.sign);
        // Swapping the arguments must flip the sign, so each row also checks antisymmetry; equal
        // rows expect 0 both ways.
        EXPECT_EQ(signOf(compareVersions(c.b, c.a)), -c.sign);
    }
}

// One operator with the expected answers for a negative, zero and positive comparison result.
struct OperatorCase {
    const char* op;
    bool below, equal, above;  // answers for results -1, 0 and 1
};

// Spellings outside the table, such as "~=", the empty string, "=>" and "&gt;=", must answer false
// for every result.
TEST(MatchesOperator, FollowsTheOperatorTable) {
    const std::vector<OperatorCase> cases = {
        {"=", false, true, false},   {"==", false, true, false}, {":=", false, true, false},
        {">=", false, true, true},   {">", false, false, true},  {"<=", true, true, false},
        {"<", true, false, false},   {"!=", true, false, true},  {"~=", false, false, false},
        {"", false, false, false},   {"=>", false, false, false}, {"&gt;=", false, false, false},
    };
    for (const OperatorCase& c : cases) {
        SCOPED_TRACE(c.op);
        // Using -5 and 7 rather than -1 and 1 checks that only the sign of the result decides the
        // answer.
        EXPECT_EQ(matchesOperator(c.op, -5), c.below);
        EXPECT_EQ(matchesOperator(c.op, 0), c.equal);
        EXPECT_EQ(matchesOperator(c.op, 7), c.above);
    }
}

// Per the ordering table, "1.10" is above "1.9", so ">=" holds; "2.0-rc1" is above "2.0", so "<"
// fails; and "1_2" equals "1.2", so "=" holds.
TEST(MatchesOperator, CombinesWithCompareVersions) {
    EXPECT_TRUE(matchesOperator(">=", compareVersions("1.10", "1.9")));
    EXPECT_FALSE(matchesOperator("<", compareVersions("2.0-rc1", "2.0")));
    EXPECT_TRUE(matchesOperator("=", compareVersions("1_2", "1.2")));
}

TEST(IsInstalledStatus, OnlyInstalledAndUpdated) {
    EXPECT_TRUE(isInstalledStatus("installed"));
    EXPECT_TRUE(isInstalledStatus("updated"));
    // Matching is exact: a capital letter or a trailing space is enough to make a status count as
    // not installed.
    for (const char* status : {"removed", "purged", "downgraded", "", "Installed", "installed "})
        EXPECT_FALSE(isInstalledStatus(status)) << status;
}

}  // namespace
}  // namespace corvel
