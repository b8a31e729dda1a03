// The text type of the whole program: the standard string plus a fixed set of
// operations for numbers, trimming, case mapping, searching, replacing and
// field splitting. Positions and lengths are byte counts held in an int.
#pragma once

#include <cstdint>
#include <string>

namespace corvel {

// Only referenced through const references below, so a declaration is enough and this header needs
// no regex include.
class Regexpr;

// Publicly derived from std::string, so a String can be passed wherever a std::string is expected,
// and std::string members whose names are not redeclared here stay callable.
class String : public std::string {
public:
    String() = default;
    // Not explicit, so string literals convert on their own wherever a String parameter is
    // expected.
    String(const char* s);
    String(const char* s, int len);
    String(char c, int count);
    // Also implicit, which lets the std::string produced by operator+ on Strings be turned back
    // into a String, as in String(path + "/" + name).
    String(const std::string& s) : std::string(s) {}
    String(std::string&& s) noexcept : std::string(std::move(s)) {}
    String(const String&) = default;
    String(String&&) noexcept = default;
    String(unsigned int v, int base);
    String(unsigned long v, int base);
    String(long v, int base, bool twoDigits = false);
    String(int v, int base);
    String(float v, int precision);

    String& operator=(const String&) = default;
    String& operator=(String&&) noexcept = default;
    String& operator=(const std::string& s) { std::string::operator=(s); return *this; }
    // A null pointer assigns the empty string instead of being handed to assign.
    String& operator=(const char* s) { std::string::assign(s ? s : ""); return *this; }

    // The virtual destructor and the virtual members below give every String a vtable pointer on
    // top of the std::string it holds.
    virtual ~String() = default;

    // Number of bytes, as the int every position in this class uses.
    int length() const { return static_cast<int>(std::string::size()); }

    // Conversions.
    long long toLong(bool* ok = nullptr, int base = 10) const;
    bool toBool(bool* ok = nullptr) const;

    // Searches: a byte position, or -1.
    int find(char c, int from = 0) const;
    // Declaring find here hides every std::string::find overload, so code that needs the size_t
    // result or npos must call text.std::string::find explicitly, as the list and map code does.
    int find(const char* s, int from = 0) const;
    int find(const String& s, int from = 0) const;
    int find(const std::string& s, int from = 0) const;
    int find(const Regexpr& re, int from = 0) const;
    int rfind(char c, int from = 0) const;
    int rfind(const char* s) const;

    // A null pointer answers false; compare clamps the compared range to this string's size, so
    // "ab".startsWith("abc") compares "ab" with "abc" and answers false.
    bool startsWith(const char* s) const { return s && compare(0, std::char_traits<char>::length(s), s) == 0; }
    bool endsWith(const char* s) const;
    // Relies on find answering -1 when absent, so any non-negative position, 0 included, counts as
    // found.
    bool contains(const char* s) const { return find(s) >= 0; }

    uint64_t hashCode() const;

    // Virtual operations, in their fixed slot order.
    virtual String& extendTo(int length, char fill = ' ');
    virtual String& chop(int count);
    virtual String& truncate(int length);
    virtual String& repeat(const String& s, long count);
    virtual String& fill(char c, int count);
    virtual String unquoted() const;
    virtual String& padLeading(char fill, int length);
    virtual String& padTrailing(char fill, int length);
    virtual String& truncateAfterLast(char c);
    virtual String& wipe();
    virtual String& zeroFill();
    virtual String& ellipsize(int width);
    virtual String ellipsized(int width) const;
    virtual String normalized() const;
    virtual String normalized(const char* s, long len) const;
    virtual String& capitalize(bool everyWord = false);
    virtual String capitalized() const;
    // The pairs follow one pattern: the non-const form (toUpper, toLower, capitalize, removeAt,
    // remove, replace) changes this string and returns it for chaining, while the const form
    // (upper, lower, capitalized, removedAt, removed, replaced) returns a changed copy.
    virtual String& toUpper();
    virtual String upper() const;
    virtual String& toLower();
    virtual String lower() const;
    virtual String& trim(bool leading = true);
    virtual String& simplifyWhitespace(bool singleLine = true);
    virtual String& prepend(const String& s);
    virtual String& insert(int pos, const String& s);
    virtual String field(char sep, int index, bool tabs = false) const;
    virtual String field(const Regexpr& re, int index) const;
    virtual String dirName(char sep = '/') const;
    virtual String baseName(char sep, const String& suffix) const;
    virtual String baseName(char sep = '/') const;
    virtual String mid(int pos, int count = -1) const;
    virtual String match(const Regexpr& re, int* pos = nullptr) const;
    virtual String removedAt(int pos, int count) const;
    virtual String& removeAt(int pos, int count);
    // Among the remove overloads a string literal binds to the const char* form, a std::string to
    // the std::string form and a String to the String form.
    virtual String removed(const char* s, int from = 0) const;
    virtual String& remove(const char* s, int from = 0);
    virtual String removed(char c, int from = 0) const;
    virtual String& remove(char c, int from = 0);
    virtual String& remove(const std::string& s, int from = 0);
    virtual String removed(const String& s, int from = 0) const;
    virtual String& remove(const String& s, int from = 0);
    virtual String& remove(const Regexpr& re, int from = 0);
    virtual String& replaceAt(int pos, int count, const String& s);
    virtual String& replace(char from, char to);
    virtual String& replace(const char* from, const char* to);
    virtual String& replace(const String& from, const String& to);
    virtual String replaced(const char* from, const char* to) const;
    virtual String replaced(const String& from, const String& to) const;
    virtual String& replaceFrom(const char* from, const String& to, int start);
    virtual String& replaceFrom(const std::string& from, const String& to, int start);
    virtual String& replaceFrom(const String& from, const String& to, int start);
    virtual String& replace(const Regexpr& re, const String& to, int start = 0);
};

// Comparison of a String with a C string goes through this overload, and != below is simply its
// negation.
bool operator==(const String& a, const char* b);
inline bool operator!=(const String& a, const char* b) { return !(a == b); }

// The shared empty value: default of lookups and result of failed matches.
extern const String emptyString;

}  // namespace corvel

// Delegates to the std::string hash, so a String hashes exactly like a std::string with the same
// bytes, independent of hashCode, and can key unordered containers.
template <>
struct std::hash<corvel::String> {
    size_t operator()(const corvel::String& s) const noexcept { return std::hash<std::string>()(s); }
};
