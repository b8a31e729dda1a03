/*
 * Tests IO_Buffer, the buffer that readers fill through writePtr and incrLength. A request is
 * allocated with 16 extra bytes, at least 16 in all, and freeSpace keeps two bytes back. Filling
 * past the block is refused, reset empties the buffer, grow only enlarges and keeps the data, and
 * trimContinuation removes a trailing backslash continuation. The fill helper writes text the way
 * a reader does.
 */
#include "core/i-io-buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace corvel {
namespace {

// Puts text into the buffer the way a reader does.
void fill(IO_Buffer& buffer, const std::string& text) {
    // reset first so writePtr is at the start of the data and the text begins there.
    buffer.reset();
    std::memcpy(buffer.writePtr(), text.data(), text.size());
    ASSERT_TRUE(buffer.incrLength(static_cast<int>(text.size())));
}

TEST(IoBufferTest, AllocationRoundsTheRequest) {
    struct Case {
        int request;
        int allocated;
    };
    // Allocation is max(request, 0) + 16: 32 768 gives 32 784, 3 gives 18, and 0, 1 and -5 all
    // give 16; free space starts two bytes below that.
    const std::vector<Case> cases = {{32768, 32784}, {65536, 65552}, {0, 16}, {1, 16}, {3, 18}, {-5, 16}};
    for (const auto& c : cases) {
        IO_Buffer buffer(c.request);
        EXPECT_EQ(buffer.size(), c.allocated) << c.request;
        EXPECT_EQ(buffer.start(), 0);
        EXPECT_EQ(buffer.end(), 0);
        EXPECT_EQ(buffer.data()[0], 0);
        EXPECT_EQ(buffer.freeSpace(), c.allocated - 2);
    }
}

TEST(IoBufferTest, IncrLengthNeverPassesTheBlock) {
    IO_Buffer buffer(32);
    int room = buffer.freeSpace();
    // A request of 32 gives 48 bytes, and two held back leave 46.
    ASSERT_EQ(room, 46);
    EXPECT_TRUE(buffer.incrLength(room - 1));
    EXPECT_EQ(buffer.freeSpace(), 1);

    testing::internal::CaptureStderr();
    // Two bytes with one free, and a negative count, are both refused with a check message on
    // stderr, and the end does not move.
    EXPECT_FALSE(buffer.incrLength(2));
    EXPECT_FALSE(buffer.incrLength(-1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("_end <= _size"), std::string::npos) << err;
    EXPECT_EQ(buffer.end(), room - 1);

    EXPECT_TRUE(buffer.incrLength(1));
    EXPECT_EQ(buffer.freeSpace(), 0);
    EXPECT_LE(buffer.end(), buffer.size() - 2);
}

TEST(IoBufferTest, ResetEmptiesTheWindow) {
    IO_Buffer buffer(64);
    fill(buffer, "hello");
    EXPECT_EQ(buffer.text(), "hello");
    buffer.reset();
    EXPECT_EQ(buffer.end(), 0);
    EXPECT_EQ(buffer.length(), 0);
    EXPECT_EQ(buffer.data()[0], 0);
    EXPECT_EQ(buffer.text(), "");
}

TEST(IoBufferTest, GrowKeepsTheDataAndNeverShrinks) {
    IO_Buffer buffer(16);
    // A request of 16 gives 32 bytes, so these 30 characters fill it exactly.
    fill(buffer, "abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_EQ(buffer.freeSpace(), 0);
    // grow(100) yields 116, the same as a new buffer of 100; a smaller request succeeds without
    // shrinking, while 0 and the largest int are refused.
    ASSERT_TRUE(buffer.grow(100));
    EXPECT_EQ(buffer.size(), 116);
    EXPECT_EQ(buffer.text(), "abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_TRUE(buffer.grow(10));
    EXPECT_EQ(buffer.size(), 116);
    EXPECT_FALSE(buffer.grow(0));
    EXPECT_FALSE(buffer.grow(2147483647));
}

TEST(IoBufferTest, TrimContinuation) {
    struct Case {
        const char* text;
        bool continued;
        const char* kept;
    };
    // A single trailing backslash is removed together with blanks, tabs, CR and LF after it, and
    // blanks before it stay. A doubled backslash keeps one and does not continue, and a lone
    // backslash, or one with only blanks before it, is removed without continuing.
    const std::vector<Case> cases = {
        {"a \\", true, "a "},
        {"a \\  \t\r\n", true, "a "},
        {"key=value\\", true, "key=value"},
        {"a\\\\", false, "a\\"},        // two backslashes: the first stays
        {"a\\ \\", false, "a\\ "},      // a second backslash after blanks
        {"\\", false, ""},              // only a backslash
        {"  \\  ", false, "  "},        // nothing but blanks before it
        {"abc", false, "abc"},
        {"abc  \t", false, "abc  \t"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        IO_Buffer buffer(64);
        fill(buffer, c.text);
        EXPECT_EQ(buffer.trimContinuation(), c.continued) << '"' << c.text << '"';
        EXPECT_EQ(buffer.text(), c.kept) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace corvel
