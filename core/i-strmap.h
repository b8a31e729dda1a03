// The record type of the program: an ordered map from String keys to String
// values (settings, package records, database rows, parsed documents), with
// the reader and writer of the key-value text format. Also the map of named
// on/off switches.
#pragma once

#include <map>

#include "core/i-string.h"
#include "core/i-strlist.h"

namespace corvel {

class StringMap : public std::map<String, String> {
public:
    using Base = std::map<String, String>;

    // Modes of toSQL: a WHERE condition, a SET list, or (any other value)
    // the column and value lists of an INSERT.
    static constexpr int sqlInsert = 0;
    static constexpr int sqlCondition = 524288;
    static constexpr int sqlAssignment = 1048576;

    // Kind of listSections that collects the first key component.
    static constexpr int sectionNames = 4;

    StringMap() = default;
    StringMap(const StringMap&) = default;
    StringMap(StringMap&&) noexcept = default;
    StringMap& operator=(const StringMap&) = default;
    StringMap& operator=(StringMap&&) noexcept = default;
    virtual ~StringMap() = default;

    // The remaining std::map erase overloads (by iterator) stay usable.
    using Base::erase;

    // Virtual operations, in their fixed slot order.

    // A display caption; empty for a plain map.
    virtual String caption() const;
    // The value under `key`, or `fallback` when absent. With `byValue` the
    // roles swap: the key of the first entry (in key order) whose value is
    // `key`, or `fallback`. Answered by value, so a temporary fallback can
    // never leave the caller with a dangling reference.
    virtual String get(const String& key, const String& fallback = emptyString, bool byValue = false) const;
    // Copies every entry under "prefix/" into `into` (existing keys there
    // are kept); with `strip` the prefix is removed from the copied keys.
    // Answers whether `into` holds any entry afterwards.
    virtual bool extract(const String& prefix, StringMap& into, bool strip = false) const;
    // With kind sectionNames, appends the first "/" component of every key
    // that begins with `prefix` (of every key when `prefix` is "/"); then
    // sorts `out` and drops duplicates. Answers whether `out` is not empty.
    virtual bool listSections(const String& prefix, StringList& out, int kind = sectionNames) const;
    // read(path), then the map itself.
    virtual StringMap& load(const String& path);
    // Writes the map as a key-value file; nothing when it cannot be opened.
    virtual const StringMap& save(const String& path) const;
    virtual void erase(const String& key);
    // Removes every key that `other` also holds.
    virtual void eraseKeys(const StringMap& other);
    // Copies every entry of `other`, overwriting existing keys.
    virtual void merge(const StringMap& other);
    // Stores every element under itself as key and value.
    virtual void addList(const StringList& list);

    // Non-virtual operations.

    // Reads a key-value file, adding to the entries already held. Answers
    // whether the file could be opened; the map is unchanged when not.
    bool read(const String& path);
    // As save, but answers whether the file was opened and fully written.
    bool write(const String& path) const;
    void set(const String& key, const String& value);
    bool contains(const String& key) const;
    // The value converted with toBool; `fallback` when empty or absent.
    bool getBool(const String& key, bool fallback = false) const;
    // The value converted with toLong in base 10; `fallback` when empty or
    // absent.
    int getInt(const String& key, int fallback = 0) const;
    // With `byPrefix`, removes every key that begins with `key`.
    void erase(const String& key, bool byPrefix);
    // An SQL fragment from the entries, in key order: keys as double-quoted
    // identifiers, values as single-quoted literals (quotes doubled in both).
    String toSQL(int mode = sqlInsert) const;
};

// Named on/off switches; an absent switch is off.
class ToggleMap : public std::map<String, bool> {
public:
    ToggleMap() = default;
    ToggleMap(const ToggleMap&) = default;
    ToggleMap(ToggleMap&&) noexcept = default;
    ToggleMap& operator=(const ToggleMap&) = default;
    ToggleMap& operator=(ToggleMap&&) noexcept = default;
    virtual ~ToggleMap() = default;

    virtual bool get(const String& key) const;
};

}  // namespace corvel
