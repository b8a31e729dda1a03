// The option table, the fixed texts of -h and -V, and the two QR renderings.
#include "app/options.h"

#include <fcntl.h>
#include <getopt.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/qrcode-data.h"
#include "app/tolvan.h"
#include "test-support.h"

namespace corvel::getopt {
namespace {

using corvel::test::TempDir;
using corvel::test::readAll;

// ---------------------------------------------------------------------------
// Helpers

// Redirects file descriptor 1 to a temporary file while alive; `finish`
// restores it and answers what was written.
class StdoutCapture {
public:
    // Both the C++ and the C streams are flushed first, so text buffered earlier goes to the real
    // stdout and not into the capture. The old descriptor is saved with dup for restore.
    explicit StdoutCapture(const char* target = nullptr) {
        std::cout.flush();
        std::fflush(stdout);
        _path = target ? target : _dir.file("stdout");
        _saved = dup(STDOUT_FILENO);
        // O_TRUNC empties a reused target, so finish reads only what this capture wrote.
        int fd = open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    // Restores stdout even when finish or stop was never called, e.g. after a failed ASSERT.
    ~StdoutCapture() { restore(); }

    // Restores first, which flushes the buffered output into the file before it is read.
    std::string finish() {
        restore();
        return readAll(_path);
    }

    // Restores standard output without reading the target (for devices).
    void stop() { restore(); }

private:
    void restore() {
        // A saved descriptor of -1 marks an already finished capture, so a second restore from the
        // destructor does nothing.
        if (_saved < 0) return;
        std::cout.flush();
        std::fflush(stdout);
        // Discards bytes a flush could not write, e.g. to /dev/full, so they do not reach the real
        // stdout after the dup2 below.
        __fpurge(stdout);  // whatever a failed flush left behind
        // Clears the error flag a failed write left on stdout, so later output through it is not
        // affected.
        clearerr(stdout);
        dup2(_saved, STDOUT_FILENO);
        close(_saved);
        _saved = -1;
    }

    // Declared before _path, so the folder exists when the constructor builds the default target
    // inside it.
    TempDir _dir;
    std::string _path;
    int _saved = -1;
};

// Runs zbarimg on an image file, without a shell, and answers what it
// decoded. A missing zbarimg yields a failure, never a skip.
std::string decodeWithZbar(const std::string& image) {
    // One pipe carries the child's stdout back to this process.
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    pid_t pid = fork();
    // In the child, stdout goes to the pipe and stderr to /dev/null; both pipe ends are closed
    // after the dup2 so only descriptor 1 refers to the write end.
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execlp("zbarimg", "zbarimg", "--quiet", "--raw", image.c_str(), static_cast<char*>(nullptr));
        // Exit status 127 after a failed exec is what the check below reports as zbarimg not being
        // installed.
        _exit(127);
    }
    // The parent closes its write end, or read would never see end of file once the child exits.
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t got;
    while ((got = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    // Waits for the child so its exit status can be checked and no zombie is left.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 127) << "zbarimg is not installed (package zbar-tools)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "zbarimg found no code in " << image;
    return text;
}

// A matrix of modules, true for light.
using Modules = std::vector<std::vector<bool>>;

// Splits UTF-8 text into code points; an invalid sequence yields 0xFFFD.
std::vector<char32_t> codePoints(const std::string& text) {
    // Only single-byte and three-byte sequences are decoded; any other byte, including a lone
    // continuation byte, yields U+FFFD and advances by one byte.
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            out.push_back(((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu));
            i += 3;
        } else {
            out.push_back(0xFFFD);
            ++i;
        }
    }
    return out;
}

// Turns the drawing into modules. Each text line holds two rows; the blocks
// are drawn for a dark terminal, so a drawn half is a light module.
Modules drawingModules(const std::string& drawing) {
    // Each newline closes one text line and appends its upper and lower row, in that order.
    Modules rows;
    std::vector<bool> top, bottom;
    for (char32_t c : codePoints(drawing)) {
        if (c == U'\n') {
            rows.push_back(top);
            rows.push_back(bottom);
            top.clear();
            bottom.clear();
            continue;
        }
        // A full block lights both halves, an upper half block only the top, a lower half block
        // only the bottom; a space leaves both dark.
        const bool upper = c == U'\u2588' || c == U'\u2580';
        const bool lower = c == U'\u2588' || c == U'\u2584';
        // Any other character is reported but still counted as dark in both rows, so the row
        // widths stay aligned.
        EXPECT_TRUE(c == U' ' || upper || lower) << "unexpected character U+" << std::hex << unsigned(c);
        top.push_back(upper);
        bottom.push_back(lower);
    }
    // A non-empty top after the loop means characters followed the last newline and were never
    // appended as rows.
    EXPECT_TRUE(top.empty()) << "the drawing does not end with a newline";
    return rows;
}

// Writes modules as a binary PGM, `scale` pixels per module, inside an extra
// light border of `border` modules.
void writePgm(const std::string& path, const Modules& modules, int scale, int border) {
    // The width comes from the first row; all rows are assumed to be as wide.
    const int height = static_cast<int>(modules.size());
    const int width = height ? static_cast<int>(modules[0].size()) : 0;
    // Pixel size includes the border on both sides: 37 modules with scale 8 and border 4 give (37
    // + 8) * 8 = 360 pixels.
    const int pw = (width + 2 * border) * scale, ph = (height + 2 * border) * scale;
    std::string image = "P5\n" + std::to_string(pw) + " " + std::to_string(ph) + "\n255\n";
    for (int y = 0; y < ph; ++y) {
        for (int x = 0; x < pw; ++x) {
            // Integer division maps a pixel back to its module; negative or too large indices fall
            // in the border, which stays light.
            const int r = y / scale - border, c = x / scale - border;
            bool light = true;
            if (r >= 0 && r < height && c >= 0 && c < width) light = modules[r][c];
            // In the binary PGM with maxval 255, each pixel is one byte: 255 for light, 0 for
            // dark.
            image.push_back(light ? '\xff' : '\0');
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
}

// Reads four bytes most significant first, the order PNG uses for lengths, sizes and CRCs.
uint32_t bigEndian(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A 1-bit palette PNG read back into light/dark pixels.
struct PngImage {
    uint32_t width = 0, height = 0;
    // Indexed by row first: light[y][x].
    std::vector<std::vector<bool>> light;
};

// Checks the structure of a PNG (signature, chunk CRCs, IHDR first, IEND
// last) and decodes a non-interlaced 1-bit palette image.
bool readPng(const std::string& data, PngImage& image) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Data shorter than the 8-byte PNG signature, or with a different start, is rejected.
    if (data.size() < 8 || std::memcmp(data.data(), signature, 8) != 0) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::string palette, idat;
    unsigned char depth = 0, colourType = 0, interlace = 0;
    bool ended = false;
    size_t pos = 8;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes
    // besides the data. Reading stops at IEND.
    while (pos + 12 <= data.size() && !ended) {
        const uint32_t length = bigEndian(bytes + pos);
        if (pos + 12 + length > data.size()) return false;
        const std::string type(data, pos + 4, 4);
        // The CRC covers the type and the data, so it starts at the type and spans length + 4
        // bytes.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, bytes + pos + 4, length + 4));
        if (crc != bigEndian(bytes + pos + 8 + length)) return false;
        const unsigned char* body = bytes + pos + 8;
        // The first chunk, which starts right after the signature, must be IHDR.
        if (pos == 8 && type != "IHDR") return false;
        if (type == "IHDR") {
            image.width = bigEndian(body);
            image.height = bigEndian(body + 4);
            depth = body[8];
            colourType = body[9];
            // Byte 12 of IHDR is the interlace method; compression and filter method in bytes 10
            // and 11 are not checked.
            interlace = body[12];
        } else if (type == "PLTE") {
            // PLTE holds RGB triples, three bytes per palette entry.
            palette.assign(reinterpret_cast<const char*>(body), length);
        } else if (type == "IDAT") {
            // IDAT data is concatenated because one zlib stream may be split over several chunks.
            idat.append(reinterpret_cast<const char*>(body), length);
        } else if (type == "IEND") {
            ended = true;
        }
        pos += 12 + length;
    }
    // Besides an IEND chunk, the data must end exactly with it.
    if (!ended || pos != data.size()) return false;
    // Only depth 1, colour type 3 (palette) and no interlace are decoded, and the palette needs at
    // least two entries, i.e. 6 bytes.
    if (depth != 1 || colourType != 3 || interlace != 0 || palette.size() < 6) return false;

    // 1-bit rows pack eight pixels per byte: a 111-pixel row needs (111 + 7) / 8 = 14 bytes, plus
    // one filter byte, so 111 rows inflate to exactly 1665 bytes.
    const size_t stride = (image.width + 7) / 8;
    std::vector<unsigned char> raw(image.height * (stride + 1));
    uLongf rawLength = raw.size();
    // The inflated size must match exactly; a shorter or longer stream is rejected.
    if (uncompress(raw.data(), &rawLength, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
        rawLength != raw.size())
        return false;

    // The previous row starts as zeros, as PNG defines the row above the first.
    std::vector<unsigned char> previous(stride, 0), row(stride);
    for (uint32_t y = 0; y < image.height; ++y) {
        const unsigned char* line = raw.data() + y * (stride + 1);
        const unsigned char filter = line[0];
        for (size_t i = 0; i < stride; ++i) {
            // At 1 bit per pixel, filters work on whole bytes: a is the byte to the left, b the
            // one above and c the one above-left, each 0 outside the image.
            const int a = i ? row[i - 1] : 0, b = previous[i], c = i ? previous[i - 1] : 0;
            int predicted = 0;
            switch (filter) {
                case 0: predicted = 0; break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    // Paeth picks the neighbour closest to a + b - c, preferring a, then b, then c
                    // on ties.
                    predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default: return false;
            }
            // The unsigned char cast wraps the sum modulo 256, as the filters require.
            row[i] = static_cast<unsigned char>(line[1 + i] + predicted);
        }
        std::vector<bool> pixels;
        for (uint32_t x = 0; x < image.width; ++x) {
            // The leftmost pixel sits in the most significant bit of its byte.
            const size_t index = (row[x / 8] >> (7 - x % 8)) & 1;
            if (3 * index + 2 >= palette.size()) return false;
            // A pixel counts as light when the red component of its palette entry is above 127.
            pixels.push_back(static_cast<unsigned char>(palette[3 * index]) > 127);
        }
        image.light.push_back(pixels);
        previous = row;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The option table

TEST(OptionTable, ShortOptionStringHasVWithoutValue) {
    // A letter followed by ":" takes a required value and by "::" an optional one; V stands
    // without a colon, so -V takes no value.
    EXPECT_STREQ(shortOptions, "#abdehkmnqrsuvwxyzABCDEFIJMNPRSUZQ:f::i:l:L:O:T:VW:X:t::");
}

TEST(OptionTable, LongOptionsInOrderWithArgumentsAndLetters) {
    struct Row {
        const char* name;
        int hasArg;
        int val;
    };
    // Rows are compared by index, so their order must match the table exactly, synonyms included.
    const std::vector<Row> expected = {
        {"delay", no_argument, 'k'},         {"build", no_argument, 'B'},
        {"ebuild", no_argument, 'b'},        {"search", no_argument, 'S'},
        {"source", required_argument, 'O'},  {"origin", required_argument, 'O'},
        {"yes", no_argument, 'y'},           {"no-random", no_argument, 'n'},
        {"version", no_argument, 'V'},       {"no-colors", no_argument, 'z'},
        {"no-finalize", no_argument, 'Z'},   {"force", optional_argument, 'f'},
        {"quiet", no_argument, 'q'},         {"verbose", no_argument, 'v'},
        {"help", no_argument, 'h'},          {"exclude", required_argument, 'X'},
        {"ignore", required_argument, 'X'},  {"install", no_argument, 'I'},
        {"remove", no_argument, 'R'},        {"purge", no_argument, 'P'},
        {"update", no_argument, 'U'},        {"clean", no_argument, 'C'},
        {"restore", no_argument, 'J'},       {"fetch", no_argument, 'F'},
        {"download", no_argument, 'F'},      {"query", required_argument, 'Q'},
        {"news", no_argument, 'N'},          {"advisory", no_argument, 'A'},
        {"upgrade", no_argument, 'u'},       {"websync", no_argument, 'w'},
        {"clone", required_argument, 'W'},   {"target", required_argument, 'T'},
        {"root", required_argument, 'T'},    {"rootdir", required_argument, 'T'},
        {"location", required_argument, 'L'}, {"info", required_argument, 'i'},
        {"list", required_argument, 'l'},    {"meta", no_argument, 'm'},
        {"metadata", no_argument, 'm'},      {"depends", no_argument, 'd'},
        {"required", no_argument, 'r'},      {"activity", no_argument, 'a'},
        {"manifest", no_argument, 'M'},      {"descr", no_argument, 'D'},
        {"description", no_argument, 'D'},   {"summary", no_argument, 's'},
        {"show", no_argument, 's'},          {"name", no_argument, 'e'},
        {"entry", no_argument, 'E'},         {"path", no_argument, 'E'},
        {"exact", no_argument, 'x'},         {"qrcode", no_argument, '#'},
        {"trace", optional_argument, 't'},
    };
    // Checks that the expectations and the table both hold 53 rows before indexing.
    ASSERT_EQ(expected.size(), 53u);
    ASSERT_EQ(longOptionCount, 53);

    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + " " + expected[i].name);
        ASSERT_NE(longOptions[i].name, nullptr);
        EXPECT_STREQ(longOptions[i].name, expected[i].name);
        EXPECT_EQ(longOptions[i].has_arg, expected[i].hasArg);
        EXPECT_EQ(longOptions[i].val, expected[i].val);
        // A null flag makes getopt_long return val, so each spelling reaches the dispatcher as its
        // letter.
        EXPECT_EQ(longOptions[i].flag, nullptr);
    }
    // getopt_long stops at the entry with a null name, so the table must end with an all-zero row.
    const option& end = longOptions[expected.size()];
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.has_arg, 0);
    EXPECT_EQ(end.flag, nullptr);
    EXPECT_EQ(end.val, 0);
}

// A long option and its letter must take the same kind of value, or the
// dispatcher would see different values for the two spellings.
TEST(OptionTable, LongOptionsAgreeWithTheirLetters) {
    const std::string letters = shortOptions;
    for (const option* o = longOptions; o->name; ++o) {
        SCOPED_TRACE(o->name);
        // The first occurrence of the letter is used; '#' is found at index 0.
        const size_t at = letters.find(static_cast<char>(o->val));
        ASSERT_NE(at, std::string::npos);
        int kind = no_argument;
        // "::" is tested before ":", because an optional value would also match the single colon.
        if (letters.compare(at + 1, 2, "::") == 0) kind = optional_argument;
        else if (letters.compare(at + 1, 1, ":") == 0) kind = required_argument;
        EXPECT_EQ(kind, o->has_arg);
    }
}

// ---------------------------------------------------------------------------
// Parsing with getopt_long

struct Parsed {
    // Each entry is the letter getopt_long returned, followed by "=value" when it set optarg;
    // errors show as "?".
    std::vector<std::string> options;  // "I", "f=cmd", "?"
    std::vector<std::string> operands;
};

// The arguments are taken by value so their buffers can serve as writable argv strings, which
// getopt_long may reorder.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tolvan");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    Parsed parsed;
    // With glibc, optind 0 reinitialises the parser fully, so state left by the previous case does
    // not leak into the next.
    optind = 0;  // a full reset of glibc's parser state
    // Keeps getopt_long from printing its error messages to stderr; errors still return '?'.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv.data(), shortOptions, longOptions, nullptr)) != -1) {
        std::string entry(1, static_cast<char>(c));
        if (optarg) entry += std::string("=") + optarg;
        parsed.options.push_back(entry);
    }
    // getopt_long moves operands after the options, so everything from optind on is an operand:
    // {"pkg1", "-I", "pkg2", "-y"} leaves pkg1 and pkg2.
    for (int i = optind; i < argc; ++i) parsed.operands.push_back(argv[i]);
    return parsed;
}

TEST(OptionParsing, EdgeCases) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> options;
        std::vector<std::string> operands;
    };
    // "--in" matches install, info and ignore with different letters and is ambiguous, while
    // "--ro" matches root and rootdir, which share letter and argument kind, and is accepted as T.
    const std::vector<Case> cases = {
        // Unambiguous prefixes, ambiguous ones, and prefixes of synonyms.
        {{"--inst", "foo"}, {"I"}, {"foo"}},
        {{"--in", "foo"}, {"?"}, {"foo"}},
        {{"--ver"}, {"?"}, {}},
        {{"--vers"}, {"V"}, {}},
        {{"--ro", "/mnt"}, {"T=/mnt"}, {}},
        {{"--sea", "vim"}, {"S"}, {"vim"}},
        {{"--bogus"}, {"?"}, {}},
        // Optional values must be attached.
        {{"-f", "cmd", "-I", "foo"}, {"f", "I"}, {"cmd", "foo"}},
        {{"-fcmd", "-I", "foo"}, {"f=cmd", "I"}, {"foo"}},
        {{"--force=cmd"}, {"f=cmd"}, {}},
        {{"--force", "cmd"}, {"f"}, {"cmd"}},
        {{"-fff"}, {"f=ff"}, {}},
        {{"-f", "-f", "-f"}, {"f", "f", "f"}, {}},
        {{"-tall"}, {"t=all"}, {}},
        {{"-t", "all"}, {"t"}, {"all"}},
        {{"--trace=gnupg"}, {"t=gnupg"}, {}},
        // -V takes no value.
        {{"-V"}, {"V"}, {}},
        {{"-Vv"}, {"V", "v"}, {}},
        {{"--version", "x"}, {"V"}, {"x"}},
        // Required values: separate or attached; missing is an error.
        {{"-Q"}, {"?"}, {}},
        {{"-Q", "news"}, {"Q=news"}, {}},
        {{"-Qnews"}, {"Q=news"}, {}},
        {{"--query"}, {"?"}, {}},
        {{"-i", "meta", "pkg"}, {"i=meta"}, {"pkg"}},
        {{"--list=all"}, {"l=all"}, {}},
        {{"-X"}, {"?"}, {}},
        {{"-L"}, {"?"}, {}},
        {{"--clone", "/srv/rec"}, {"W=/srv/rec"}, {}},
        // Options and operands mixed; letters grouped.
        {{"pkg1", "-I", "pkg2", "-y"}, {"I", "y"}, {"pkg1", "pkg2"}},
        {{"-MM", "pkg"}, {"M", "M"}, {"pkg"}},
        {{"-#", "png"}, {"#"}, {"png"}},
        {{"--qrcode"}, {"#"}, {}},
        {{"-I", "--", "-R"}, {"I"}, {"-R"}},
        {{"-G"}, {"?"}, {}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.options, c.options);
        EXPECT_EQ(parsed.operands, c.operands);
    }
}

// ---------------------------------------------------------------------------
// Help and version texts

std::vector<std::string> lines(const std::string& text) {
    // Splits on newlines; a final newline adds no empty element, and trailing text without one
    // becomes the last element.
    std::vector<std::string> out;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

TEST(FixedTexts, VersionBannerIsOneLine) {
    TempDir dir;
    FILE* f = std::fopen(dir.file("banner").c_str(), "w");
    ASSERT_NE(f, nullptr);
    printVersion(f);
    std::fclose(f);
    const std::string banner = readAll(dir.file("banner"));
    // The banner must start with the name and version, then hold the maker notice and one newline.
    EXPECT_EQ(banner.rfind("tolvan v2.3.0 ", 0), 0u) << banner;
    EXPECT_EQ(banner, std::string("tolvan v2.3.0 ") + makerNotice + "\n");
    EXPECT_GT(std::strlen(makerNotice), 0u);
    EXPECT_EQ(std::string(makerNotice).find('\n'), std::string::npos);
}

TEST(FixedTexts, HelpText) {
    StdoutCapture capture;
    printHelp();
    const std::string help = capture.finish();

    // The help must end with the help option line, a blank line and the man page pointer.
    EXPECT_TRUE(help.ends_with("-h --help      Show help information.\n\nSee man page for complete information.\n"))
        << help;
    const auto all = lines(help);
    // 29 lines: a blank, the banner, a blank, the usage line, 23 option lines at 4 to 26, a blank
    // at 27 and the man page line at 28.
    ASSERT_EQ(all.size(), 29u) << help;
    EXPECT_EQ(all[0], "");
    EXPECT_EQ(all[1], std::string("tolvan v2.3.0 ") + makerNotice);
    EXPECT_EQ(all[2], "");
    EXPECT_EQ(all[3], "Usage: tolvan [ options ] [ package(s) ]");
    EXPECT_EQ(all[4], "-I --install   Install package(s)");
    EXPECT_EQ(all[25], "-V --version   Show version information.");
    EXPECT_EQ(all[27], "");
    // Every option line names a letter and its long option that the table knows.
    for (int i = 4; i <= 26; ++i) {
        SCOPED_TRACE(all[i]);
        ASSERT_GE(all[i].size(), 15u);
        EXPECT_EQ(all[i][0], '-');
        const char letter = all[i][1];
        const std::string name = all[i].substr(5, all[i].find(' ', 5) - 5);
        EXPECT_NE(std::string(shortOptions).find(letter), std::string::npos);
        bool known = false;
        for (const option* o = longOptions; o->name; ++o) known = known || (name == o->name && o->val == letter);
        EXPECT_TRUE(known) << name;
        // Descriptions start at column 15: "-I --install" is 12 characters, padded by three
        // spaces.
        EXPECT_EQ(all[i][14], ' ') << "description column";
        EXPECT_NE(all[i][15], ' ') << "description column";
    }
}

// ---------------------------------------------------------------------------
// QR code output

class QrCodeOutput : public ::testing::Test {
protected:
    // Captures only stdout around printQrCode; the return code is passed back unchanged.
    int run(const String& kind, std::string& output) {
        StdoutCapture capture;
        const int rc = printQrCode(app, kind);
        output = capture.finish();
        return rc;
    }

    Tolvan app;
    TempDir dir;
};

TEST_F(QrCodeOutput, PngIsAValidImageOfTheProjectAddress) {
    std::string png;
    ASSERT_EQ(run("png", png), 0);
    // The PNG output must be exactly the embedded bytes, no more and no less.
    ASSERT_EQ(png.size(), qrCodePngSize);
    EXPECT_EQ(png.size(), 405u);
    EXPECT_EQ(std::memcmp(png.data(), qrCodePng, qrCodePngSize), 0);

    PngImage image;
    ASSERT_TRUE(readPng(png, image)) << "not a well-formed 1-bit palette PNG";
    EXPECT_EQ(image.width, 111u);
    // 111 pixels per side, which the module comparison below divides into 37 modules of 3 pixels.
    EXPECT_EQ(image.height, 111u);

    const std::string path = dir.write("code.png", png);
    EXPECT_EQ(decodeWithZbar(path), std::string(projectUrl) + "\n");
}

TEST_F(QrCodeOutput, TextDrawingEncodesTheProjectAddress) {
    // The empty kind is expected to give the same text drawing as "utf8".
    for (const char* kind : {"utf8", ""}) {
        SCOPED_TRACE(std::string("kind '") + kind + "'");
        std::string text;
        ASSERT_EQ(run(kind, text), 0);
        const std::string header = std::string("QR-Code: ") + projectUrl + "\n\n";
        ASSERT_EQ(text.rfind(header, 0), 0u) << text;
        const std::string drawing = text.substr(header.size());
        EXPECT_EQ(drawing, qrCodeText);

        // 722 code points are 19 lines of 37 characters plus a newline; each three-byte block
        // character adds two bytes over that count.
        EXPECT_EQ(drawing.size(), 1900u);
        EXPECT_EQ(codePoints(drawing).size(), 722u);
        const Modules modules = drawingModules(drawing);
        // 19 text lines give 38 rows, one more than the 37 modules of the code.
        ASSERT_EQ(modules.size(), 38u);  // 19 lines of two rows
        for (const auto& row : modules) ASSERT_EQ(row.size(), 37u);

        const std::string pgm = dir.file("drawing.pgm");
        // Eight pixels per module and a light border of four modules around the code, for zbarimg
        // to read.
        writePgm(pgm, modules, 8, 4);
        EXPECT_EQ(decodeWithZbar(pgm), std::string(projectUrl) + "\n");
    }
}

// Decoding both to the same address is not enough: the two renderings must
// show the same modules.
TEST_F(QrCodeOutput, PngAndDrawingShowTheSameModules) {
    PngImage image;
    ASSERT_TRUE(readPng(std::string(reinterpret_cast<const char*>(qrCodePng), qrCodePngSize), image));
    const Modules modules = drawingModules(qrCodeText);
    ASSERT_EQ(modules.size(), 38u);
    // 111 / 37 gives 3 pixels per module; the product check rejects a width that is not a whole
    // multiple.
    const size_t size = 37, scale = image.width / size;
    ASSERT_EQ(scale * size, image.width);
    // Samples the centre pixel of each module, at row r * 3 + 1 and column c * 3 + 1 for scale 3.
    for (size_t r = 0; r < size; ++r)
        for (size_t c = 0; c < size; ++c)
            ASSERT_EQ(image.light[r * scale + scale / 2][c * scale + scale / 2], modules[r][c])
                << "module row " << r << " column " << c;
    // The half row under the last one is padding, drawn light like the border.
    for (bool light : modules[37]) EXPECT_TRUE(light);
}

TEST_F(QrCodeOutput, UnknownKindsAreRefused) {
    // Kinds are expected to match case-sensitively and exactly: other case or a leading space is
    // refused.
    for (const char* kind : {"PNG", "UTF8", "Utf8", "svg", " png"}) {
        SCOPED_TRACE(kind);
        std::string output;
        EXPECT_EQ(run(kind, output), 1);
        // A refused kind prints an error and neither PNG bytes nor the text header.
        EXPECT_NE(output.find(std::string("Invalid qrcode type '") + kind + "' !"), std::string::npos) << output;
        EXPECT_EQ(output.find("\x89PNG"), std::string::npos);
        EXPECT_EQ(output.find("QR-Code:"), std::string::npos);
    }
}

TEST_F(QrCodeOutput, FailedWriteIsReported) {
    // Every write to /dev/full fails, so without it the failure path cannot be reached and the
    // test is skipped.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const char* kind : {"png", "utf8"}) {
        SCOPED_TRACE(kind);
        StdoutCapture capture("/dev/full");
        const int rc = printQrCode(app, kind);
        // stop rather than finish, as the device cannot be read back; restoring purges the output
        // that could not be written.
        capture.stop();
        EXPECT_EQ(rc, 1);
    }
}

}  // namespace
}  // namespace corvel::getopt
