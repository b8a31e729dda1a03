/*
 * Exercises InputFile, OutputFile and FileStat against real files made in a temporary folder, plus
 * a few system paths such as /proc, /dev/null and /dev/full. The helpers at the top feed the
 * tests: modeOf reads raw mode bits, randomBytes makes repeatable binary content, readLines drives
 * open, readLine and lineCount in the order a caller must use them, and traced captures what a
 * call prints to stderr at debug level 2. The tests pin down logical-line joining with backslash
 * continuations, buffer growth and the per-line and per-file size limits, copy and transfer
 * refusals and short sources, OutputFile opening, flushing and appending, and the type,
 * permission, link and MIME answers of FileStat.
 */
#include "core/i-infile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/i-debug.h"
#include "test-support.h"

namespace corvel {
namespace {

using test::readAll;
using test::TempDir;

// Uses lstat, so a symbolic link reports its own mode rather than its target's; 0 stands for a
// path that could not be examined.
mode_t modeOf(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

// The fixed seed makes every run produce the same bytes, so a failing case can be reproduced; each
// byte keeps only the low 8 bits of a draw, so NUL and line feed bytes can occur.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(gen() & 0xff);
    return bytes;
}

// Collects every logical line of a file.
struct Line {
    // The joined logical line, whether a backslash continuation joined physical lines into it, and
    // what lineCount reports right after it was read, which is 1 for a plain line and 2 for one
    // continuation.
    std::string text;
    bool continued;
    int lineCount;
};

// A file that fails to open yields an empty vector, the same as an empty file; lineCount is
// sampled after each successful readLine, before the next call changes it.
std::vector<Line> readLines(const std::string& path) {
    std::vector<Line> lines;
    InputFile in{String(path)};
    if (!in.open()) return lines;
    String text;
    // readLine overwrites both text and continued on every call, so they need no resetting between
    // lines.
    bool continued = false;
    while (in.readLine(text, continued)) lines.push_back({text, continued, in.lineCount()});
    return lines;
}

// Runs f with debugLevel raised and answers what it wrote to stderr.
template <class F>
std::string traced(F f) {
    // The saved level is put back after the capture ends, so later tests run at the normal level;
    // capturing starts before f so all of its output is caught.
    int saved = debugLevel;
    debugLevel = 2;
    testing::internal::CaptureStderr();
    f();
    std::string err = testing::internal::GetCapturedStderr();
    debugLevel = saved;
    return err;
}

// --------------------------------------------------------------- readLine

TEST(InputFileReadLineTest, LogicalLines) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<Line> lines;
    };
    // In the continuation cases, a single backslash at the end of a physical line is removed,
    // along with any blanks after it, and the next line is appended; blanks before the backslash
    // stay, so "a \\" + "b" gives "a b" over 2 lines. A doubled backslash leaves one backslash and
    // does not continue, a lone backslash leaves an empty line, and a continuation still pending
    // at end of file drops that line entirely.
    const std::vector<Case> cases = {
        {"last line without line feed", "one\ntwo", {{"one", false, 1}, {"two", false, 1}}},
        {"continuation joined", "a \\\nb\n", {{"a b", true, 2}}},
        {"blanks after the backslash", "a \\ \t\nb\nc\n", {{"a b", true, 2}, {"c", false, 1}}},
        {"three physical lines", "x=1 \\\n 2 \\\n 3\nnext\n", {{"x=1  2  3", true, 3}, {"next", false, 1}}},
        {"two backslashes", "a\\\\\nb\n", {{"a\\", false, 1}, {"b", false, 1}}},
        {"only a backslash", "\\\nb\n", {{"", false, 1}, {"b", false, 1}}},
        {"empty lines", "\n\nz\n", {{"", false, 1}, {"", false, 1}, {"z", false, 1}}},
        {"continuation into an empty line", "a \\\n\nb\n", {{"a ", true, 2}, {"b", false, 1}}},
        {"pending continuation at end of file is dropped", "first\nlast \\\n", {{"first", false, 1}}},
        {"empty file", "", {}},
    };
    // One folder serves every case; each case rewrites the same file name with its own content.
    TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir.write("lines", c.content);
        std::vector<Line> got = readLines(path);
        // ASSERT stops the test on a count mismatch, so the loop below never indexes past the
        // expected lines.
        ASSERT_EQ(got.size(), c.lines.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.lines[i].text) << c.name << " #" << i;
            EXPECT_EQ(got[i].continued, c.lines[i].continued) << c.name << " #" << i;
            EXPECT_EQ(got[i].lineCount, c.lines[i].lineCount) << c.name << " #" << i;
        }
    }
}

