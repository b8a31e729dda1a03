/*
 * Tests check that shellQuote wraps text in single quotes, closing and reopening the quotes around
 * each embedded quote, and that the quoted word passes through a real shell unchanged. printedBy
 * runs a command line with popen and collects its output. The round-trip fixture moves into a
 * temporary directory holding two files, so a stray command or glob would show up there, and
 * TearDown returns to the old working directory. Each text is printed directly, through a nested
 * bash -c, and through runCommand writing to a file.
 */
#include "core/i-shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/i-environ.h"
#include "test-support.h"

namespace corvel {
namespace {

using test::readAll;
using test::TempDir;

// What a shell prints for `printf %s WORD`.
std::string printedBy(const std::string& commandLine) {
    // popen hands the line to /bin/sh; output is read in 4096-byte chunks until fread returns 0,
    // and a marker string comes back if the pipe cannot be opened.
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) return "<popen failed>";
    std::string out;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
    ::pclose(pipe);
    return out;
}

TEST(ShellQuoteTest, Form) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // An embedded quote becomes '\'' : close the quote, add an escaped quote, then reopen. An
    // empty text still gives a pair of quotes, so it stays one argument.
    const std::vector<Case> cases = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"a b", "'a b'"},
        {"$HOME", "'$HOME'"},
    };
    for (const auto& c : cases) EXPECT_EQ(shellQuote(String(c.text)), c.quoted) << c.text;
}

class ShellQuoteRoundTrip : public testing::Test {
protected:
    void SetUp() override {
        // getcwd with a null buffer allocates the path; TearDown changes back to it and frees it.
        _saved = ::getcwd(nullptr, 0);
        // Commands that leak out of the quotes would leave these marks here,
        // and a glob would see the files.
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        dir.write("file-a", "");
        dir.write("file-b", "");
    }
    void TearDown() override {
        if (_saved) ::chdir(_saved);
        std::free(_saved);
    }
    // True once any text has run as a command and created the mark file in the temporary
    // directory.
    bool marked() const {
        struct stat st{};
        return ::stat(dir.file("mark").c_str(), &st) == 0;
    }

    // The texts hold separators, substitutions, redirections, globs that would match file-a and
    // file-b, tildes, newlines, backslashes, printf directives and non-ASCII bytes; each must come
    // back byte for byte.
    const std::vector<std::string> texts = {
        "",
        " ",
        "two words",
        "  leading and trailing  ",
        "it's",
        "'",
        "''",
        "\"double\"",
        "mixed 'single' and \"double\"",
        "$HOME",
        "${PATH}",
        "$(touch mark)",
        "`touch mark`",
        "a; touch mark",
        "a | touch mark",
        "a && touch mark",
        "a & touch mark",
        "a > mark",
        "< /etc/passwd",
        "*",
        "file-?",
        "[ab]*",
        "~",
        "~root/x",
        "line one\nline two\n",
        "\n",
        "tab\there",
        "back\\slash \\n \\\\ \\",
        "%s %d %%",
        "-n",
        "--help",
        "#comment",
        "!event",
        "{a,b}",
        "h\xc3\xa9llo \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac",
        "\x01\x7f\xff",
        "'$(touch mark)'\"`touch mark`\"",
    };
    TempDir dir;
    char* _saved = nullptr;
};

TEST_F(ShellQuoteRoundTrip, ThroughTheShell) {
    for (const std::string& text : texts) {
        std::string word = shellQuote(String(text));
        // The text is the argument of %s, so printf directives inside it are printed as they are.
        EXPECT_EQ(printedBy("printf %s " + word), text) << word;
        // Quoted twice: a command line handed to another shell.
        std::string inner = "printf %s " + word;
        EXPECT_EQ(printedBy("bash -c " + std::string(shellQuote(String(inner)))), text) << word;
        EXPECT_FALSE(marked()) << word;
    }
}

TEST_F(ShellQuoteRoundTrip, ThroughRunCommand) {
    std::string out = dir.file("out");
    for (const std::string& text : texts) {
        std::string word = shellQuote(String(text));
        // runCommand must return 0. The output path is quoted too, because it is part of the
        // command line.
        ASSERT_EQ(runCommand(String("printf %s " + word + " > " + std::string(shellQuote(String(out))))), 0) << word;
        EXPECT_EQ(readAll(out), text) << word;
        EXPECT_FALSE(marked()) << word;
    }
}

}  // namespace
}  // namespace corvel
