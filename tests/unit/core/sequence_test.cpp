// Owning record containers: ownership, positions, lookups and captions.
#include "core/i-sequence.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace corvel {
namespace {

// These checks fail the build if any of the three owning containers becomes copyable; records
// change owner only by moving, as MovedContainersDeleteOnce shows.
static_assert(!std::is_copy_constructible_v<Tuples> && !std::is_copy_assignable_v<Tuples>);
static_assert(!std::is_copy_constructible_v<TupleList> && !std::is_copy_assignable_v<TupleList>);
static_assert(!std::is_copy_constructible_v<Sequence> && !std::is_copy_assignable_v<Sequence>);

// Records destructions so ownership can be observed.
int destroyed = 0;

// A Tuple that counts its own destruction; the inherited constructors let it be built wherever a
// Tuple is.
class CountedTuple : public Tuple {
public:
    using Tuple::Tuple;
    ~CountedTuple() override { ++destroyed; }
};

// A SequenceItem that counts its own destruction, used to watch what a Sequence deletes.
class CountedItem : public SequenceItem {
public:
    using SequenceItem::SequenceItem;
    ~CountedItem() override { ++destroyed; }
};

// Fixture for every test that reads destroyed; the reset in SetUp keeps deletions from earlier
// tests out of the count.
class OwnershipTest : public ::testing::Test {
protected:
    void SetUp() override { destroyed = 0; }
};

// ---------------------------------------------------------------- Tuples

TEST_F(OwnershipTest, TuplesDeletesItsTuples) {
    {
        // Leaving the block destroys row, which must delete both appended tuples, giving 2.
        Tuples row;
        row.append(new CountedTuple("a", "1"));
        row.append(new CountedTuple("b", "2"));
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST_F(OwnershipTest, TupleListDeletesRowsAndTheirTuples) {
    {
        TupleList table;
        for (int r = 0; r < 3; ++r) {
            // append() with no argument creates an empty row owned by the table and returns it for
            // filling. The table ends with 3 rows of 2 tuples, so destroying it makes 6 deletions.
            Tuples* row = table.append();
            row->append(new CountedTuple("id", String(r, 10)));
            row->append(new CountedTuple("name", "x"));
        }
        EXPECT_EQ(table.size(), 3);
    }
    EXPECT_EQ(destroyed, 6);
}

TEST_F(OwnershipTest, MovedContainersDeleteOnce) {
    {
        Tuples row;
        row.append(new CountedTuple("a", "1"));
        // The final count of 3 (one tuple, one item, one header) shows the moved-from containers
        // gave up their records and nothing is deleted twice.
        Tuples moved(std::move(row));
        EXPECT_EQ(moved.size(), 1);

        Sequence seq;
        seq.append(new CountedItem("x", ""));
        seq.setHeader(new CountedItem("h", ""));
        Sequence other(std::move(seq));
        EXPECT_EQ(other.size(), 1);
        ASSERT_NE(other.header(), nullptr);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 3);
}

// Appending a null pointer returns null and adds nothing; an empty TupleList reports null for both
// first and last.
TEST(TuplesTest, AppendIgnoresNull) {
    Tuples row;
    EXPECT_EQ(row.append(nullptr), nullptr);
    EXPECT_TRUE(row.empty());
    TupleList table;
    EXPECT_EQ(table.append(nullptr), nullptr);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.first(), nullptr);
    EXPECT_EQ(table.last(), nullptr);
}

TEST(TuplesTest, KeepsOrderAndLooksUpByIndexAndName) {
    Tuples row;
    // append with a name and a value builds the tuple itself; a repeated name is stored again, not
    // merged.
    row.append("id", "vim");
    row.append("version", "9.1");
    row.append("id", "second");

    ASSERT_EQ(row.size(), 3);
    EXPECT_EQ(row.item(0)->name(), "id");
    EXPECT_EQ(row.item(1)->value, "9.1");
    // item returns null for an index below 0 or at size and above.
    EXPECT_EQ(row.item(-1), nullptr);
    EXPECT_EQ(row.item(3), nullptr);
    EXPECT_EQ(row.last()->value, "second");

    // The first tuple of a name wins.
    ASSERT_NE(row.find("id"), nullptr);
    EXPECT_EQ(row.find("id")->value, "vim");
    EXPECT_EQ(row.find("missing"), nullptr);
    EXPECT_EQ(row.value("version"), "9.1");
    // The second argument of value is returned when no tuple has the name.
    EXPECT_EQ(row.value("missing", "none"), "none");

    std::vector<String> names;
    // std::as_const forces iteration through the const begin and end.
    for (const Tuple* tuple : std::as_const(row)) names.push_back(tuple->name());
    EXPECT_EQ(names, (std::vector<String>{"id", "version", "id"}));
}

TEST(TupleListTest, WalksRowsInOrder) {
    TupleList table;
    table.append()->append("n", "1");
    table.append()->append("n", "2");
    table.append()->append("n", "3");

    String seen;
    for (const Tuples* row : std::as_const(table)) seen += row->value("n");
    EXPECT_EQ(seen, "123");
    EXPECT_EQ(table.first()->value("n"), "1");
    EXPECT_EQ(table.last()->value("n"), "3");

    // Walking backwards works too (the rows form a doubly linked list).
    auto it = table.end();
    --it;
    EXPECT_EQ(it->value("n"), "3");
}

// ---------------------------------------------------------- SequenceItem

TEST(SequenceItemTest, Constructors) {
    // A default item holds no keys and has position 0.
    SequenceItem plain;
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(plain.position(), 0);

    // The two-argument constructor stores its arguments under "identifier" and "title". An empty
    // title is left out, so the next item holds one key.
    SequenceItem titled("vim", "Vi IMproved");
    EXPECT_EQ(titled.size(), 2u);
    EXPECT_EQ(titled.get("identifier"), "vim");
    EXPECT_EQ(titled.get("title"), "Vi IMproved");

    SequenceItem untitled("vim", "");
    EXPECT_EQ(untitled.size(), 1u);
    EXPECT_FALSE(untitled.contains("title"));

    StringMap map;
    map.set("a", "1");
    map.set("b", "2");
    // Built from a StringMap, the item holds all of the map's entries and compares equal to it.
    SequenceItem copy(map);
    EXPECT_EQ(static_cast<const StringMap&>(copy), map);
}

// caption takes the first non-empty value among tooltip, description and title, in that order, and
// is empty when none of them is set.
TEST(SequenceItemTest, CaptionPrefersTooltipThenDescriptionThenTitle) {
    struct Case {
        const char* tooltip;
        const char* description;
        const char* title;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, "T", "T"},
        {"TT", "D", "T", "TT"},
        {nullptr, "D", "T", "D"},
        {"", "D", "T", "D"},      // an empty tooltip does not count
        {"", "", "T", "T"},
        {"TT", nullptr, nullptr, "TT"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SequenceItem item;
        if (c.tooltip) item.set("tooltip", c.tooltip);
        if (c.description) item.set("description", c.description);
        if (c.title) item.set("title", c.title);
        // Through the base class: caption is virtual.
        const StringMap& asMap = item;
        EXPECT_EQ(asMap.caption(), c.expected)
            << "tooltip=" << (c.tooltip ? c.tooltip : "-") << " description=" << (c.description ? c.description : "-");
    }
    // A plain empty StringMap also gives an empty caption.
    EXPECT_EQ(StringMap().caption(), "");
}

// -------------------------------------------------------------- Sequence

TEST(SequenceTest, AppendNumbersItemsAndTakesOwnership) {
    // append numbers each item with its position from 0 and the sequence takes ownership; header
    // and last are null until something is added.
    Sequence seq;
    EXPECT_EQ(seq.header(), nullptr);
    EXPECT_EQ(seq.last(), nullptr);
    for (int i = 0; i < 3; ++i) seq.append(new SequenceItem(String(i, 10), ""));

    ASSERT_EQ(seq.size(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(seq.item(i), nullptr);
        EXPECT_EQ(seq.item(i)->position(), i);
        EXPECT_EQ(seq.item(i)->get("identifier"), String(i, 10));
    }
    EXPECT_EQ(seq.item(-1), nullptr);
    // Asking for index size(), one past the last item, gives null.
    EXPECT_EQ(seq.item(seq.size()), nullptr);
    // The const overload of item keeps the same bounds.
    EXPECT_EQ(std::as_const(seq).item(3), nullptr);
    EXPECT_EQ(seq.last(), seq.item(2));
}

TEST(SequenceTest, WalksItemsFirstToLast) {
    Sequence seq;
    seq.append(new SequenceItem("a", ""));
    seq.append(new SequenceItem("b", ""));
    seq.append(new SequenceItem("c", ""));

    String order;
    for (SequenceItem* item : seq) order += item->get("identifier");
    EXPECT_EQ(order, "abc");

    std::vector<int> positions;
    for (const SequenceItem* item : std::as_const(seq)) positions.push_back(item->position());
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2}));
}

