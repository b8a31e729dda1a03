/*
 * String builds on std::string with int positions, -1 for not found and negative start positions
 * read as the start, and adds number rendering, word-based conversions, padding and cutting, field
 * splitting, and removal and replacement. Removal and replacement copy their arguments first, so a
 * String may be passed to its own methods. Case mapping and normalization go through GLib when the
 * text is valid UTF-8 and fall back to ASCII-only byte changes otherwise. Pattern work is handed
 * to Regexpr, whose patterns are kept in function statics. Mutators answer *this for chaining;
 * const copies such as lower, replaced and removed copy the text and call the mutator.
 */
#include "core/i-string.h"

#include <glib.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/i-debug.h"
#include "core/i-regexpr.h"

namespace corvel {

// Shared empty value, the default fallback of Tuples::value and the replacement text that
// remove(Regexpr) passes to replace.
const String emptyString;

namespace {

constexpr std::string::size_type npos = std::string::npos;

// Start position for the searches: a negative one means the start.
std::string::size_type startAt(int from) { return from > 0 ? static_cast<std::string::size_type>(from) : 0; }

// Maps npos to -1, so every search in this file answers the same not-found value.
int toPosition(std::string::size_type pos) { return pos == npos ? -1 : static_cast<int>(pos); }

// 80 bytes is well above the longest rendering, 23 characters for a 64-bit value in octal with its
// leading 0.
std::string printed(const char* format, unsigned long value) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string printedSigned(const char* format, long value) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Builds the digits lowest bit first by inserting at the front: 6 gives "0", then "10", then
// "110".
std::string binaryDigits(unsigned long value) {
    if (value == 0) return "0";
    std::string digits;
    for (; value != 0; value >>= 1) digits.insert(digits.begin(), (value & 1) ? '1' : '0');
    return digits;
}

std::string withoutSign(std::string text) {
    if (!text.empty() && text[0] == '-') text.erase(0, 1);
    return text;
}

// Only bases 8, 16 and 2 are recognised; any other base renders decimal. For 255 that is "0377",
// "0xFF", "11111111" and "255".
std::string renderUnsigned(unsigned long value, int base) {
    if (base == 8) return printed("0%lo", value);
    if (base == 16) return printed("0x%lX", value);
    if (base == 2) return binaryDigits(value);
    return printed("%lu", value);
}

// Octal and hex show a negative value through its unsigned bit pattern, so -1 in base 16 prints
// every bit set; twoDigits pads decimals to two places, 5 becoming "05".
std::string renderSigned(long value, int base, bool twoDigits) {
    if (base == 8) return printed("0%lo", static_cast<unsigned long>(value));
    if (base == 16) return printed("0x%lX", static_cast<unsigned long>(value));
    if (base == 2) return value > 0 ? binaryDigits(static_cast<unsigned long>(value)) : std::string();
    return withoutSign(printedSigned(twoDigits ? "%02ld" : "%ld", value));
}

// Backslash is included, so trim strips trailing backslashes along with trailing white space.
bool isTrailingJunk(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\\';
}

bool isLeadingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isAsciiDigits(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Case-insensitive whole-word match against a nullptr-terminated list; the length test comes
// first, so "on" does not match "one" even though their first two letters agree.
bool equalsAnyWord(const std::string& text, const char* const* words) {
    for (; *words; ++words)
        if (text.size() == std::strlen(*words) && strncasecmp(text.c_str(), *words, text.size()) == 0) return true;
    return false;
}

// GLib wants valid UTF-8 without NUL bytes; anything else is mapped byte by
// byte in the ASCII range only.
bool isValidUtf8(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

// Copies a GLib-allocated result and frees it; a null result becomes empty text.
std::string takeGString(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Only ASCII bytes are changed: bytes from 0x80 belong to multibyte sequences, and the title-case
// form is kept only when it stays ASCII, so the byte length never changes.
char titleCased(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return c;
    const gunichar title = g_unichar_totitle(byte);
    return title < 0x80 ? static_cast<char>(title) : c;
}

}  // namespace

// ---- construction --------------------------------------------------------

String::String(const char* s) : std::string(s ? s : "") {}

// A null pointer leaves the text empty; a length of zero or less reads up to the NUL, while a
// positive length copies at most that many bytes and stops early at a NUL, so ("abc", 10) gives
// "abc".
String::String(const char* s, int len) {
    if (!s) return;
    if (len <= 0) {
        std::string::assign(s);
        return;
    }
    std::string::assign(s, strnlen(s, static_cast<size_t>(len)));
}

// A count of zero or less leaves the text empty.
String::String(char c, int count) {
    if (count > 0) std::string::assign(static_cast<size_t>(count), c);
}

String::String(unsigned int v, int base) : std::string(renderUnsigned(v, base)) {}

String::String(unsigned long v, int base) : std::string(renderUnsigned(v, base)) {}

String::String(long v, int base, bool twoDigits) : std::string(renderSigned(v, base, twoDigits)) {}

// An int goes through the signed path with two-digit padding off.
String::String(int v, int base) : String(static_cast<long>(v), base, false) {}

// A negative precision acts as zero: 3.14159f gives "3.14" with 2 and "3" with -1.
String::String(float v, int precision) {
    const int digits = precision > 0 ? precision : 0;
    // A first call with no buffer only measures; the second prints into the resized storage, its
    // size counting the NUL that std::string keeps after its data.
    const int needed = std::snprintf(nullptr, 0, "%.*f", digits, static_cast<double>(v));
    if (needed <= 0) return;
    std::string::resize(static_cast<size_t>(needed));
    std::snprintf(std::string::data(), static_cast<size_t>(needed) + 1, "%.*f", digits, static_cast<double>(v));
}

// ---- conversions ---------------------------------------------------------

long long String::toLong(bool* ok, int base) const {
    // errno is cleared first, so ok reflects an error reported by this call alone, such as ERANGE
    // on overflow.
    errno = 0;
    const long long value = std::strtoll(c_str(), nullptr, base);
    if (ok) *ok = errno == 0;
    return value;
}

// The listed words match without case, so "YES" answers true with ok set. A string of digits
// answers true when above zero ("12" true, "0" false) but leaves ok false, since only listed words
// count as known; any other text answers false with ok false.
bool String::toBool(bool* ok) const {
    static const char* const yes[] = {"true", "yes", "oui", "vrai", "on", "enabled", "active", nullptr};
    static const char* const no[] = {"false", "no", "non", "faux", "off", "disabled", "inactive", nullptr};
    bool known = false;
    bool result = false;
    if (equalsAnyWord(*this, yes)) {
        known = true;
        result = true;
    } else if (equalsAnyWord(*this, no)) {
        known = true;
    } else if (isAsciiDigits(*this)) {
        result = static_cast<int>(std::strtol(c_str(), nullptr, 10)) > 0;
    }
    if (ok) *ok = known;
    return result;
}

// ---- searches ------------------------------------------------------------

int String::find(char c, int from) const {
    if (empty()) return -1;
    return toPosition(std::string::find(c, startAt(from)));
}

int String::find(const char* s, int from) const {
    if (!s || empty()) return -1;
    // An empty search text is found at the start position while it lies within the text: on "abc",
    // from 3 answers 3 and from 4 answers -1.
    if (*s == '\0') return startAt(from) <= size() ? static_cast<int>(startAt(from)) : -1;
    return toPosition(std::string::find(s, startAt(from)));
}

int String::find(const String& s, int from) const { return find(static_cast<const std::string&>(s), from); }

int String::find(const std::string& s, int from) const {
    // Unlike the char* form, an empty std::string search text answers -1.
    if (s.empty() || empty()) return -1;
    return toPosition(std::string::find(s, startAt(from)));
}

int String::find(const Regexpr& re, int from) const { return re.indexIn(*this, from, 1); }

int String::rfind(char c, int from) const {
    if (empty()) return -1;
    // A zero or negative start searches the whole text from the end.
    return toPosition(std::string::rfind(c, from > 0 ? static_cast<size_t>(from) : npos));
}

int String::rfind(const char* s) const {
    if (!s || *s == '\0' || empty()) return -1;
    return toPosition(std::string::rfind(s));
}

bool String::endsWith(const char* s) const {
    if (!s) return false;
    const size_t len = std::strlen(s);
    // The length test comes first so that size() - len cannot wrap around.
    return len <= size() && compare(size() - len, len, s) == 0;
}

uint64_t String::hashCode() const {
    // Hashes from the last byte backwards and stops at the first NUL met, so only the bytes after
    // the last NUL count; the shifts then fold high bits down into the low ones.
    uint64_t value = 1125899906842597ULL;
    for (size_t i = size(); i > 0; --i) {
        const unsigned char byte = static_cast<unsigned char>((*this)[i - 1]);
        if (byte == 0) break;
        value = value * 31 + byte;
    }
    value ^= (value >> 20) ^ (value >> 12);
    value ^= (value >> 7) ^ (value >> 4);
    return value;
}

bool operator==(const String& a, const char* b) {
    // A null pointer compares equal to empty text.
    if (!b) return a.empty();
    const size_t len = std::strlen(b);
    return a.size() == len && std::memcmp(a.data(), b, len) == 0;
}

// ---- filling and cutting -------------------------------------------------

String& String::extendTo(int length, char fill) {
    // Only ever lengthens; a shorter length leaves the text alone.
    if (length > this->length()) std::string::append(static_cast<size_t>(length - this->length()), fill);
    return *this;
}

String& String::chop(int count) {
    // A count equal to or above the length leaves the text unchanged instead of emptying it:
    // "abcd" with 2 gives "ab", with 4 stays "abcd".
    if (count > 0 && count < length()) std::string::resize(size() - static_cast<size_t>(count));
    return *this;
}

String& String::truncate(int length) {
    // A negative length, or one not shorter than the text, changes nothing.
    if (length >= 0 && length < this->length()) std::string::resize(static_cast<size_t>(length));
    return *this;
}

// The text becomes count copies of s; a zero or negative count leaves it empty.
String& String::repeat(const String& s, long count) {
    const std::string unit = s;  // s may be this very object
    std::string::clear();
    for (long i = 0; i < count; ++i) std::string::append(unit);
    return *this;
}

String& String::fill(char c, int count) {
    // A negative count empties the text.
    std::string::assign(count > 0 ? static_cast<size_t>(count) : 0, c);
    return *this;
}

String String::unquoted() const {
    String copy(*this);
    // Only text opening with a quote changes, and the closing quote may be of either kind, so
    // 'abc" gives abc; a lone quote ends up empty because pop_back removes it before the erase
    // check.
    if (copy.empty() || (copy[0] != '"' && copy[0] != '\'')) return copy;
    if (copy.back() == '"' || copy.back() == '\'') copy.pop_back();
    if (!copy.empty()) copy.erase(0, 1);
    return copy;
}

String& String::padLeading(char fill, int length) {
    // Fill goes in front: "7" padded with '0' to 3 gives "007".
    if (length > this->length()) std::string::insert(0, static_cast<size_t>(length - this->length()), fill);
    return *this;
}

String& String::padTrailing(char fill, int length) {
    if (length <= this->length()) return *this;
    // Tracing to stderr happens only when debugLevel is above 1.
    const bool trace = debugLevel > 1;
    if (trace) std::fprintf(stderr, "String::padTrailing LEN=[ %d,%d]\n", length, this->length());
    std::string::append(static_cast<size_t>(length - this->length()), fill);
    if (trace) {
        std::fprintf(stderr, "String::padTrailing EXITING LEN=[ %d,%d]\n", length, this->length());
        std::fflush(stderr);
    }
    return *this;
}

String& String::truncateAfterLast(char c) {
    // Keeps the text through the last c: "a/b/c" with '/' gives "a/b/"; without any c the text is
    // cleared.
    const size_t pos = std::string::rfind(c);
    if (pos == npos)
        std::string::clear();
    else
        std::string::resize(pos + 1);
    return *this;
}

String& String::wipe() {
    // The bytes are zeroed in place before clear, which alone would leave them in the buffer;
    // explicit_bzero is not dropped by optimisation.
    zeroFill();
    std::string::clear();
    return *this;
}

String& String::zeroFill() {
    if (!empty()) explicit_bzero(std::string::data(), size());
    return *this;
}

String& String::ellipsize(int width) {
    // The four-character " ..." keeps the result at exactly width: width 10 on 15 characters keeps
    // 6 and appends " ...". A width of 4 or less changes nothing.
    if (width > 4 && length() > width) {
        std::string::resize(static_cast<size_t>(width - 4));
        std::string::append(" ...");
    }
    return *this;
}

String String::ellipsized(int width) const {
    String copy(*this);
    // This copy uses "..." and keeps width - 3 characters, so width 10 keeps 7; it is not the same
    // result as ellipsize.
    if (width > 4 && length() > width) {
        copy.std::string::resize(static_cast<size_t>(width - 3));
        copy.std::string::append("...");
    }
    return copy;
}

// ---- Unicode -------------------------------------------------------------

String String::normalized() const {
    // Invalid UTF-8 is answered unchanged; otherwise G_NORMALIZE_ALL applies compatibility
    // decomposition followed by composition.
    if (!isValidUtf8(*this)) return *this;
    return String(takeGString(g_utf8_normalize(data(), static_cast<gssize>(size()), G_NORMALIZE_ALL)));
}

String String::normalized(const char* s, long len) const {
    if (!s || len == 0) return String();
    // A negative len makes GLib read up to the NUL; invalid input comes back as its first len
    // bytes, or up to the NUL when len is negative.
    if (!g_utf8_validate(s, static_cast<gssize>(len), nullptr)) return len > 0 ? String(std::string(s, static_cast<size_t>(len))) : String(s);
    return String(takeGString(g_utf8_normalize(s, static_cast<gssize>(len), G_NORMALIZE_ALL)));
}

String& String::capitalize(bool everyWord) {
    if (empty()) return *this;
    // The whole text is lowered first, so only first letters end up capitalised; the next check
    // guards indexing the first byte.
    toLower();
    if (empty()) return *this;
    (*this)[0] = titleCased((*this)[0]);
    if (!everyWord) return *this;
    // Only a byte after a space starts a word, so "jean paul" gives "Jean Paul" but "jean-paul"
    // gives "Jean-paul".
    for (size_t i = 1; i < size(); ++i)
        if ((*this)[i - 1] == ' ') (*this)[i] = titleCased((*this)[i]);
    return *this;
}

String String::capitalized() const {
    String copy(*this);
    copy.capitalize(false);
    return copy;
}

String& String::toUpper() {
    if (empty()) return *this;
    // GLib's mapping can change the byte length, for instance ß becomes SS.
    if (isValidUtf8(*this)) {
        std::string::assign(takeGString(g_utf8_strup(data(), static_cast<gssize>(size()))));
        return *this;
    }
    for (char& c : *this)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return *this;
}

String String::upper() const {
    String copy(*this);
    copy.toUpper();
    return copy;
}

String& String::toLower() {
    if (empty()) return *this;
    if (isValidUtf8(*this)) {
        std::string::assign(takeGString(g_utf8_strdown(data(), static_cast<gssize>(size()))));
        return *this;
    }
    for (char& c : *this)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return *this;
}

String String::lower() const {
    String copy(*this);
    copy.toLower();
    return copy;
}

// ---- white space ---------------------------------------------------------

String& String::trim(bool leading) {
    if (empty()) return *this;
    size_t end = size();
    while (end > 0 && isTrailingJunk((*this)[end - 1])) --end;
    size_t begin = 0;
    if (leading)
        while (begin < end && isLeadingSpace((*this)[begin])) ++begin;
    // Text made only of such bytes becomes empty.
    if (begin >= end) {
        std::string::clear();
        return *this;
    }
    // Resizing before erasing keeps end measured from the original start.
    std::string::resize(end);
    std::string::erase(0, begin);
    return *this;
}

String& String::simplifyWhitespace(bool singleLine) {
    if (singleLine) {
        // A function static, so the pattern is built once for the process and compiled on first
        // use.
        static const Regexpr blanks("[[:blank:][:space:][\t\f\v]]+", true);
        replace(blanks, String(" "), 0);
    } else {
        static const Regexpr lineBreaks("[\r\n]+", true);
        static const Regexpr blanks("[[:blank:][:space:][\t\f\v\r\n]]+", true);
        replace(lineBreaks, String("\n\n"), 0);
        replace(blanks, String(" "), 0);
    }
    // Both ends are trimmed after the runs are replaced.
    return trim(true);
}

// ---- insertion and fields ------------------------------------------------

String& String::prepend(const String& s) { return insert(0, s); }

String& String::insert(int pos, const String& s) {
    std::string::insert(pos >= 0 ? static_cast<size_t>(pos) : npos, s);
    return *this;
}

// Fields count from 1 and index 0 answers the whole text; an index beyond the last field answers
// empty. "a b c" with ' ' and 2: the first space at 1 ends field 1, the next at 3 ends "b".
String String::field(char sep, int index, bool tabs) const {
    if (empty() || index < 0) return String();
    if (index == 0) return *this;
    // In tab mode a tab ends the field only when no space remains.
    const bool tabMode = sep == ' ' && tabs;
    size_t start = 0;
    for (int n = 1;; ++n) {
        size_t pos = std::string::find(sep, start);
        if (pos == npos && tabMode) pos = std::string::find('\t', start);
        if (pos != npos && pos > 0 && (*this)[pos - 1] == '\\') {
            pos = std::string::find(sep, pos + 1);
            if (pos == npos && tabMode) pos = std::string::find('\t', start);
        }
        if (n == index) return String(substr(start, pos == npos ? npos : pos - start));
        if (pos == npos) return String();
        start = pos + 1;
    }
}

String String::field(const Regexpr& re, int index) const {
    if (empty() || index <= 0) return String();
    int start = 0;
    for (int n = 1;; ++n) {
        // The next field starts one byte past the match start, so a match longer than one byte
        // leaves its other bytes at the front of the next field; "a,b" split on "," gives "b" as
        // field 2.
        const int at = re.indexIn(*this, start, 1);
        if (at < 0) return n == index ? String(substr(static_cast<size_t>(start))) : String();
        if (n == index) return String(substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
        start = at + 1;
    }
}

// "a/b/c" gives "a/b", "/x" gives "/", and text without the separator comes back whole.
String String::dirName(char sep) const {
    const size_t pos = std::string::rfind(sep);
    if (pos == npos) return *this;
    if (pos == 0) return String(sep, 1);
    return String(substr(0, pos));
}

String String::baseName(char sep, const String& suffix) const {
    String base = baseName(sep);
    // Every occurrence of suffix is removed from position 0 on, not only a trailing one: "x.txt"
    // with ".txt" gives "x".
    base.remove(suffix, 0);
    return base;
}

String String::baseName(char sep) const {
    const size_t pos = std::string::rfind(sep);
    // Text without the separator comes back whole.
    if (pos == npos) return *this;
    return String(substr(pos + 1));
}

String String::mid(int pos, int count) const {
    // A negative count takes everything to the end.
    return String(substr(pos >= 0 ? static_cast<size_t>(pos) : npos, count >= 0 ? static_cast<size_t>(count) : npos));
}

String String::match(const Regexpr& re, int* pos) const {
    // pos is read as the start, 0 when null, and written back with the value Regexpr::match
    // leaves.
    int at = pos ? *pos : 0;
    String found = re.match(*this, at);
    if (pos) *pos = at;
    return found;
}

// ---- removal -------------------------------------------------------------

String String::removedAt(int pos, int count) const {
    String copy(*this);
    // A zero or negative count erases nothing.
    copy.std::string::erase(pos >= 0 ? static_cast<size_t>(pos) : npos, count > 0 ? static_cast<size_t>(count) : 0);
    return copy;
}

String& String::removeAt(int pos, int count) {
    if (empty()) return *this;
    std::string::erase(pos >= 0 ? static_cast<size_t>(pos) : npos, count > 0 ? static_cast<size_t>(count) : 0);
    return *this;
}

String String::removed(const char* s, int from) const {
    String copy(*this);
    if (s) copy.remove(String(s), from);
    return copy;
}

String& String::remove(const char* s, int from) {
    if (!s) return *this;
    return remove(String(s), from);
}

String String::removed(char c, int from) const {
    String copy(*this);
    copy.remove(c, from);
    return copy;
}

String& String::remove(char c, int from) {
    if (empty()) return *this;
    // The search resumes at the same position, since erasing shifts the next byte there: "banana"
    // without 'a' gives "bnn".
    for (size_t pos = std::string::find(c, startAt(from)); pos != npos; pos = std::string::find(c, pos))
        std::string::erase(pos, 1);
    return *this;
}

String& String::remove(const std::string& s, int from) { return remove(String(s), from); }

String String::removed(const String& s, int from) const {
    String copy(*this);
    copy.remove(s, from);
    return copy;
}

String& String::remove(const String& s, int from) {
    if (s.empty() || empty()) return *this;
    const std::string needle = s;  // s may be this very object
    // The search resumes at the erase point and never looks back, so occurrences joined by a
    // removal survive: "aabb" without "ab" gives "ab".
    for (size_t pos = std::string::find(needle, startAt(from)); pos != npos; pos = std::string::find(needle, pos))
        std::string::erase(pos, needle.size());
    return *this;
}

String& String::remove(const Regexpr& re, int from) { return replace(re, emptyString, from); }

// ---- replacement ---------------------------------------------------------

String& String::replaceAt(int pos, int count, const String& s) {
    // Empty text, a negative position or a non-positive count changes nothing.
    if (empty() || pos < 0 || count <= 0) return *this;
    std::string::replace(static_cast<size_t>(pos), static_cast<size_t>(count), s);
    return *this;
}

String& String::replace(char from, char to) {
    for (char& c : *this)
        if (c == from) c = to;
    return *this;
}

String& String::replace(const char* from, const char* to) {
    if (!from) return *this;
    return replaceFrom(String(from), String(to), 0);
}

String& String::replace(const String& from, const String& to) { return replaceFrom(from, to, 0); }

String String::replaced(const char* from, const char* to) const {
    String copy(*this);
    copy.replace(from, to);
    return copy;
}

String String::replaced(const String& from, const String& to) const {
    String copy(*this);
    copy.replace(from, to);
    return copy;
}

String& String::replaceFrom(const char* from, const String& to, int start) {
    if (!from) return *this;
    return replaceFrom(String(from), to, start);
}

String& String::replaceFrom(const std::string& from, const String& to, int start) {
    return replaceFrom(String(from), to, start);
}

// An empty search text leaves the text unchanged.
String& String::replaceFrom(const String& from, const String& to, int start) {
    if (empty() || from.empty()) return *this;
    const std::string needle = from;  // either argument may be this very object
    const std::string replacement = to;
    // Each search resumes past the inserted replacement, so a replacement containing the search
    // text is not rescanned: "aa" with "a" replaced by "aa" gives "aaaa".
    for (size_t pos = std::string::find(needle, startAt(start)); pos != npos;
         pos = std::string::find(needle, pos + replacement.size())) {
        std::string::replace(pos, needle.size(), replacement);
    }
    return *this;
}

// The whole text is rebuilt through replaceAll with the largest int as count, so every match from
// start on is replaced.
String& String::replace(const Regexpr& re, const String& to, int start) {
    *this = re.replaceAll(*this, to, start, 2147483647);
    return *this;
}

}  // namespace corvel
