// An ordered list of String with splitting, joining, list-file loading and
// searching.
#pragma once

#include <list>
#include <map>

#include "core/i-regexpr.h"
#include "core/i-string.h"

namespace corvel {

enum SkipMode { KeepEmpty = 0, SkipEmpty = 1 };

class StringList : public std::list<String> {
public:
    // A split handles at most this many pieces, dropped pieces included.
    static constexpr int maxPieces = 9999;

    StringList() = default;
    StringList(const String& source, const String& pattern);

    StringList& split(const String& text, int sep, SkipMode mode = KeepEmpty);
    StringList& split(const String& text, const Regexpr& re, SkipMode mode = KeepEmpty);
    StringList& load(const String& path);
    bool save(const String& path) const;
    String join(const String& sep) const;
    StringList& append(const String& s);
    StringList& append(const StringList& other);
    template <class Map>
    StringList& appendKeys(const Map& map) {
        for (const auto& entry : map) push_back(entry.first);
        return *this;
    }
    bool binarySearch(const String& s, bool verify = false) const;
    const String& find(const String& s, int mode = 0) const;
    int indexOf(const String& s, int mode = 0) const;
    int count() const { return static_cast<int>(size()); }
};

}  // namespace corvel
