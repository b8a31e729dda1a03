// Helpers shared by the fuzz targets.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvel::fuzz {

// An in-memory file with a path that fopen accepts, rewritten for each input
// so that the readers run on real file streams without touching the disk.
class MemoryFile {
public:
    MemoryFile() {
        _fd = memfd_create("tolvan-fuzz", MFD_CLOEXEC);
        if (_fd < 0) std::abort();
        _path = "/proc/self/fd/" + std::to_string(_fd);
    }
    ~MemoryFile() { close(_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the content; answers the path to open.
    const std::string& write(const uint8_t* data, size_t size) {
        if (ftruncate(_fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            ssize_t n = pwrite(_fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        return _path;
    }

private:
    int _fd = -1;
    std::string _path;
};

// The listing modes print on standard output; keep the fuzzer's console for
// its own reports.
inline void silenceStdout() {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

// A property failed: crash so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

}  // namespace corvel::fuzz
