// POSIX extended regular expressions, compiled with REG_NEWLINE and usually
// case-insensitive. A pattern that does not compile matches nothing.
#pragma once

#include <regex.h>

#include "core/i-string.h"

namespace corvel {

class StringList;

class Regexpr {
public:
    static constexpr int maxSlots = 50;

    Regexpr() = default;
    Regexpr(const char* pattern, bool icase = true);
    Regexpr(const String& pattern, bool icase = true);
    ~Regexpr();
    Regexpr(const Regexpr&) = delete;
    Regexpr& operator=(const Regexpr&) = delete;

    // The pattern is compiled when it is first used (or asked about), so
    // that the many patterns set up at start-up cost nothing until needed.
    void setPattern(const String& pattern, bool icase = true);
    const String& pattern() const { return _pattern; }
    bool isCompiled() const { return compile(); }
    int error() const {
        compile();
        return _error;
    }

    bool matches(const String& text) const;
    bool search(const String& text, int from = 0, int slots = 1) const;
    int indexIn(const String& text, int from = 0, int slots = 1) const;
    int indexIn(const char* buf, int len, int from = 0, int slots = 1) const;
    int matchLength(int slot = 0) const;
    String match(const String& text, int& pos) const;
    String replaceAll(const String& text, const String& with, int from = 0, int count = 2147483647) const;
    String grep(const String& path, StringList* into = nullptr) const;

private:
    void release();
    bool compile() const;
    int execute(const char* text, int len, int from, int slots) const;

    String _pattern;
    // Searches record their slots, start and status: a Regexpr is not shared
    // between simultaneous searches.
    mutable int _slots[maxSlots][2] = {};
    mutable int _searchStart = 0;
    mutable int _error = 0;
    int _flags = 0;
    mutable bool _pending = false;  // set, not compiled yet
    mutable bool _compiled = false;
    mutable regex_t _regex{};
};

}  // namespace corvel
