// StringMap and ToggleMap, and the key-value text format.
#include "core/i-strmap.h"

#include <cstdio>
#include <string>

#include "core/i-infile.h"

namespace corvel {

namespace {

// Section state of one read: the depth and the "/"-joined section path.
struct Sections {
    int depth = 0;
    String path;

    void close() {
        --depth;
        const std::string& text = path;
        size_t slash = text.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            path.clear();
            return;
        }
        path.std::string::resize(slash);
    }

    void open(const String& name) {
        if (depth >= 1) path = path.empty() ? name : String(path + "/" + name);
        ++depth;
    }

    // A repeated name at the end of a nested path closes that section.
    bool repeats(const String& name) const {
        if (depth <= 1 || path.empty() || path.length() < name.length()) return false;
        int at = path.find(name, 0);
        return at >= 0 && at >= path.length() - name.length();
    }

    String keyFor(const String& key) const { return path.empty() ? key : String(path + "/" + key); }
};

// Prefix test that also holds for texts with embedded NUL bytes.
bool hasPrefix(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isSkipped(const String& line) {
    return line.startsWith("#") || line.startsWith("/*") || line.startsWith("//") || line.startsWith(".enc.");
}

// A line of the form "[...]": opens or closes a section.
void readSectionLine(const String& line, Sections& sections) {
    if (line.startsWith("[/")) {
        sections.close();
        return;
    }
    String name = line.removed('[').removed(']');
    name.trim(true);
    if (sections.repeats(name)) {
        sections.close();
        return;
    }
    sections.open(name);
}

// Splits a key-value line and stores it; an empty key is ignored.
void readEntryLine(const String& line, const Sections& sections, StringMap& map) {
    size_t cut = static_cast<const std::string&>(line).find_first_of("\t=,;");
    if (cut == std::string::npos) {
        map.set(sections.keyFor(line), line);
        return;
    }
    String key = line.mid(0, static_cast<int>(cut));
    if (key.startsWith("\\")) key.std::string::erase(0, 1);
    key.trim(true);
    if (key.empty()) return;
    String value = line.mid(static_cast<int>(cut) + 1);
    value.trim(true);
    value.replace("\\n", "\n");
    map.set(sections.keyFor(key), value);
}

// A key that the reader would take for a comment, a section or an escape
// gets a leading backslash, which the reader removes again.
String escapedKey(const String& key) {
    if (isSkipped(key) || key.startsWith("[") || key.startsWith("\\")) return String("\\" + key);
    return key;
}

// Every line feed of a value becomes a backslash and "n", followed by a
// continuation backslash and a real line feed: the reader joins the lines
// again and turns each backslash-n back into a line feed.
String escapedValue(const String& value) { return value.replaced("\n", "\\n\\\n"); }

// A double-quoted SQL identifier; inner double quotes are doubled.
String sqlIdentifier(const String& key) { return String("\"" + key.replaced("\"", "\"\"") + "\""); }

// A single-quoted SQL string literal; inner single quotes are doubled.
String sqlLiteral(const String& value) { return String("'" + value.replaced("'", "''") + "'"); }

String sqlAssignedValue(const String& value) {
    bool ok = false;
    bool flag = value.toBool(&ok);
    if (ok) return flag ? "1" : "0";
    return sqlLiteral(value);
}

}  // namespace

String StringMap::caption() const { return emptyString; }

String StringMap::get(const String& key, const String& fallback, bool byValue) const {
    if (byValue) {
        for (const auto& [k, v] : *this) {
            if (v == key) return k;
        }
        return fallback;
    }
    auto it = find(key);
    return it == end() ? fallback : it->second;
}

bool StringMap::extract(const String& prefix, StringMap& into, bool strip) const {
    String head = prefix.endsWith("/") ? prefix : String(prefix + "/");
    for (auto it = lower_bound(head); it != end() && hasPrefix(it->first, head); ++it) {
        String key = strip ? it->first.removed(head) : it->first;
        into.emplace(key, it->second);
    }
    return !into.empty();
}

bool StringMap::listSections(const String& prefix, StringList& out, int kind) const {
    if (kind == sectionNames) {
        bool all = prefix == "/";
        for (const auto& entry : *this) {
            const String& key = entry.first;
            if (!all && !hasPrefix(key, prefix)) continue;
            size_t slash = static_cast<const std::string&>(key).find('/');
            out.push_back(slash == std::string::npos ? key : key.mid(0, static_cast<int>(slash)));
        }
    }
    out.sort();
    out.unique();
    return !out.empty();
}

StringMap& StringMap::load(const String& path) {
    read(path);
    return *this;
}

const StringMap& StringMap::save(const String& path) const {
    write(path);
    return *this;
}

void StringMap::erase(const String& key) { Base::erase(key); }

void StringMap::eraseKeys(const StringMap& other) {
    for (const auto& entry : other) Base::erase(entry.first);
}

void StringMap::merge(const StringMap& other) {
    for (const auto& [key, value] : other) insert_or_assign(key, value);
}

void StringMap::addList(const StringList& list) {
    for (const String& element : list) insert_or_assign(element, element);
}

bool StringMap::read(const String& path) {
    InputFile in(path);
    if (!in.open()) return false;
    Sections sections;
    String line;
    bool continued = false;
    while (in.readLine(line, continued)) {
        line.trim(true);
        if (line.empty() || isSkipped(line)) continue;
        if (line.startsWith("[")) {
            if (line.endsWith("]")) {
                readSectionLine(line, sections);
                continue;
            }
            std::fprintf(stderr, "ASSERT: incorrect line '%s'\n", line.c_str());
        }
        readEntryLine(line, sections, *this);
    }
    return true;
}

bool StringMap::write(const String& path) const {
    String text;
    for (const auto& [key, value] : *this) {
        text.std::string::append(escapedKey(key));
        text.push_back('=');
        text.std::string::append(escapedValue(value));
        text.push_back('\n');
    }
    OutputFile out(path);
    if (!out.open()) return false;
    bool written = out.writeAll(text);
    return out.close() && written;
}

void StringMap::set(const String& key, const String& value) { insert_or_assign(key, value); }

bool StringMap::contains(const String& key) const { return find(key) != end(); }

bool StringMap::getBool(const String& key, bool fallback) const {
    String value = get(key);
    return value.empty() ? fallback : value.toBool();
}

int StringMap::getInt(const String& key, int fallback) const {
    String value = get(key);
    return value.empty() ? fallback : static_cast<int>(value.toLong(nullptr, 10));
}

void StringMap::erase(const String& key, bool byPrefix) {
    if (!byPrefix) {
        erase(key);
        return;
    }
    auto first = lower_bound(key);
    auto last = first;
    while (last != end() && hasPrefix(last->first, key)) ++last;
    Base::erase(first, last);
}

String StringMap::toSQL(int mode) const {
    String out;
    if (mode == sqlCondition || mode == sqlAssignment) {
        const char* joint = mode == sqlCondition ? " AND " : ", ";
        for (const auto& [key, value] : *this) {
            if (!out.empty()) out.std::string::append(joint);
            out.std::string::append(sqlIdentifier(key) + " = ");
            out.std::string::append(mode == sqlCondition ? sqlLiteral(value) : sqlAssignedValue(value));
        }
        return out;
    }
    String keys;
    String values;
    for (const auto& [key, value] : *this) {
        if (!keys.empty()) {
            keys.std::string::append(", ");
            values.std::string::append(", ");
        }
        keys.std::string::append(sqlIdentifier(key));
        values.std::string::append(sqlLiteral(value));
    }
    return String("( " + keys + " ) VALUES ( " + values + " )");
}

bool ToggleMap::get(const String& key) const {
    auto it = find(key);
    return it != end() && it->second;
}

}  // namespace corvel
