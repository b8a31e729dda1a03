#include "core/i-strlist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "core/i-infile.h"

namespace corvel {

namespace {

bool isRegularFile(const String& path) {
    struct stat info {};
    return !path.empty() && lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
}

// The part of `path` after its last ".", or the whole path when it has no
// "." after its first byte.
String extensionOf(const String& path) {
    const int dot = path.rfind('.');
    return dot > 0 ? path.mid(dot + 1) : path;
}

bool isCommentLine(const String& line) { return line.startsWith("#") || line.startsWith("//"); }

// Adds one cut piece under the skip mode.
void addPiece(StringList& list, String piece, SkipMode mode) {
    if (mode == SkipEmpty) {
        piece.trim(true);
        if (piece.empty()) return;
    }
    list.push_back(std::move(piece));
}

}  // namespace

StringList::StringList(const String& source, const String& pattern) {
    if (isRegularFile(source)) {
        load(source);
        return;
    }
    if (source.empty() || pattern.empty()) return;
    split(source, Regexpr(pattern, true), KeepEmpty);
}

// Pieces past maxPieces are not taken: the rest of the text is ignored.
StringList& StringList::split(const String& text, int sep, SkipMode mode) {
    clear();
    const size_t length = text.size();
    const char separator = static_cast<char>(sep);
    size_t pos = 0;
    for (int pieces = 0; pos < length && pieces < maxPieces; ++pieces) {
        const size_t at = text.std::string::find(separator, pos);
        const size_t end = at == std::string::npos ? length : at;
        addPiece(*this, String(text.substr(pos, end - pos)), mode);
        pos = at == std::string::npos ? length : at + 1;
    }
    return *this;
}

// A match of no length still ends the piece one byte further on, so the
// split always moves forward.
StringList& StringList::split(const String& text, const Regexpr& re, SkipMode mode) {
    clear();
    const int length = text.length();
    int pos = 0;
    for (int pieces = 0; pos < length && pieces < maxPieces; ++pieces) {
        const int at = re.indexIn(text, pos, 1);
        if (at < 0) {
            addPiece(*this, text.mid(pos), mode);
            break;
        }
        const int matched = re.matchLength(0);
        const int end = matched > 0 ? at : std::max(at, pos + 1);
        addPiece(*this, text.mid(pos, end - pos), mode);
        pos = matched > 0 ? at + matched : end;
    }
    return *this;
}

StringList& StringList::load(const String& path) {
    InputFile file(path);
    if (!file.open()) return *this;
    const String extension = extensionOf(path);
    const bool skipComments = extension == "lst" || extension == "cfg";
    String line;
    bool continued = false;
    while (file.readLine(line, continued)) {
        if (skipComments && isCommentLine(line)) continue;
        push_back(line);
    }
    return *this;
}

bool StringList::save(const String& path) const {
    OutputFile file(path);
    if (!file.open()) return false;
    for (const String& element : *this) {
        file.write(element);
        file.write(String("\n"));
    }
    return true;
}

String StringList::join(const String& sep) const {
    String result;
    for (const String& element : *this) {
        if (!result.empty()) result.std::string::append(sep);
        result.std::string::append(element);
    }
    return result;
}

StringList& StringList::append(const String& s) {
    push_back(s);
    return *this;
}

StringList& StringList::append(const StringList& other) {
    insert(end(), other.begin(), other.end());
    return *this;
}

bool StringList::binarySearch(const String& s, bool verify) const {
    const auto first = std::lower_bound(begin(), end(), s);
    if (first != end() && *first == s) return true;
    if (!verify || std::find(begin(), end(), s) == end()) return false;
    std::fputs("assert: std::list::binary_search\n", stderr);
    return true;
}

// Mode 16: the first element with a match of `s` as a case-insensitive
// pattern. Otherwise a binary search of the sorted list; the answer is the
// element equal to `s`, which lives as long as the list.
const String& StringList::find(const String& s, int mode) const {
    if (s.empty()) return emptyString;
    if (mode == 16) {
        const Regexpr re(s, true);
        for (const String& element : *this)
            if (re.search(element, 0, 1)) return element;
        return emptyString;
    }
    const auto first = std::lower_bound(begin(), end(), s);
    if (first != end() && *first == s) return *first;
    return emptyString;
}

int StringList::indexOf(const String& s, int mode) const {
    const Regexpr re(mode == 16 ? s : String(), true);
    int index = 0;
    for (const String& element : *this) {
        const bool hit = mode == 1 ? element.find(s, 0) >= 0 : mode == 16 ? re.search(element, 0, 1) : element == s;
        if (hit) return index;
        ++index;
    }
    return -1;
}

}  // namespace corvel
