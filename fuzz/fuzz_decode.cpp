// Base64 and stored description texts: arbitrary input must be refused or
// decoded without harm, and any text must survive the storage encoding.
#include <nettle/base64.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/i-digest.h"
#include "fuzz-support.h"

using namespace corvel;

namespace {

std::string storedForm(const std::string& plain) {
    uLongf length = compressBound(plain.size());
    std::string packed(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(plain.data()),
                  plain.size(), 6) != Z_OK) {
        fuzz::fail("compress2");
    }
    packed.resize(length);
    std::string text(BASE64_ENCODE_RAW_LENGTH(packed.size()), '\0');
    base64_encode_raw(text.data(), packed.size(), reinterpret_cast<const uint8_t*>(packed.data()));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const String input(std::string(reinterpret_cast<const char*>(data), size));

    String decoded = base64Decode(input);
    if (decoded.size() > size) fuzz::fail("Base64 decoded to more bytes than its text");
    String plain;
    bool ok = decodeText(input, plain);
    if (!ok && !plain.empty()) fuzz::fail("a failed decode left output");
    if (plain.size() > maxDecodedTextSize) fuzz::fail("decoded text above the bound");
    String shown = descriptionText("deflate", input);
    if (ok ? shown != plain : shown != input) fuzz::fail("descriptionText disagrees with decodeText");

    // Round trip: the input taken as a plain text.
    String back;
    if (!decodeText(storedForm(input), back) || back != input) fuzz::fail("stored form did not round-trip");
    return 0;
}
