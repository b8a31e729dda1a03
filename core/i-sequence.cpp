// Owning record containers: Tuple, Tuples, TupleList, SequenceItem, Sequence.
#include "core/i-sequence.h"

namespace corvel {

namespace {

// The element at index `n` of a vector of owners, or nullptr.
template <class Store>
auto elementAt(const Store& store, int n) -> decltype(store.front().get()) {
    // A negative or past-end index answers nullptr instead of throwing, which item, holds and
    // setHeader rely on when they probe a recorded position.
    if (n < 0 || static_cast<size_t>(n) >= store.size()) return nullptr;
    return store[static_cast<size_t>(n)].get();
}

// An empty store answers nullptr, so last never touches back() on an empty vector or list.
template <class Store>
auto lastOf(const Store& store) -> decltype(store.back().get()) {
    return store.empty() ? nullptr : store.back().get();
}

}  // namespace

// Tuple

Tuple::Tuple(const String& name, const String& value) : String(name), value(value) {}

Tuple::~Tuple() = default;

// Tuples

Tuples::~Tuples() = default;

Tuple* Tuples::append(Tuple* tuple) {
    // A null pointer is never stored, so find, holds and the iterators can dereference every
    // element without a check.
    if (!tuple) return nullptr;
    // The raw pointer goes into a unique_ptr here; from now on the container deletes it, and the
    // caller must not.
    _tuples.emplace_back(tuple);
    return tuple;
}

Tuple* Tuples::append(const String& name, const String& value) { return append(new Tuple(name, value)); }

Tuple* Tuples::item(int n) { return elementAt(_tuples, n); }

const Tuple* Tuples::item(int n) const { return elementAt(_tuples, n); }

// A linear scan in append order, so with duplicate names the earliest tuple wins, both here and in
// value.
Tuple* Tuples::find(const String& name) {
    for (auto& tuple : _tuples) {
        if (tuple->name() == name) return tuple.get();
    }
    return nullptr;
}

// Reuses the non-const scan; nothing is changed through the cast.
const Tuple* Tuples::find(const String& name) const { return const_cast<Tuples*>(this)->find(name); }

String Tuples::value(const String& name, const String& fallback) const {
    const Tuple* tuple = find(name);
    return tuple ? tuple->value : fallback;
}

Tuple* Tuples::last() { return lastOf(_tuples); }

const Tuple* Tuples::last() const { return lastOf(_tuples); }

// TupleList

TupleList::~TupleList() = default;

Tuples* TupleList::append(Tuples* row) {
    if (!row) return nullptr;
    _rows.emplace_back(row);
    return row;
}

Tuples* TupleList::append() { return append(new Tuples()); }

Tuples* TupleList::first() { return _rows.empty() ? nullptr : _rows.front().get(); }

const Tuples* TupleList::first() const { return _rows.empty() ? nullptr : _rows.front().get(); }

Tuples* TupleList::last() { return lastOf(_rows); }

const Tuples* TupleList::last() const { return lastOf(_rows); }

// SequenceItem

SequenceItem::SequenceItem(const String& identifier, const String& title) {
    set("identifier", identifier);
    // With an empty title no "title" key is stored at all.
    if (!title.empty()) set("title", title);
}

SequenceItem::SequenceItem(const StringMap& map) : StringMap(map) {}

SequenceItem::~SequenceItem() = default;

// A key that is present but empty counts as missing, so an empty tooltip falls through to the
// description.
String SequenceItem::caption() const {
    String text = get("tooltip");
    if (text.empty()) text = get("description");
    if (text.empty()) text = get("title");
    return text;
}

// Sequence

bool Sequence::holds(const SequenceItem* item) const {
    // Besides the header, an item counts as held only if the slot at its recorded position holds
    // that very pointer; this works because append records the index and items leave only all
    // together through clear.
    if (item == _header.get()) return true;
    return elementAt(_items, item->position()) == item;
}

SequenceItem* Sequence::append(SequenceItem* item) {
    // Appending a held item again answers it unchanged, so it is never owned twice.
    if (!item || holds(item)) return item;
    // The position is set before the push, so it equals the new index: with two items it becomes 2
    // and the item lands at index 2.
    item->setPosition(size());
    _items.emplace_back(item);
    return item;
}

SequenceItem* Sequence::item(int n) { return elementAt(_items, n); }

const SequenceItem* Sequence::item(int n) const { return elementAt(_items, n); }

SequenceItem* Sequence::last() { return lastOf(_items); }

const SequenceItem* Sequence::last() const { return lastOf(_items); }

void Sequence::setHeader(SequenceItem* header) {
    // Resetting to the same pointer would delete the header while keeping it, so that case returns
    // first.
    if (header == _header.get()) return;
    // An item already owned by the list is refused as header; a null header deletes the current
    // one.
    if (header && elementAt(_items, header->position()) == header) return;
    _header.reset(header);
}

}  // namespace corvel