// Before open, readLine fails and still clears both outputs, which is why text starts as "stale"
// and continued as true; size answers -1 for a path that does not exist.
TEST(InputFileReadLineTest, NotOpenOrMissing) {
    TempDir dir;
    InputFile in{String(dir.file("missing"))};
    String text("stale");
    bool continued = true;
    EXPECT_FALSE(in.readLine(text, continued));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(continued);
    EXPECT_FALSE(in.open());
    EXPECT_EQ(in.size(), -1);
}

// open with a path closes the current file and starts over on the new one; a failed open leaves
// the object closed.
TEST(InputFileReadLineTest, OpenSwitchesToAnotherFile) {
    TempDir dir;
    std::string first = dir.write("first", "1\n");
    std::string second = dir.write("second", "2\n");
    InputFile in{String(first)};
    ASSERT_TRUE(in.open());
    String text;
    bool continued = false;
    ASSERT_TRUE(in.readLine(text, continued));
    EXPECT_EQ(text, "1");
    ASSERT_TRUE(in.open(String(second)));
    EXPECT_EQ(in.path(), second);
    ASSERT_TRUE(in.readLine(text, continued));
    EXPECT_EQ(text, "2");
    EXPECT_FALSE(in.readLine(text, continued));
    EXPECT_FALSE(in.open(String(dir.file("none"))));
    EXPECT_FALSE(in.isOpen());
}

// Lines around and far beyond the 32 784-byte buffer: the buffer grows, no
// byte is lost and the following line is intact.
TEST(InputFileReadLineTest, LongLogicalLinesGrowTheBuffer) {
    // 32 780 bytes plus the line feed stays below the 32 784-byte buffer, while 40 000 bytes
    // forces it to grow. Each continued piece is 30 000 bytes plus " \\\n", and the joined text
    // keeps the blank, so five pieces and "end" make 5 × 30 001 + 3 = 150 008 bytes over 6
    // physical lines.
    TempDir dir;
    const std::string fits(32780, 'a');  // 32 781 bytes with its line feed
    const std::string longer(40000, 'b');
    std::string joined;
    std::string content = fits + "\n" + longer + "\n";
    for (int i = 0; i < 5; ++i) {
        std::string piece(30000, static_cast<char>('c' + i));
        content += piece + " \\\n";
        joined += piece + " ";
    }
    content += "end\nafter\n";
    joined += "end";
    std::string path = dir.write("long", content);

    std::vector<Line> got = readLines(path);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].text, fits);
    EXPECT_EQ(got[1].text, longer);
    EXPECT_EQ(got[2].text.size(), joined.size());
    EXPECT_EQ(got[2].text, joined);
    EXPECT_TRUE(got[2].continued);
    EXPECT_EQ(got[2].lineCount, 6);
    EXPECT_EQ(got[3].text, "after");
}

// A line of exactly maxLineBytes is accepted, and one byte more makes the read fail.
TEST(InputFileReadLineTest, LineBeyondTheLimitFailsTheRead) {
    TempDir dir;
    std::string path = dir.file("huge");
    {
        std::ofstream out(path, std::ios::binary);
        out << "before\n" << std::string(InputFile::maxLineBytes, 'w') << "\n"
            << std::string(InputFile::maxLineBytes + 1, 'x') << "\nafter\n";
    }
    InputFile in{String(path)};
    ASSERT_TRUE(in.open());
    String text;
    bool continued = false;
    ASSERT_TRUE(in.readLine(text, continued));
    EXPECT_EQ(text, "before");
    ASSERT_TRUE(in.readLine(text, continued));
    EXPECT_EQ(text.size(), static_cast<size_t>(InputFile::maxLineBytes));
    EXPECT_EQ(text.find_first_not_of('w'), std::string::npos);
    // errno is cleared first so the check sees only the value this failed read sets.
    errno = 0;
    EXPECT_FALSE(in.readLine(text, continued));
    EXPECT_EQ(errno, ENOBUFS);
    EXPECT_EQ(text, "");
    // The rest of the long line is skipped; reading may go on.
    ASSERT_TRUE(in.readLine(text, continued));
    EXPECT_EQ(text, "after");
}

