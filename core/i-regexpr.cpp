#include "core/i-regexpr.h"

#include <algorithm>

#include "core/i-infile.h"
#include "core/i-strlist.h"

namespace corvel {

Regexpr::Regexpr(const char* pattern, bool icase) { setPattern(String(pattern), icase); }

Regexpr::Regexpr(const String& pattern, bool icase) { setPattern(pattern, icase); }

Regexpr::~Regexpr() { release(); }

void Regexpr::release() {
    if (_compiled) regfree(&_regex);
    _compiled = false;
    _pending = false;
}

void Regexpr::setPattern(const String& pattern, bool icase) {
    const String text = pattern;  // pattern may be our own pattern text
    release();
    _flags = REG_EXTENDED | REG_NEWLINE | (icase ? REG_ICASE : 0);
    _error = 0;
    _pattern = text;
    _pending = !text.empty();
}

bool Regexpr::compile() const {
    if (!_pending) return _compiled;
    _pending = false;
    _error = regcomp(&_regex, _pattern.c_str(), _flags);
    _compiled = _error == 0;
    return _compiled;
}

// Searches `len` bytes of `text` from `from` on, as if they were a text of
// their own; fills the slots relative to `from`. `text` must have a NUL byte
// at `len`: REG_STARTEND bounds the match, but not every regexec reads only
// that far.
int Regexpr::execute(const char* text, int len, int from, int slots) const {
    for (auto& slot : _slots) slot[0] = slot[1] = -1;
    if (from < 0) from = 0;
    _searchStart = from;
    if (!compile() || !text || len <= 0 || from >= len) return -1;
    const int wanted = std::clamp(slots, 1, maxSlots);
    regmatch_t found[maxSlots];
    found[0].rm_so = 0;
    found[0].rm_eo = len - from;
    _error = regexec(&_regex, text + from, static_cast<size_t>(wanted), found, REG_STARTEND);
    if (_error != 0) return -1;
    for (int i = 0; i < wanted; ++i) {
        if (found[i].rm_so < 0) continue;
        _slots[i][0] = static_cast<int>(found[i].rm_so);
        _slots[i][1] = static_cast<int>(found[i].rm_eo);
    }
    return from + _slots[0][0];
}

// The buffer need not be terminated: the bytes are searched in a copy.
int Regexpr::indexIn(const char* buf, int len, int from, int slots) const {
    if (!buf || len <= 0 || from >= len) return execute(nullptr, 0, from, slots);
    const std::string copy(buf, static_cast<size_t>(len));
    return execute(copy.c_str(), len, from, slots);
}

int Regexpr::indexIn(const String& text, int from, int slots) const {
    return execute(text.c_str(), text.length(), from, slots);
}

bool Regexpr::search(const String& text, int from, int slots) const { return indexIn(text, from, slots) >= 0; }

bool Regexpr::matches(const String& text) const {
    if (text.empty() || indexIn(text, 0, 1) < 0) return false;
    return matchLength(0) == text.length();
}

int Regexpr::matchLength(int slot) const {
    if (slot < 0 || slot >= maxSlots || _slots[slot][0] < 0) return -1;
    return _slots[slot][1] - _slots[slot][0];
}

// A negative `pos` (the answer of a failed match) finds nothing.
String Regexpr::match(const String& text, int& pos) const {
    const int at = pos < 0 ? -1 : indexIn(text, pos, 1);
    pos = at;
    if (at < 0) return emptyString;
    return String(text.substr(static_cast<size_t>(at), static_cast<size_t>(matchLength(0))));
}

// Each search starts afresh at `pos`, so "^" can match there again. An empty
// match also steps over the byte after it: every round moves forward.
String Regexpr::replaceAll(const String& text, const String& with, int from, int count) const {
    String result(text);
    const std::string replacement = with;
    int pos = from > 0 ? from : 0;
    while (count > 0 && compile() && !result.empty() && pos < result.length()) {
        const int at = indexIn(result, pos, 1);
        if (at < 0) break;
        const int len = matchLength(0);
        result.std::string::replace(static_cast<size_t>(at), static_cast<size_t>(len), replacement);
        pos = at + static_cast<int>(replacement.size()) + (len == 0 ? 1 : 0);
        --count;
    }
    return result;
}

String Regexpr::grep(const String& path, StringList* into) const {
    InputFile file(path);
    if (!file.open()) return emptyString;
    String first;
    bool found = false;
    String line;
    bool continued = false;
    while (file.readLine(line, continued)) {
        if (line.empty() || !search(line, 0, 1)) continue;
        if (!into) return line;
        into->append(line);
        if (!found) first = line;
        found = true;
    }
    return found ? first : emptyString;
}

}  // namespace corvel
