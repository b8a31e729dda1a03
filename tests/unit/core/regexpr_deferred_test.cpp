// Patterns are compiled on first use: what a pattern answers must not depend
// on whether (or how) it was used before it was replaced.
#include <gtest/gtest.h>

#include "core/i-regexpr.h"

namespace corvel {
namespace {

TEST(RegexprDeferred, ReplacedBeforeAndAfterUse) {
    Regexpr re("(");             // never used before it is replaced
    re.setPattern(String("a+"));
    EXPECT_EQ(re.indexIn(String("baa")), 1);
    EXPECT_EQ(re.matchLength(0), 2);
    re.setPattern(String("["));  // replaced after use
    EXPECT_EQ(re.indexIn(String("[")), -1);
    EXPECT_NE(re.error(), 0);
    EXPECT_FALSE(re.isCompiled());
    re.setPattern(String("c$"), false);
    EXPECT_TRUE(re.isCompiled());
    EXPECT_EQ(re.error(), 0);
    EXPECT_TRUE(re.search(String("abc")));
    EXPECT_FALSE(re.search(String("abC")));
}

TEST(RegexprDeferred, CompileErrorIsReportedBeforeAnySearch) {
    const Regexpr broken("a{2");
    EXPECT_NE(broken.error(), 0);
    EXPECT_FALSE(broken.isCompiled());
    const Regexpr fine("a{2}");
    EXPECT_EQ(fine.error(), 0);
    EXPECT_TRUE(fine.matches(String("AA")));
}

}  // namespace
}  // namespace corvel