// clear deletes the 2 items but leaves the header in place, and the next append is numbered from 0
// again.
TEST_F(OwnershipTest, ClearKeepsHeaderAndRestartsPositions) {
    Sequence seq;
    auto* header = new CountedItem("header", "");
    seq.setHeader(header);
    seq.append(new CountedItem("a", ""));
    seq.append(new CountedItem("b", ""));

    seq.clear();
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(seq.empty());
    EXPECT_EQ(seq.header(), header);

    SequenceItem* fresh = seq.append(new CountedItem("c", ""));
    EXPECT_EQ(fresh->position(), 0);
    EXPECT_EQ(seq.item(0), fresh);
}

TEST_F(OwnershipTest, DestructorDeletesItemsAndHeader) {
    {
        Sequence seq;
        seq.setHeader(new CountedItem("header", ""));
        seq.append(new CountedItem("a", ""));
        seq.append(new CountedItem("b", ""));
    }
    // The 2 items and the header are all deleted with the sequence, giving 3.
    EXPECT_EQ(destroyed, 3);
}

// Replacing the header deletes the old one at once. Passing the current header again changes
// nothing, so the live record is not deleted.
TEST_F(OwnershipTest, SetHeaderReplacesAndDeletesThePreviousOne) {
    Sequence seq;
    seq.setHeader(new CountedItem("one", ""));
    auto* second = new CountedItem("two", "");
    seq.setHeader(second);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(seq.header(), second);

    seq.setHeader(second);  // same record again: kept, not deleted
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(seq.header(), second);
}

// append and setHeader refuse a record already held in either role. Here setHeader(item) leaves no
// header, then h becomes the header and append(header) is refused. Each record therefore sits in
// one place and is deleted once: a and h make 2.
TEST_F(OwnershipTest, AnItemIsNeverHeldTwice) {
    {
        Sequence seq;
        auto* item = new CountedItem("a", "");
        seq.append(item);
        seq.append(item);       // already held as an item
        seq.setHeader(item);    // already held as an item
        auto* header = new CountedItem("h", "");
        seq.setHeader(header);
        seq.append(header);     // already held as the header
        EXPECT_EQ(seq.append(nullptr), nullptr);

        EXPECT_EQ(seq.size(), 1);
        EXPECT_EQ(seq.header(), header);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);  // each record deleted exactly once
}

}  // namespace
}  // namespace corvel
