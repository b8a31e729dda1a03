// A heap block of bytes with a read window, used for line and whole-file
// input. Two bytes past the valid data are always kept free for terminators.
#pragma once

#include "core/i-string.h"

namespace corvel {

class IO_Buffer {
public:
    // Allocates ((capacity + 16) / 2) * 2 bytes: 32 768 gives 32 784.
    explicit IO_Buffer(int capacity);
    ~IO_Buffer();
    IO_Buffer(const IO_Buffer&) = delete;
    IO_Buffer& operator=(const IO_Buffer&) = delete;

    // Empties the window and sets the first byte to 0.
    void reset();

    // Bytes that may still be written at end(): size - end - 2.
    int freeSpace() const { return _size - _end - 2; }

    // Moves the end of the valid data by n bytes. The end never passes the
    // block: a request beyond freeSpace() (or a negative one) is refused,
    // reported on standard error with "_end <= _size", and answers false.
    bool incrLength(int n);

    // Whether the text ends in a line-continuation backslash; when it does,
    // the backslash and what follows it are cut off.
    bool trimContinuation();

    // Reallocates the block for at least `capacity` bytes (same rounding as
    // the constructor), keeping the valid data. Never shrinks. False when
    // the request is not positive or the allocation fails.
    bool grow(int capacity);

    char* data() { return _data; }
    const char* data() const { return _data; }
    // Where the next bytes are written.
    char* writePtr() { return _data + _end; }

    int size() const { return _size; }
    int start() const { return _start; }
    int end() const { return _end; }
    int length() const { return _end - _start; }

    // The bytes from start() to end().
    String text() const;

    // The allocation for a capacity request.
    static int allocationFor(int capacity) { return ((capacity + 16) / 2) * 2; }

private:
    char* _data = nullptr;
    int _size = 0;
    int _end = 0;
    int _start = 0;
};

}  // namespace corvel