// size works on the path alone, before open; read on an unopened file answers 0, a short final
// read answers the bytes left, and end of file answers 0.
TEST(InputFileTest, ReadAndSize) {
    TempDir dir;
    std::string path = dir.write("data", "0123456789");
    InputFile in{String(path)};
    EXPECT_EQ(in.size(), 10);
    char buf[8] = {};
    EXPECT_EQ(in.read(buf, 4), 0);  // not open yet
    ASSERT_TRUE(in.open());
    EXPECT_EQ(in.read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(in.read(buf, 8), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(in.read(buf, 8), 0);
}

// --------------------------------------------------------------- readFile

TEST(InputFileReadFileTest, SizesAroundTheLimit) {
    // 65 536 bytes is the largest size readFile accepts; one more byte yields an empty string with
    // errno ENOBUFS. Random content makes sure no byte value is treated specially.
    TempDir dir;
    const std::string exact = randomBytes(65536, 1);
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
        int expectedErrno;
    };
    const std::vector<Case> cases = {
        {"small", "hello\nworld", "hello\nworld", 0},
        {"empty", "", "", 0},
        {"65 536 bytes", exact, exact, 0},
        {"65 537 bytes", exact + "z", "", ENOBUFS},
        {"with NUL bytes", std::string("a\0b", 3), std::string("a\0b", 3), 0},
    };
    for (const auto& c : cases) {
        std::string path = dir.write("file", c.content);
        // Cleared per case so an errno left over from an earlier case cannot satisfy the check.
        errno = 0;
        String got = InputFile::readFile(String(path));
        // Sizes are compared separately because content with NUL bytes would make a shortened
        // result easy to miss.
        EXPECT_EQ(got.size(), c.expected.size()) << c.name;
        EXPECT_TRUE(got == c.expected) << c.name;
        if (c.expectedErrno) {
            EXPECT_EQ(errno, c.expectedErrno) << c.name;
        }
    }
    // A missing file and a folder both read as an empty string.
    EXPECT_EQ(InputFile::readFile(String(dir.file("missing"))), "");
    EXPECT_EQ(InputFile::readFile(String(dir.path())), "");
}

// stat reports size 0 for /proc/mounts, yet readFile returns all of its content, so readFile does
// not rely on the reported size.
TEST(InputFileReadFileTest, ProcFileReportedAsEmpty) {
    struct stat st{};
    ASSERT_EQ(::stat("/proc/mounts", &st), 0);
    EXPECT_EQ(st.st_size, 0);
    String got = InputFile::readFile("/proc/mounts");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, readAll("/proc/mounts"));
}

