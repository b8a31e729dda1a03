/*
 * Tests the digest and stored-text helpers: hex digests of files and strings for each supported
 * code, Base64 decoding, and decoding of zlib-then-Base64 description texts under a size bound.
 * The local helpers build their inputs with nettle and zlib directly, apart from the code under
 * test. Multi-block files are cross-checked against the coreutils hash tools through a shell pipe.
 * Memory growth while a compression bomb is refused is measured through Linux /proc files.
 */
#include "core/i-digest.h"

#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "test-support.h"

namespace corvel {
namespace {

using test::TempDir;

// BASE64_ENCODE_RAW_LENGTH gives the exact padded length, so the string is filled completely with
// no line breaks: 3 bytes give 4 characters, and 4 bytes give 8.
std::string base64Encode(const std::string& bytes) {
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return out;
}

std::string compressed(const std::string& plain) {
    // compressBound is a worst case, so one compress2 call at level 9 is enough; compress2 then
    // overwrites length with the real size and the string is trimmed to it. EXPECT_EQ is used
    // because gtest ASSERT macros only work in void functions.
    uLongf length = compressBound(plain.size());
    std::string out(length, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(plain.data()),
                       plain.size(), 9);
    EXPECT_EQ(rc, Z_OK);
    out.resize(length);
    return out;
}

// The stored form of a description text: zlib, then Base64.
std::string encoded(const std::string& plain) {
    return base64Encode(compressed(plain));
}

// Deflates `total` zero bytes without ever holding them: a compression bomb.
std::string zeroBomb(std::size_t total) {
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::string out;
    unsigned char chunk[1 << 16];
    std::size_t fed = 0;
    int flush = Z_NO_FLUSH;
    do {
        // Each outer pass feeds at most 1 MiB. For 100 000 000 bytes that is 95 full passes and a
        // 96th of 385 280 bytes, and only that last pass is sent with Z_FINISH so the stream gets
        // its trailer.
        std::size_t step = std::min(zeros.size(), total - fed);
        fed += step;
        flush = fed == total ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = zeros.data();
        zs.avail_in = static_cast<uInt>(step);
        // A chunk filled to the last byte means more output may be pending, so draining repeats
        // until deflate leaves room unused.
        do {
            zs.next_out = chunk;
            zs.avail_out = sizeof chunk;
            deflate(&zs, flush);
            out.append(reinterpret_cast<char*>(chunk), sizeof chunk - zs.avail_out);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// Peak resident size of this process in KiB, from /proc/self/status.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line reads like "VmHWM:    1234 kB"; std::stol skips the blanks after the prefix and
        // stops before the unit. Without the field, or without the file, the answer is -1.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Lowers the recorded peak to the current resident size.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    // Callers check the memory bound only when this is true, so systems without clear_refs still
    // run the rest of the test.
    return clear.good();
}

// Runs a shell command and answers its standard output.
std::string commandOutput(const std::string& command) {
    std::string out;
    // A failed popen gives empty output, and the exit status from pclose is ignored, so a missing
    // tool shows up only as short output.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char block[256];
    while (std::fgets(block, sizeof block, pipe)) out += block;
    pclose(pipe);
    return out;
}

// ------------------------------------------------------------ fileDigest ----

struct KnownDigest {
    int code;
    const char* content;
    const char* hex;
};

TEST(FileDigest, KnownVectorsForEveryCode) {
    const std::vector<KnownDigest> cases = {
        {DigestMD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestSHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestSHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestSHA512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {DigestMD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestSHA512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " of '" + c.content + "'");
        std::string path = dir.write("f", c.content);
        String hex = fileDigest(path, c.code);
        EXPECT_EQ(hex, c.hex);
        EXPECT_EQ(hex.length(), digestHexLength(c.code));
        EXPECT_EQ(textDigest(c.content, c.code), c.hex);
    }
}

// A file several read blocks long, with a ragged tail, checked against the
// coreutils tools so that the reading loop is verified independently.
TEST(FileDigest, MultiBlockFileMatchesCoreutils) {
    TempDir dir;
    // Three full digestBlockSize blocks plus 4099 bytes, so the reading loop meets both full reads
    // and a short last one; seed 7 makes the content the same on every run.
    std::string content(3 * digestBlockSize + 4099, '\0');
    std::mt19937 random(7);
    for (char& c : content) c = static_cast<char>(random());
    std::string path = dir.write("big.bin", content);
    const std::vector<std::pair<int, const char*>> tools = {
        {DigestMD5, "md5sum"}, {DigestSHA1, "sha1sum"}, {DigestSHA256, "sha256sum"}, {DigestSHA512, "sha512sum"}};
    for (const auto& [code, tool] : tools) {
        SCOPED_TRACE(tool);
        // The tools print the hex digest first and then the path, so the first digestHexLength
        // characters are taken; a missing tool gives short output and the ASSERT stops that case.
        std::string expected = commandOutput(std::string(tool) + " " + path).substr(0, digestHexLength(code));
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(digestHexLength(code)));
        EXPECT_EQ(fileDigest(path, code), expected);
        EXPECT_EQ(textDigest(content, code), expected);
    }
}

TEST(FileDigest, UnknownCodesGiveNothingAndSayNothing) {
    TempDir dir;
    std::string path = dir.write("f", "abc");
    for (int code : {-1, 2, 3, 5, 7, 100}) {
        SCOPED_TRACE(code);
        // Capturing standard error checks that an unknown code is refused silently, unlike the
        // unreadable paths below.
        testing::internal::CaptureStderr();
        EXPECT_EQ(fileDigest(path, code), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(digestHexLength(code), 0);
        EXPECT_EQ(textDigest("abc", code), "");
    }
}

TEST(FileDigest, UnreadablePathsGiveOneHashErrorLine) {
    TempDir dir;
    // Each failure prints one line of "hash error: " followed by the system's error text, and
    // still answers an empty digest.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("missing"), "hash error: No such file or directory\n"},
        {dir.path(), "hash error: Is a directory\n"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fileDigest(path, DigestSHA256), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
    }
}

// ---------------------------------------------------------- base64Decode ----

TEST(Base64Decode, DecodesWhatNettleAccepts) {
    // The NUL case passes an explicit length of 5, so the expected string keeps its zero bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"YWJj", "abc"},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YW\nJj\n", "abc"},               // line-wrapped input
        {"AGEAYgA=", std::string("\0a\0b\0", 5)},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(base64Decode(in), out);
    }
}

TEST(Base64Decode, RejectsInvalidInput) {
    // Empty input also fails, so an empty result cannot tell empty input from bad input; unpadded
    // input such as "YWJ" and data after padding are refused too.
    for (const char* in : {"", "Y@Jj", "YWJ", "YQ", "YQ==YQ==", "=YQ==", "\xff\xfe"}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(base64Decode(in), "");
    }
}

// Inputs far beyond 87 380 characters decode completely; the output area is
// sized from the input rather than fixed.
TEST(Base64Decode, LongInputRoundTrips) {
    // 300 000 bytes encode to 400 000 characters, well past 87 380.
    std::string bytes(300000, '\0');
    std::mt19937 random(11);
    for (char& c : bytes) c = static_cast<char>(random());
    std::string text = base64Encode(bytes);
    ASSERT_GT(text.size(), 87380u);
    EXPECT_EQ(base64Decode(text), bytes);
}

// ------------------------------------------------------------ decodeText ----

TEST(DecodeText, RoundTripsStoredTexts) {
    const std::vector<std::string> texts = {
        "A small description.",
        "",
        std::string("with\0nul\nand lines\n", 19),
        std::string(1 << 20, 'x'),  // compresses far beyond the first guess
    };
    for (const auto& plain : texts) {
        SCOPED_TRACE(plain.size());
        // Starting each output at "stale" shows that a successful decode replaces it rather than
        // appending to it.
        String out = "stale";
        ASSERT_TRUE(decodeText(encoded(plain), out));
        EXPECT_EQ(out, plain);
    }
}

TEST(DecodeText, FailsOnEitherBrokenLayer) {
    // The corrupted case keeps only the two-byte zlib header; the truncated case loses six bytes,
    // more than the four-byte Adler-32 trailer. Every failure must also clear the output.
    std::string good = compressed("a description that is long enough to matter");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not base64", "!!!not base64!!!"},
        {"base64 of plain text", base64Encode("plain, not compressed")},
        {"truncated stream", base64Encode(good.substr(0, good.size() - 6))},
        {"corrupted stream", base64Encode(good.substr(0, 2) + std::string(good.size() - 2, 'Z'))},
    };
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        String out = "stale";
        EXPECT_FALSE(decodeText(stored, out));
        EXPECT_EQ(out, "");
    }
}

TEST(DecodeText, AcceptsUpToTheBoundAndRefusesOneByteMore) {
    String out;
    // The bound is inclusive: exactly maxDecodedTextSize bytes decode, and one byte more fails and
    // clears the result of the previous call.
    EXPECT_TRUE(decodeText(encoded(std::string(maxDecodedTextSize, 'q')), out));
    EXPECT_EQ(out.size(), maxDecodedTextSize);
    EXPECT_FALSE(decodeText(encoded(std::string(maxDecodedTextSize + 1, 'q')), out));
    EXPECT_EQ(out, "");
}

// 100 MB of zeros packed into about 100 KB: refused without the process ever
// holding much more than the bound.
TEST(DecodeText, RefusesACompressionBomb) {
    const std::size_t total = 100u * 1000 * 1000;
    std::string bomb = base64Encode(zeroBomb(total));
    ASSERT_LT(bomb.size(), 200u * 1024);
    // The peak is reset first, so VmHWM afterwards reflects only the decode; if the reset or the
    // reading fails, only the refusal is checked.
    bool measured = resetPeakResident();
    long before = peakResidentKiB();
    String out;
    EXPECT_FALSE(decodeText(bomb, out));
    EXPECT_EQ(out, "");
    if (measured && before > 0) {
        long grownKiB = peakResidentKiB() - before;
        // Growth is compared in KiB against four times the bound: a bound of 1 MiB would allow
        // less than 4 096 KiB.
        EXPECT_LT(grownKiB, 4 * static_cast<long>(maxDecodedTextSize / 1024));
    }
}

TEST(DescriptionText, IdentityIsShownAsStoredOtherwiseDecoded) {
    std::string stored = encoded("Decoded words");
    // Only "identity" returns the stored text untouched. Other names, even an empty one, are
    // decoded, and text that does not decode comes back as stored.
    EXPECT_EQ(descriptionText("identity", stored), stored);
    EXPECT_EQ(descriptionText("deflate", stored), "Decoded words");
    EXPECT_EQ(descriptionText("", stored), "Decoded words");
    EXPECT_EQ(descriptionText("deflate", "not encoded at all"), "not encoded at all");
}

}  // namespace
}  // namespace corvel
