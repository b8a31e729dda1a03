// The key-value text reader (settings files, translation maps).
#include <cstddef>
#include <cstdint>

#include "core/i-strmap.h"
#include "fuzz-support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::MemoryFile file;
    const std::string& path = file.write(data, size);
    StringMap map;
    if (!map.read(path)) fuzz::fail("an existing file could not be read");
    // Reading the same file again changes nothing.
    StringMap twice = map;
    twice.read(path);
    if (twice != map) fuzz::fail("a second read changed the map");
    for (const auto& [key, value] : map) {
        if (key.empty()) fuzz::fail("an empty key was stored");
    }
    return 0;
}