// Thousands of separate mappings make /proc/self/maps far larger than the
// 65 552-byte buffer; the buffer grows and the last mapping is present.
TEST(InputFileReadFileTest, LargeProcFileIsReadWhole) {
    // Protecting every other page gives neighbouring pages different protections, so the single 4
    // 000-page mapping appears as 4 000 separate lines in /proc/self/maps, well beyond 2 × 65 552
    // bytes.
    const long page = ::sysconf(_SC_PAGESIZE);
    const int pages = 4000;
    char* area = static_cast<char*>(::mmap(nullptr, page * pages, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    for (int i = 0; i < pages; i += 2) ::mprotect(area + i * page, page, PROT_NONE);

    String maps = InputFile::readFile("/proc/self/maps");
    EXPECT_GT(maps.size(), 65552u * 2);
    char last[32];
    // The last protected page is at index pages - 2 = 3 998; its start address is written in
    // lower-case hex followed by '-', the way a line of the maps file begins.
    std::snprintf(last, sizeof last, "%lx-", reinterpret_cast<unsigned long>(area + (pages - 2) * page));
    EXPECT_NE(maps.std::string::find(last), std::string::npos) << last;
    EXPECT_EQ(maps.back(), '\n');
    ::munmap(area, page * pages);
}

// ------------------------------------------------------------------- copy

class InputFileCopyTest : public testing::Test {
protected:
    // A fixed umask of 022 keeps the runner's own mask from changing the modes the copy tests
    // expect; TearDown puts the old mask back.
    void SetUp() override { _oldMask = ::umask(022); }
    void TearDown() override { ::umask(_oldMask); }
    TempDir dir;
    mode_t _oldMask = 0;
};

// 100 000 bytes take 13 steps of 8 192 bytes, the last holding 1 696 bytes.
TEST_F(InputFileCopyTest, CopiesContentAndPermissions) {
    const std::string content = randomBytes(100000, 7);  // many 8 192-byte steps
    std::string src = dir.write("src", content);
    ::chmod(src.c_str(), 0750);
    std::string dest = dir.file("dest");
    ASSERT_TRUE(InputFile::copy(String(src), String(dest)));
    EXPECT_EQ(readAll(dest), content);
    EXPECT_EQ(modeOf(dest) & 0777, 0750u);
}

// A destination that is an existing folder, with or without a trailing slash, receives the file
// under the source's own name.
TEST_F(InputFileCopyTest, IntoAFolder) {
    std::string src = dir.write("a/x", "payload");
    ::mkdir(dir.file("b").c_str(), 0755);
    ASSERT_TRUE(InputFile::copy(String(src), String(dir.file("b/"))));
    EXPECT_EQ(readAll(dir.file("b/x")), "payload");
    ASSERT_TRUE(InputFile::copy(String(src), String(dir.file("b"))));
    EXPECT_EQ(readAll(dir.file("b/x")), "payload");
}

// The third argument true appends to what the destination holds, and false truncates it first.
TEST_F(InputFileCopyTest, TruncatesOrAppends) {
    std::string src = dir.write("src", "new");
    std::string dest = dir.write("dest", "old-content");
    ASSERT_TRUE(InputFile::copy(String(src), String(dest), true));
    EXPECT_EQ(readAll(dest), "old-contentnew");
    ASSERT_TRUE(InputFile::copy(String(src), String(dest), false));
    EXPECT_EQ(readAll(dest), "new");
}

TEST_F(InputFileCopyTest, Refusals) {
    std::string src = dir.write("a/x", "keep me");
    std::string empty = dir.write("empty", "");
    std::string link = dir.file("link");
    ASSERT_EQ(::symlink(src.c_str(), link.c_str()), 0);
    struct Case {
        const char* name;
        std::string src;
        std::string dest;
    };
    // Each case must fail: a source that resolves to the destination itself, a link, an empty or
    // missing source, a folder, or a destination folder that does not exist.
    const std::vector<Case> cases = {
        {"onto itself", src, src},
        {"into its own folder", src, dir.file("a")},
        {"into its own folder, trailing slash", src, dir.file("a/")},
        {"same file under another spelling", src, dir.file("a/./x")},
        {"symbolic link", link, dir.file("out1")},
        {"empty file", empty, dir.file("out2")},
        {"missing file", dir.file("none"), dir.file("out3")},
        {"folder", dir.file("a"), dir.file("out4")},
        {"target folder missing", src, dir.file("no/such/out")},
    };
    for (const auto& c : cases) EXPECT_FALSE(InputFile::copy(String(c.src), String(c.dest))) << c.name;
    // The attempts to copy onto itself leave the source untouched, and the link and empty-file
    // refusals do not create their destinations.
    EXPECT_EQ(readAll(src), "keep me");
    EXPECT_FALSE(std::ifstream(dir.file("out1")).good());
    EXPECT_FALSE(std::ifstream(dir.file("out2")).good());
}

// The source is cut short after its size was taken: the transfer stops
// with false instead of waiting for bytes that never come.
TEST_F(InputFileCopyTest, SourceShrinkingDuringTheTransfer) {
    // The source shrinks to 10 000 bytes after it was opened, while transfer is told to move 30
    // 000; it answers false, and the 10 000 bytes it could read still reach the destination.
    const std::string content = randomBytes(30000, 3);
    std::string src = dir.write("src", content);
    std::string dest = dir.file("dest");
    int in = ::open(src.c_str(), O_RDONLY);
    int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::truncate(src.c_str(), 10000), 0);
    EXPECT_FALSE(InputFile::transfer(in, out, static_cast<long long>(content.size())));
    ::close(in);
    ::close(out);
    EXPECT_EQ(readAll(dest), content.substr(0, 10000));
}

TEST_F(InputFileCopyTest, TransferOfTheExactSize) {
    const std::string content = randomBytes(20000, 4);
    std::string src = dir.write("src", content);
    std::string dest = dir.file("dest");
    int in = ::open(src.c_str(), O_RDONLY);
    int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // Asking for exactly the file's size succeeds; an invalid source descriptor fails.
    EXPECT_TRUE(InputFile::transfer(in, out, 20000));
    EXPECT_FALSE(InputFile::transfer(-1, out, 10));
    ::close(in);
    ::close(out);
    EXPECT_EQ(readAll(dest), content);
}

// ------------------------------------------------------------- OutputFile

TEST(OutputFileTest, OpenWriteAndChain) {
    // open truncates, so the old content disappears; write returns the object so calls can be
    // chained, and an empty write adds nothing.
    TempDir dir;
    std::string path = dir.write("out", "previous content");
    {
        OutputFile out{String(path)};
        ASSERT_TRUE(out.open());
        out.write("one ").write("two ").write("");
        EXPECT_TRUE(out.writeAll("three"));
        // The destructor flushes and closes.
    }
    EXPECT_EQ(readAll(path), "one two three");
}

// writeAll opens the file when needed and leaves it open; an empty path or a path under a missing
// folder fails.
TEST(OutputFileTest, WriteAllOpensWhenNeeded) {
    TempDir dir;
    OutputFile out{String(dir.file("new"))};
    EXPECT_TRUE(out.writeAll("content\n"));
    EXPECT_TRUE(out.isOpen());
    EXPECT_TRUE(out.close());
    EXPECT_EQ(readAll(dir.file("new")), "content\n");

    OutputFile nowhere{String()};
    EXPECT_FALSE(nowhere.open());
    EXPECT_FALSE(nowhere.writeAll("x"));
    OutputFile missingFolder{String(dir.file("no/such/file"))};
    EXPECT_FALSE(missingFolder.writeAll("x"));
}

TEST(OutputFileTest, WriteAllTraces) {
    TempDir dir;
    OutputFile out{String(dir.file("traced"))};
    std::string err = traced([&] { EXPECT_TRUE(out.writeAll("hello")); });
    // At debug level 2, each trace line gives the requested length, the error text and the bytes
    // written, here 5 of 5.
    EXPECT_EQ(err, "OutputFile::writeAll LEN=5 'Success' SZ=5\nOutputFile::writeAll LEN=5 'Success' SZ=5\n");
    // At the normal level nothing is traced.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(out.writeAll("again"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Writing the same path a second time changes its mode from 0640 to 0755, so the mode is applied
// to an existing file too.
TEST(OutputFileTest, WriteFileSetsTheMode) {
    TempDir dir;
    for (mode_t mode : {mode_t(0640), mode_t(0755)}) {
        std::string path = dir.file("file");
        ASSERT_TRUE(OutputFile::writeFile(String(path), "text", mode));
        EXPECT_EQ(readAll(path), "text");
        EXPECT_EQ(modeOf(path) & 07777, mode);
    }
    EXPECT_FALSE(OutputFile::writeFile(String(dir.file("no/such/file")), "text", 0640));
}

// A write error that only shows when the data is flushed is a failure.
TEST(OutputFileTest, WriteFileReportsAFailedFlush) {
    // /dev/full can be opened but writing to it fails, so writeFile must answer false; the
    // device's mode is compared before and after to check it stays as it was.
    struct stat before{};
    ASSERT_EQ(::stat("/dev/full", &before), 0);
    EXPECT_FALSE(OutputFile::writeFile("/dev/full", "text", 0640));
    struct stat after{};
    ASSERT_EQ(::stat("/dev/full", &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

// 10 000 bytes span two full 4 096-byte blocks plus 1 808 bytes. Appending an empty file succeeds,
// and a missing file fails without adding anything.
TEST(OutputFileTest, AppendAnotherFile) {
    TempDir dir;
    const std::string big = randomBytes(10000, 9);  // several 4 096-byte blocks
    std::string other = dir.write("other", big);
    std::string empty = dir.write("empty", "");
    OutputFile out{String(dir.file("out"))};
    ASSERT_TRUE(out.open());
    out.write("head:");
    EXPECT_TRUE(out.append(String(other)));
    EXPECT_TRUE(out.append(String(empty)));
    EXPECT_FALSE(out.append(String(dir.file("missing"))));
    out.write(":tail");
    ASSERT_TRUE(out.close());
    EXPECT_EQ(readAll(dir.file("out")), "head:" + big + ":tail");
}

// --------------------------------------------------------------- FileStat

class FileStatTest : public testing::Test {
protected:
    TempDir dir;

    // Binding creates the socket node on disk, and the node stays after the descriptor is closed;
    // snprintf cuts a path longer than sun_path.
    std::string makeSocket(const std::string& name) {
        std::string path = dir.file(name);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(fd);
        return path;
    }
};

// A "file:" prefix is stripped before the path is used; the hosts line is 20 bytes including its
// line feed.
TEST_F(FileStatTest, LocationPrefixIsRemoved) {
    std::string path = dir.write("hosts", "127.0.0.1 localhost\n");
    FileStat withScheme{String("file:" + path)};
    EXPECT_EQ(withScheme.path(), path);
    EXPECT_TRUE(withScheme.isFile());
    EXPECT_EQ(withScheme.size(), 20);

    FileStat leadingColon{String(":" + path)};  // ":/" at index 0 stays
    EXPECT_EQ(leadingColon.path(), ":" + path);
    EXPECT_FALSE(leadingColon.exists());

    // A default FileStat has an empty path and mode 0.
    FileStat none;
    EXPECT_EQ(none.path(), "");
    EXPECT_FALSE(none.exists());
    EXPECT_EQ(none.mode(), 0u);
}

// Each path matches exactly one type question; the link is reported as a link, not as the file it
// points to.
TEST_F(FileStatTest, TypeQuestions) {
    std::string file = dir.write("file", "x");
    std::string folder = dir.file("folder");
    ::mkdir(folder.c_str(), 0755);
    std::string link = dir.file("link");
    ::symlink(file.c_str(), link.c_str());
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string socket = makeSocket("sock");

    struct Case {
        std::string path;
        bool file, dir, link, fifo, socket, chr;
    };
    const std::vector<Case> cases = {
        {file, true, false, false, false, false, false},
        {folder, false, true, false, false, false, false},
        {link, false, false, true, false, false, false},
        {fifo, false, false, false, true, false, false},
        {socket, false, false, false, false, true, false},
        {"/dev/null", false, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        FileStat st;
        ASSERT_TRUE(st.stat(String(c.path))) << c.path;
        EXPECT_TRUE(st.exists()) << c.path;
        EXPECT_EQ(st.isFile(), c.file) << c.path;
        EXPECT_EQ(st.isDir(), c.dir) << c.path;
        EXPECT_EQ(st.isLink(), c.link) << c.path;
        EXPECT_EQ(st.isFifo(), c.fifo) << c.path;
        EXPECT_EQ(st.isSocket(), c.socket) << c.path;
        EXPECT_EQ(st.isCharDevice(), c.chr) << c.path;
        EXPECT_FALSE(st.isBlockDevice()) << c.path;
        // A fresh object's path-taking isFile gives the same answer as the stored status.
        EXPECT_EQ(FileStat().isFile(String(c.path)), c.file) << c.path;
    }
}

// Every path-taking question stats again and replaces the stored status: a failed exists leaves
// inode 0, and a failed isFile drops the size from 3 to 0.
TEST_F(FileStatTest, PathQuestionsReplaceTheStatus) {
    std::string file = dir.write("file", "abc");
    FileStat st;
    EXPECT_FALSE(st.stat(""));
    EXPECT_FALSE(st.exists(String(dir.file("missing"))));
    EXPECT_EQ(st.inode(), 0u);
    EXPECT_TRUE(st.exists(String(file)));
    EXPECT_EQ(st.size(), 3);
    EXPECT_FALSE(st.isFile(String(dir.file("missing"))));
    EXPECT_EQ(st.size(), 0);
    EXPECT_TRUE(st.isDir(String(dir.path())));
    EXPECT_FALSE(st.isLink(String(file)));

    struct Case {
        mode_t mode;
        bool executable;
    };
    // Any execute bit counts: 0654 has it for the group only and 0601 for others only.
    for (const Case& c : std::vector<Case>{{0644, false}, {0744, true}, {0654, true}, {0601, true}, {0600, false}}) {
        ::chmod(file.c_str(), c.mode);
        EXPECT_EQ(st.isExecutable(String(file)), c.executable) << std::oct << c.mode;
    }
    EXPECT_FALSE(st.isExecutable(String(dir.file("missing"))));
}

// Re-statting a to a folder leaves copy b and assigned copy c describing the file.
TEST_F(FileStatTest, CopiesAreIndependent) {
    std::string file = dir.write("file", "abc");
    FileStat a{String(file)};
    FileStat b(a);
    FileStat c;
    c = a;
    a.stat(String(dir.path()));
    EXPECT_TRUE(b.isFile());
    EXPECT_TRUE(c.isFile());
    EXPECT_EQ(b.path(), file);
    EXPECT_TRUE(a.isDir());
}

// The first letter gives the type. Set-user-ID shows 's' in the owner's execute slot even when
// that bit is off (04655), set-group-ID shows 's' in the group's slot (02750), and the sticky bit
// of 01777 shows no letter of its own. permissions(true) wraps the text in "[ " and " ]".
TEST_F(FileStatTest, Permissions) {
    struct Case {
        mode_t mode;
        bool folder;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0644, false, "-rw-r--r--"}, {0755, false, "-rwxr-xr-x"}, {04755, false, "-rwsr-xr-x"},
        {04655, false, "-rwsr-xr-x"}, {02750, false, "-rwxr-s---"}, {0007, false, "-------rwx"},
        {01777, true, "drwxrwxrwx"},  {0700, true, "drwx------"},
    };
    for (const auto& c : cases) {
        std::string path = c.folder ? dir.file("d") : dir.write("f", "");
        // The folder is created 0700 and then chmod-ed to the case's mode; it is removed at the
        // end of each case so the next folder case can create it again.
        if (c.folder) ::mkdir(path.c_str(), 0700);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        FileStat st{String(path)};
        EXPECT_EQ(st.permissions(), c.text) << std::oct << c.mode;
        EXPECT_EQ(st.permissions(true), std::string("[ ") + c.text + " ]");
        if (c.folder) ::rmdir(path.c_str());
    }
}

// Type letters: 's' for a socket, 'f' for a fifo, 'l' for a link, 'c' for a character device and
// 'b' for a block device.
TEST_F(FileStatTest, PermissionsTypeLetters) {
    std::string fifo = dir.file("fifo");
    ::mkfifo(fifo.c_str(), 0600);
    std::string link = dir.file("link");
    ::symlink("target", link.c_str());
    EXPECT_EQ(FileStat(String(makeSocket("sock"))).permissions()[0], 's');
    EXPECT_EQ(FileStat(String(fifo)).permissions(), "frw-------");
    EXPECT_EQ(FileStat(String(link)).permissions(), "lrwxrwxrwx");
    EXPECT_EQ(FileStat("/dev/null").permissions()[0], 'c');

    std::string block = dir.file("block");
    // Creating a block device node needs privileges, so the block-device checks are skipped where
    // mknod fails.
    if (::mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0) GTEST_SKIP() << "no block device node here";
    FileStat st{String(block)};
    EXPECT_TRUE(st.isBlockDevice());
    EXPECT_FALSE(st.isFile());
    EXPECT_EQ(st.permissions(), "brw-------");
    EXPECT_EQ(st.mimeType(), "system/blockdev");
}

TEST_F(FileStatTest, SocketAndLinkAreNotFiles) {
    std::string file = dir.write("file", "x");
    std::string link = dir.file("link");
    ::symlink(file.c_str(), link.c_str());
    FileStat st;
    EXPECT_FALSE(st.isFile(String(makeSocket("sock"))));
    EXPECT_FALSE(st.isFile(String(link)));
    EXPECT_TRUE(st.isFile(String(file)));
}

// An absolute target is returned as it is; a relative one is joined to the link's folder without
// resolving "..", and a path that is not a link returns itself.
TEST_F(FileStatTest, LinkTarget) {
    std::string file = dir.write("sub/file", "x");
    std::string absolute = dir.file("sub/abs");
    std::string relative = dir.file("sub/rel");
    ::symlink(file.c_str(), absolute.c_str());
    ::symlink("../other/thing", relative.c_str());
    EXPECT_EQ(FileStat(String(absolute)).linkTarget(), file);
    EXPECT_EQ(FileStat(String(relative)).linkTarget(), dir.file("sub/../other/thing"));
    EXPECT_EQ(FileStat(String(file)).linkTarget(), file);
}

// A relative target is resolved against the link's folder; links to a folder or to nothing answer
// false, and so does a plain file.
TEST_F(FileStatTest, LinkIsFile) {
    std::string file = dir.write("lib/libx.so.1", "elf");
    ::mkdir(dir.file("lib/folder").c_str(), 0755);
    struct Case {
        const char* name;
        const char* text;
        bool isFile;
    };
    const std::vector<Case> cases = {
        {"rel", "libx.so.1", true},  // relative to the link's folder, whatever the current folder
        {"abs", nullptr, true},
        {"dir", "folder", false},
        {"dangling", "nothing-here", false},
    };
    for (const auto& c : cases) {
        std::string link = dir.file(std::string("lib/") + c.name);
        ::symlink(c.text ? c.text : file.c_str(), link.c_str());
        FileStat st{String(link)};
        EXPECT_EQ(st.linkIsFile(), c.isFile) << c.name;
        EXPECT_FALSE(st.linkIsDir() && c.isFile) << c.name;
    }
    EXPECT_FALSE(FileStat(String(file)).linkIsFile());

    FileStat rel{String(dir.file("lib/rel"))};
    std::string err = traced([&] { EXPECT_TRUE(rel.linkIsFile()); });
    EXPECT_NE(err.find("FileStat::linkIsFile PATH '" + dir.file("lib/rel") + "' ...\n"), std::string::npos) << err;
    // NREAD=9 is the length of the target text "libx.so.1".
    EXPECT_NE(err.find("FileStat::linkIsFile READ LINK 'libx.so.1' NREAD=9 ...\n"), std::string::npos) << err;
}

// The checked path is the link's folder joined to the target with '/'. Each leading ".." removes
// one folder and "./" is dropped, so "../share" from usr/lib becomes root + "/usr//share" and
// "../../usr" becomes root + "//usr"; an absolute target is checked as written.
TEST_F(FileStatTest, LinkIsDir) {
    const std::string root = dir.path();
    ::mkdir((root + "/usr").c_str(), 0755);
    ::mkdir((root + "/usr/lib").c_str(), 0755);
    ::mkdir((root + "/usr/share").c_str(), 0755);
    ::mkdir((root + "/usr/lib/doc").c_str(), 0755);
    dir.write("usr/lib/plain", "x");
    struct Case {
        const char* name;
        std::string text;
        bool isDir;
        std::string checked;
    };
    const std::vector<Case> cases = {
        {"up", "../share", true, root + "/usr//share"},
        {"down", "doc", true, root + "/usr/lib//doc"},
        {"dot", "./doc", true, root + "/usr/lib//doc"},
        {"twoUp", "../../usr", true, root + "//usr"},
        {"absolute", root + "/usr/share", true, root + "/usr/share"},
        {"toFile", "plain", false, root + "/usr/lib//plain"},
        {"missing", "../none", false, root + "/usr//none"},
    };
    for (const auto& c : cases) {
        std::string link = root + "/usr/lib/" + c.name;
        ASSERT_EQ(::symlink(c.text.c_str(), link.c_str()), 0);
        FileStat st{String(link)};
        std::string err = traced([&] { EXPECT_EQ(st.linkIsDir(), c.isDir) << c.name; });
        // rfind at position 0 checks that the trace begins with the PATH line.
        EXPECT_EQ(err.rfind("FileStat::linkIsDir PATH='" + c.checked + "'\n", 0), 0u) << c.name << ": " << err;
        if (!c.isDir) {
            // When the answer is false, the trace also shows the link text and an error line.
            EXPECT_NE(err.find("FileStat::linkIsDir NAME='" + c.text + "'\n"), std::string::npos) << err;
            EXPECT_NE(err.find("FileStat::linkIsDir ERROR '"), std::string::npos) << err;
        }
    }
    // A folder that is not a link answers false.
    EXPECT_FALSE(FileStat(String(root + "/usr/lib")).linkIsDir());
}

// Non-regular paths get a system/ type from their kind, and a link to a folder is named as a link,
// not followed; regular files get their type from the name and content.
TEST_F(FileStatTest, MimeType) {
    std::string folder = dir.file("folder");
    ::mkdir(folder.c_str(), 0755);
    std::string link = dir.file("link");
    ::symlink("folder", link.c_str());
    std::string fifo = dir.file("fifo");
    ::mkfifo(fifo.c_str(), 0600);
    struct Case {
        std::string path;
        const char* type;
    };
    const std::vector<Case> cases = {
        {folder, "system/folder"},
        {link, "system/link"},
        {fifo, "system/fifo"},
        {makeSocket("sock"), "system/socket"},
        {"/dev/null", "system/chardev"},
        {dir.write("notes.txt", "plain words for a plain file\n"), "text/plain"},
        {dir.write("page.html", "<!DOCTYPE html>\n<html><head><title>t</title></head></html>\n"), "text/html"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileStat(String(c.path)).mimeType(), c.type) << c.path;
}

}  // namespace
}  // namespace corvel
