// Owning record containers: named values (Tuple) in rows (Tuples) in tables
// (TupleList), and the ordered list of map records with a header record
// (Sequence, filled by the XML reader, walked by the journal and the feed
// commands).
//
// Every container owns what it holds: append takes ownership of a raw
// pointer allocated with new, and the container deletes it. Containers are
// movable but not copyable, so nothing can be deleted twice. Walking a
// container yields raw pointers (const ones through a const container).
#pragma once

#include <iterator>
#include <list>
#include <memory>
#include <vector>

#include "core/i-strmap.h"
#include "core/i-string.h"

namespace corvel {

// Walks a container of unique_ptr<T> and yields plain T* (or const T*).
template <class Inner, class T>
class OwnedIterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T*;

    OwnedIterator() = default;
    explicit OwnedIterator(Inner it) : _it(it) {}

    T* operator*() const { return _it->get(); }
    T* operator->() const { return _it->get(); }
    OwnedIterator& operator++() { ++_it; return *this; }
    OwnedIterator operator++(int) { OwnedIterator old = *this; ++_it; return old; }
    OwnedIterator& operator--() { --_it; return *this; }
    OwnedIterator operator--(int) { OwnedIterator old = *this; --_it; return old; }
    bool operator==(const OwnedIterator& other) const { return _it == other._it; }
    bool operator!=(const OwnedIterator& other) const { return _it != other._it; }

private:
    Inner _it{};
};

// A named value; the String itself is the name.
class Tuple : public String {
public:
    Tuple(const String& name, const String& value);
    ~Tuple() override;

    const String& name() const { return *this; }

    String value;
};

// One row of tuples, in order.
class Tuples {
    using Store = std::vector<std::unique_ptr<Tuple>>;

public:
    using iterator = OwnedIterator<Store::iterator, Tuple>;
    using const_iterator = OwnedIterator<Store::const_iterator, const Tuple>;

    Tuples() = default;
    virtual ~Tuples();
    Tuples(const Tuples&) = delete;
    Tuples& operator=(const Tuples&) = delete;
    Tuples(Tuples&&) noexcept = default;
    Tuples& operator=(Tuples&&) noexcept = default;

    // Takes ownership of `tuple` and answers it; a null pointer is ignored.
    Tuple* append(Tuple* tuple);
    // Appends a new tuple and answers it.
    Tuple* append(const String& name, const String& value);
    // The tuple at index `n`, or nullptr when out of range.
    Tuple* item(int n);
    const Tuple* item(int n) const;
    // The first tuple with that name, or nullptr.
    Tuple* find(const String& name);
    const Tuple* find(const String& name) const;
    // The value of the first tuple with that name, or `fallback`.
    String value(const String& name, const String& fallback = emptyString) const;
    Tuple* last();
    const Tuple* last() const;

    int size() const { return static_cast<int>(_tuples.size()); }
    bool empty() const { return _tuples.empty(); }
    void clear() { _tuples.clear(); }

    iterator begin() { return iterator(_tuples.begin()); }
    iterator end() { return iterator(_tuples.end()); }
    const_iterator begin() const { return const_iterator(_tuples.cbegin()); }
    const_iterator end() const { return const_iterator(_tuples.cend()); }

private:
    Store _tuples;
};

// A table of rows, in order.
class TupleList {
    using Store = std::list<std::unique_ptr<Tuples>>;

public:
    using iterator = OwnedIterator<Store::iterator, Tuples>;
    using const_iterator = OwnedIterator<Store::const_iterator, const Tuples>;

    TupleList() = default;
    virtual ~TupleList();
    TupleList(const TupleList&) = delete;
    TupleList& operator=(const TupleList&) = delete;
    TupleList(TupleList&&) noexcept = default;
    TupleList& operator=(TupleList&&) noexcept = default;

    // Takes ownership of `row` and answers it; a null pointer is ignored.
    Tuples* append(Tuples* row);
    // Appends a new empty row and answers it.
    Tuples* append();
    Tuples* first();
    const Tuples* first() const;
    Tuples* last();
    const Tuples* last() const;

    int size() const { return static_cast<int>(_rows.size()); }
    bool empty() const { return _rows.empty(); }
    void clear() { _rows.clear(); }

    iterator begin() { return iterator(_rows.begin()); }
    iterator end() { return iterator(_rows.end()); }
    const_iterator begin() const { return const_iterator(_rows.cbegin()); }
    const_iterator end() const { return const_iterator(_rows.cend()); }

private:
    Store _rows;
};

// A map record that knows its index in its sequence.
class SequenceItem : public StringMap {
public:
    SequenceItem() = default;
    // A record holding "identifier", and "title" when `title` is not empty.
    SequenceItem(const String& identifier, const String& title);
    explicit SequenceItem(const StringMap& map);
    SequenceItem(const SequenceItem&) = default;
    SequenceItem& operator=(const SequenceItem&) = default;
    ~SequenceItem() override;

    // "tooltip", else "description", else "title".
    String caption() const override;

    int position() const { return _position; }
    void setPosition(int position) { _position = position; }

private:
    int _position = 0;
};

// An ordered list of records plus one header record.
class Sequence {
    using Store = std::vector<std::unique_ptr<SequenceItem>>;

public:
    using iterator = OwnedIterator<Store::iterator, SequenceItem>;
    using const_iterator = OwnedIterator<Store::const_iterator, const SequenceItem>;

    Sequence() = default;
    ~Sequence() = default;
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;
    Sequence(Sequence&&) noexcept = default;
    Sequence& operator=(Sequence&&) noexcept = default;

    // Sets the item's position to the current size, appends it and takes
    // ownership; answers the item. A null pointer, or an item this sequence
    // already holds (as item or header), is ignored.
    SequenceItem* append(SequenceItem* item);
    // The item at index `n`, or nullptr when `n` is negative or too large.
    SequenceItem* item(int n);
    const SequenceItem* item(int n) const;
    SequenceItem* last();
    const SequenceItem* last() const;

    // The header record, or nullptr when none was set.
    SequenceItem* header() { return _header.get(); }
    const SequenceItem* header() const { return _header.get(); }
    // Takes ownership of `header`, deleting the previous one. Ignored when
    // `header` is already held as an item.
    void setHeader(SequenceItem* header);

    // Deletes every item; the header record stays.
    void clear() { _items.clear(); }
    int size() const { return static_cast<int>(_items.size()); }
    bool empty() const { return _items.empty(); }

    iterator begin() { return iterator(_items.begin()); }
    iterator end() { return iterator(_items.end()); }
    const_iterator begin() const { return const_iterator(_items.cbegin()); }
    const_iterator end() const { return const_iterator(_items.cend()); }

private:
    bool holds(const SequenceItem* item) const;

    Store _items;
    std::unique_ptr<SequenceItem> _header;
};

}  // namespace corvel
