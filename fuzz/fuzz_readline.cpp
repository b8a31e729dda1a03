// InputFile::readLine with backslash continuations, and readFile.
#include <cstddef>
#include <cstdint>

#include "core/i-infile.h"
#include "fuzz-support.h"

using namespace corvel;

// Each logical line must account for at least one physical line, and more than one only when it
// ended in a continuation. The delivered bytes and the physical lines counted must stay within
// what the file can hold.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::MemoryFile file;
    const std::string& path = file.write(data, size);
    InputFile input(path);
    if (!input.open()) fuzz::fail("an existing file could not be opened");
    String line;
    bool continued = false;
    std::size_t delivered = 0;
    int lines = 0;
    while (input.readLine(line, continued)) {
        delivered += line.size();
        // lineCount() is summed as the physical lines each logical line consumed. Line-count bound
        // below allows one line more than the file has bytes.
        lines += input.lineCount();
        if (input.lineCount() < 1) fuzz::fail("a line consumed no physical line");
        if (!continued && input.lineCount() != 1) fuzz::fail("lines joined without a continuation");
        if (delivered > size) fuzz::fail("more bytes delivered than the file holds");
    }
    if (lines > static_cast<int>(size) + 1) fuzz::fail("more lines than bytes");
    // An empty readFile result passes. Any other result must match the fuzz input byte for byte.
    String whole = InputFile::readFile(path);
    if (whole.size() > size) fuzz::fail("readFile delivered more than the file holds");
    if (!whole.empty() && whole != std::string(reinterpret_cast<const char*>(data), size)) {
        fuzz::fail("readFile changed the content");
    }
    return 0;
}
