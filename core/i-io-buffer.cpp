/*
 * Manages one malloc'd byte block with a read window: valid data runs from _start to _end, and a
 * NUL kept after it lets the bytes also be read as a C string. Every allocation goes through
 * allocationFor.
 */
#include "core/i-io-buffer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvel {

IO_Buffer::IO_Buffer(int capacity) {
    if (capacity < 0) capacity = 0;
    // A request that is too large leaves the buffer with no block and size 0: freeSpace is then -2
    // and every write is refused.
    if (capacity > INT_MAX - 16) return;
    int bytes = allocationFor(capacity);
    _data = static_cast<char*>(std::malloc(static_cast<size_t>(bytes)));
    if (!_data) return;
    _size = bytes;
    _data[0] = 0;
}

IO_Buffer::~IO_Buffer() { std::free(_data); }

void IO_Buffer::reset() {
    _start = 0;
    _end = 0;
    if (_data) _data[0] = 0;
}

bool IO_Buffer::incrLength(int n) {
    if (n < 0 || n > freeSpace()) {
        std::fprintf(stderr, "IO_Buffer::incrLength: check failed: _end <= _size (end %d + %d, size %d)\n", _end, n,
                     _size);
        return false;
    }
    _end += n;
    _data[_end] = 0;
    return true;
}

bool IO_Buffer::trimContinuation() {
    bool marked = false;
    for (int i = _end - 1; i >= 0; --i) {
        char c = _data[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c != '\\') return marked;
        if (marked) return false;
        _end = i;
        _data[_end] = 0;
        marked = true;
    }
    return false;
}

bool IO_Buffer::grow(int capacity) {
    if (capacity <= 0 || capacity > INT_MAX - 16) return false;
    int bytes = allocationFor(capacity);
    if (bytes <= _size) return true;
    char* bigger = static_cast<char*>(std::realloc(_data, static_cast<size_t>(bytes)));
    if (!bigger) return false;
    if (!_data) bigger[0] = 0;
    _data = bigger;
    _size = bytes;
    return true;
}

String IO_Buffer::text() const {
    if (!_data || _end <= _start) return String();
    return String(std::string(_data + _start, static_cast<size_t>(_end - _start)));
}

}  // namespace corvel
