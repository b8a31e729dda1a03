// Version comparison, version operators and installed statuses.
#include "app/packages/versions.h"

#include <string>

namespace corvel {

namespace {

int sign(long long value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Compares the leading decimal numbers of two segments (0 when a segment
// starts with no digit), digits as text so that no length overflows.
int compareLeadingNumbers(const std::string& a, const std::string& b) {
    auto digits = [](const std::string& s) {
        size_t end = 0;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        size_t start = 0;
        while (start < end && s[start] == '0') ++start;
        return s.substr(start, end - start);
    };
    const std::string da = digits(a);
    const std::string db = digits(b);
    if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
    return sign(da.compare(db));
}

// Bytewise over the shorter length, then the longer segment is greater.
int compareSegmentTexts(const std::string& a, const std::string& b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

// "-" and "_" become ".", and a final "." ends the last segment.
std::string segmented(const String& version) {
    std::string text = version;
    for (char& c : text)
        if (c == '-' || c == '_') c = '.';
    text.push_back('.');
    return text;
}

}  // namespace

int compareVersions(const String& a, const String& b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    const std::string left = segmented(a);
    const std::string right = segmented(b);
    size_t posA = 0;
    size_t posB = 0;
    for (;;) {
        if (posA >= left.size()) return posB >= right.size() ? 0 : -1;
        if (posB >= right.size()) return 1;
        const size_t endA = left.find('.', posA);
        const size_t endB = right.find('.', posB);
        const std::string segA = left.substr(posA, endA - posA);
        const std::string segB = right.substr(posB, endB - posB);
        if (int numbers = compareLeadingNumbers(segA, segB)) return numbers;
        if (int texts = compareSegmentTexts(segA, segB)) return texts;
        // An empty segment (a leading or doubled separator) ends the
        // comparison: the rest counts as equal.
        if (segA.empty()) return 0;
        posA = endA + 1;
        posB = endB + 1;
    }
}

bool matchesOperator(const String& op, int comparison) {
    if (op == "=" || op == "==" || op == ":=") return comparison == 0;
    if (op == ">=") return comparison >= 0;
    if (op == ">") return comparison > 0;
    if (op == "<=") return comparison <= 0;
    if (op == "<") return comparison < 0;
    if (op == "!=") return comparison != 0;
    return false;
}

bool isInstalledStatus(const String& status) { return status == "installed" || status == "updated"; }

}  // namespace corvel
