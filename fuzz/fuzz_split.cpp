// StringList::split and String::field. The first bytes choose the separator,
// the field index and the modes; the rest is the text.
#include <cstddef>
#include <cstdint>

#include "core/i-regexpr.h"
#include "core/i-string.h"
#include "core/i-strlist.h"
#include "fuzz-support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first three bytes are the separator, the field index and the mode flags, so shorter
    // inputs carry no text and are skipped.
    if (size < 3) return 0;
    // The last pattern can match an empty string, so zero-length separators are exercised as well.
    static const Regexpr patterns[] = {Regexpr(", *"), Regexpr("[:;]+"), Regexpr("[[:space:]]+"), Regexpr("x*")};
    const char sep = static_cast<char>(data[0]);
    // Going through int8_t gives indices from -128 to 127, so negative field indices are tried
    // too.
    const int index = static_cast<int8_t>(data[1]);
    // Bits 0-1 pick the pattern, bit 2 picks SkipEmpty and bit 3 is handed to the byte field call.
    // For example flags 13 gives 13 % 4 = 1, the "[:;]+" pattern, SkipEmpty and bit 3 set.
    const uint8_t flags = data[2];
    const String text(std::string(reinterpret_cast<const char*>(data) + 3, size - 3));
    const Regexpr& pattern = patterns[flags % 4];
    const SkipMode mode = (flags & 4) ? SkipEmpty : KeepEmpty;

    StringList byByte;
    byByte.split(text, sep, mode);
    if (byByte.count() > StringList::maxPieces) fuzz::fail("byte split past its piece limit");
    std::size_t bytes = 0;
    for (const String& piece : byByte) bytes += piece.size();
    if (bytes > text.size()) fuzz::fail("byte split produced more bytes than the text");
    // The rejoin check only holds when empty pieces were kept and the split did not stop at its
    // piece limit, since dropped or unsplit pieces would not rejoin to the text.
    if (mode == KeepEmpty && byByte.count() < StringList::maxPieces && !text.empty()) {
        // Pieces joined by the separator give the text back, less one
        // trailing separator.
        String joined = byByte.join(String(sep, 1));
        String expected = text;
        if (expected.back() == sep) expected.pop_back();
        if (!byByte.front().empty() && joined != expected) fuzz::fail("byte split lost bytes");
    }

    StringList byPattern;
    byPattern.split(text, pattern, mode);
    if (byPattern.count() > StringList::maxPieces) fuzz::fail("pattern split past its piece limit");

    String byteField = text.field(sep, index, flags & 8);
    if (byteField.size() > text.size()) fuzz::fail("byte field longer than the text");
    String patternField = text.field(pattern, index);
    if (patternField.size() > text.size()) fuzz::fail("pattern field longer than the text");
    return 0;
}
