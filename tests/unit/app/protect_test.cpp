// Protection of the system folders: the writable report, the one prompt,
// closing (0555) and reopening (0755).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tolvan.h"
#include "release-support.h"
#include "test-support.h"

namespace corvel {
namespace {

using test::FdCapture;
using test::StdinFeed;
using test::TempDir;

// The question is matched by counting its occurrences in captured standard output, so a test only
// needs this exact text and not whatever else the prompt writes around it.
const std::string prompt = "Set all paths to read-only (n/y) [n] ?";

// Expected standard-error line for a folder found writable, in the coloured form the fixture
// switches on; tests build the whole expected standard error by joining these per folder in list
// order.
std::string writableLine(const std::string& path) {
    return "\033[0;33mPath \033[0m" + path + " \033[0;33mis writable\033[0m\n";
}
// Expected line after the writable line of the same folder when the pass closes it; it appears
// only when the folder is actually closed.
std::string resetLine(const std::string& path) {
    return "\033[0;32mResetting path \033[0m" + path + " \033[0;33mto read-only\033[0m\n";
}
// Expected line after the reset line when the folder could not be closed, as the read-only mount
// test below shows.
std::string failureLine(const std::string& path) {
    return "\033[0;31mFailure setting path \033[0m" + path + " \033[0;33mto read-only\033[0m\n";
}

// Counts non-overlapping matches, because each search resumes after the end of the previous match:
// "aaaa" with part "aa" gives 2, not 3.
int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++count;
    return count;
}

// Uses lstat, so a symlink reports its own mode and not its target's; 07777 on failure matches no
// expected mode, so a vanished path fails every mode check.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

// Two protected folders /usr-like "a" and "b" under a private folder, the
// protection switched on, colours on.
class ProtectPaths : public testing::Test {
protected:
    // Both folders get an exact 0755 by chmod after creation, because create_directory applies the
    // umask; the settings list them colon-joined and switch the protection on with "yes".
    void SetUp() override {
        a = dir.file("a");
        b = dir.file("b");
        for (const std::string& path : {a, b}) {
            std::filesystem::create_directory(path);
            chmod(path.c_str(), 0755);
        }
        app.setColors(true);
        app.settings.set("security/system-paths", a + ":" + b);
        app.settings.set("security/system-paths-read-only", "yes");
    }
    // Reopens every real folder to 0755 so the temporary folder can delete the contents of folders
    // closed to 0555; links are skipped so chmod never follows one to its target.
    void TearDown() override {
        // Let the temporary folder remove what the tests closed.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            if (entry.is_directory() && !entry.is_symlink()) chmod(entry.path().c_str(), 0755);
    }

    // Runs one pass with `input` on standard input.
    void run(bool check, bool reopen, const std::string& input = "") {
        // Standard input is replaced before the captures start; all three objects restore their
        // descriptors when this pass ends, so each run starts from the real streams.
        StdinFeed feed(input);
        FdCapture out(STDOUT_FILENO);
        FdCapture err(STDERR_FILENO);
        app.protectSystemPaths(check, reopen);
        // text() ends the capture before reading, so the two texts hold exactly what this one call
        // wrote.
        stdoutText = out.text();
        stderrText = err.text();
    }

    TempDir dir;
    Tolvan app;
    // Full paths of the two protected folders, set in SetUp.
    std::string a, b;
    // Output of the latest run only; each run overwrites both.
    std::string stdoutText, stderrText;
};

// b is closed beforehand so that any reopening would show as a change; none of the four values may
// count as on, whatever the flags.
TEST_F(ProtectPaths, NothingHappensUnlessTheProtectionIsOn) {
    chmod(b.c_str(), 0555);
    for (const char* value : {"", "no", "false", "maybe"}) {
        SCOPED_TRACE(value);
        // An empty entry stands for removing the key altogether instead of setting it.
        if (*value)
            app.settings.set("security/system-paths-read-only", value);
        else
            app.settings.erase("security/system-paths-read-only");
        // The three flag pairs that do something when the protection is on; the pair with both
        // false has its own test.
        for (const auto& [check, reopen] : std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {true, true}}) {
            // "y" is fed so that a prompt, if reached, would close the folders; unchanged modes
            // and empty output show it was not.
            run(check, reopen, "y\n");
            EXPECT_EQ(modeOf(a), 0755u);
            EXPECT_EQ(modeOf(b), 0555u);
            EXPECT_EQ(stdoutText, "");
            EXPECT_EQ(stderrText, "");
        }
    }
}

// A single prompt covers both folders, and standard error holds, for each folder in list order,
// its writable line followed by its reset line.
TEST_F(ProtectPaths, YesClosesEveryWritableFolderAfterOnePrompt) {
    run(true, false, "y\n");
    EXPECT_EQ(modeOf(a), 0555u);
    EXPECT_EQ(modeOf(b), 0555u);
    EXPECT_EQ(occurrences(stdoutText, prompt), 1) << stdoutText;
    EXPECT_EQ(stderrText, writableLine(a) + resetLine(a) + writableLine(b) + resetLine(b));
}

TEST_F(ProtectPaths, NoOrNoAnswerLeavesTheFoldersWritable) {
    // A refusal, an empty line taking the [n] default, end of input and "yes" all leave the
    // folders open, so only the exact answer "y" closes them here; the report lines are printed
    // either way.
    for (const char* input : {"n\n", "\n", "", "yes\n"}) {
        SCOPED_TRACE(input);
        run(true, false, input);
        EXPECT_EQ(modeOf(a), 0755u);
        EXPECT_EQ(modeOf(b), 0755u);
        EXPECT_EQ(occurrences(stdoutText, prompt), 1) << stdoutText;
        EXPECT_EQ(stderrText, writableLine(a) + writableLine(b));
    }
}

// No input is fed, so a prompt would read end of file and refuse; both folders closing shows that
// assumeYes skips the question.
TEST_F(ProtectPaths, AssumeYesClosesWithoutAPrompt) {
    app.assumeYes = true;
    run(true, false);
    EXPECT_EQ(modeOf(a), 0555u);
    EXPECT_EQ(modeOf(b), 0555u);
    EXPECT_EQ(occurrences(stdoutText, prompt), 0) << stdoutText;
    EXPECT_EQ(stderrText, writableLine(a) + resetLine(a) + writableLine(b) + resetLine(b));
}

// Only the owner's write bit counts: c at 0577 is writable by group and others but is neither
// reported nor changed, and a, already closed, is skipped.
TEST_F(ProtectPaths, OnlyWritableFoldersAreReportedAndClosed) {
    chmod(a.c_str(), 0555);
    const std::string c = dir.file("c");
    std::filesystem::create_directory(c);
    chmod(c.c_str(), 0577);  // group and others may write, the owner may not
    app.settings.set("security/system-paths", a + ":" + b + ":" + c);
    run(true, false, "y\n");
    EXPECT_EQ(modeOf(a), 0555u);
    EXPECT_EQ(modeOf(b), 0555u);
    EXPECT_EQ(modeOf(c), 0577u);
    EXPECT_EQ(stderrText, writableLine(b) + resetLine(b));
}

// With nothing writable the pass prints neither report lines nor the prompt, even though an answer
// is waiting.
TEST_F(ProtectPaths, NoWritableFolderMeansNoPrompt) {
    chmod(a.c_str(), 0555);
    chmod(b.c_str(), 0555);
    run(true, false, "y\n");
    EXPECT_EQ(stdoutText, "");
    EXPECT_EQ(stderrText, "");
}

// Both flags together close without asking, with no input fed, leave b at 0555 instead of
// reopening it, and set autoYes afterwards.
TEST_F(ProtectPaths, TheExitPassClosesWithoutPromptAndNeverReopens) {
    chmod(b.c_str(), 0555);
    run(true, true);
    EXPECT_EQ(modeOf(a), 0555u);
    EXPECT_EQ(modeOf(b), 0555u);
    EXPECT_EQ(occurrences(stdoutText, prompt), 0) << stdoutText;
    EXPECT_EQ(stderrText, writableLine(a) + resetLine(a));
    EXPECT_TRUE(app.autoYes);
}

// Reopening sets 0755 outright rather than adding bits: both 0555 and 0500 end at 0755, with
// nothing printed.
TEST_F(ProtectPaths, ReopeningOpensEveryFolderSilently) {
    chmod(a.c_str(), 0555);
    chmod(b.c_str(), 0500);
    run(false, true);
    EXPECT_EQ(modeOf(a), 0755u);
    EXPECT_EQ(modeOf(b), 0755u);
    EXPECT_EQ(stdoutText, "");
    EXPECT_EQ(stderrText, "");
}

// Without either flag nothing is changed, asked or printed.
TEST_F(ProtectPaths, APassWithoutFlagsChangesNothing) {
    chmod(b.c_str(), 0555);
    run(false, false, "y\n");
    EXPECT_EQ(modeOf(a), 0755u);
    EXPECT_EQ(modeOf(b), 0555u);
    EXPECT_EQ(stdoutText + stderrText, "");
}

// The list mixes a regular file, a missing path, a link to b and the real folder a, so each skip
// rule is checked by one reopen pass and one close pass.
TEST_F(ProtectPaths, FilesLinksAndMissingPathsAreSkipped) {
    const std::string file = dir.write("file", "x");
    chmod(file.c_str(), 0444);
    const std::string link = dir.file("link");
    std::filesystem::create_directory_symlink(b, link);
    chmod(b.c_str(), 0555);
    // The missing entry is never created, so it only has to be passed over without any output.
    app.settings.set("security/system-paths", file + ":" + dir.file("missing") + ":" + link + ":" + a);

    run(false, true);
    EXPECT_EQ(modeOf(file), 0444u);
    EXPECT_EQ(modeOf(b), 0555u);  // not reached through the link

    chmod(file.c_str(), 0644);
    chmod(b.c_str(), 0755);
    run(true, false, "y\n");
    // The file is writable by its owner yet neither reported nor closed, because only folders are
    // handled.
    EXPECT_EQ(modeOf(file), 0644u);
    // b is writable again but is reachable only through the link, so it stays open.
    EXPECT_EQ(modeOf(b), 0755u);
    EXPECT_EQ(modeOf(a), 0555u);
    EXPECT_EQ(stderrText, writableLine(a) + resetLine(a));
}

// Each list must resolve to exactly a and b: a backslash works as a separator, empty entries from
// doubled, leading or trailing separators are dropped, and spaces around an entry are trimmed.
TEST_F(ProtectPaths, TheListIsSplitAtColonsAndBackslashes) {
    for (const std::string& list : {a + "\\" + b, ":" + a + "::\\" + b + ":", a + " : " + b}) {
        SCOPED_TRACE(list);
        // Both folders are reopened before each list because the previous iteration closed them.
        chmod(a.c_str(), 0755);
        chmod(b.c_str(), 0755);
        app.settings.set("security/system-paths", list);
        // Both flags are set so that closing needs no answer on standard input.
        run(true, true);
        EXPECT_EQ(modeOf(a), 0555u);
        EXPECT_EQ(modeOf(b), 0555u);
        EXPECT_EQ(stderrText, writableLine(a) + resetLine(a) + writableLine(b) + resetLine(b));
    }
}

// A folder on a read-only mount cannot be closed: the failure line follows
// the reset line. The pass runs in a child with its own mount namespace.
TEST_F(ProtectPaths, AFolderThatStaysWritableIsReported) {
    // The child cannot share the parent's capture objects, so its standard error goes to this file
    // and the parent reads it afterwards.
    const std::string log = dir.file("stderr.txt");
    // Forking confines the namespace and mount changes to the child; the parent keeps the normal
    // view of the same folders.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new mount namespace, with / made recursively private so nothing propagates back, then
        // a bind mount of a onto itself remounted read-only, makes chmod on a fail; any refusal,
        // such as missing privileges, exits with 77.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(a.c_str(), a.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, a.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            _exit(77);
        FILE* out = std::fopen(log.c_str(), "w");
        // A code other than 77 and 0, so the parent fails rather than skips.
        if (!out) _exit(78);
        dup2(fileno(out), STDERR_FILENO);
        app.protectSystemPaths(true, true);
        // _exit does not flush stdio buffers, so the report must be flushed into the file first.
        std::fflush(stderr);
        // _exit skips the child's own copy of the fixture teardown and exit handlers, which would
        // otherwise act on the folder the parent still checks.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 77 means the namespace could not be set up, which skips the test instead of
    // failing it.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // After a's failure line the pass still goes on to close b.
    EXPECT_EQ(test::readAll(log),
              writableLine(a) + resetLine(a) + failureLine(a) + writableLine(b) + resetLine(b));
    // The read-only mount existed only in the child, so a is still 0755 here, while b, changed on
    // the shared file system, is closed.
    EXPECT_EQ(modeOf(a), 0755u);
    EXPECT_EQ(modeOf(b), 0555u);
}

}  // namespace
}  // namespace corvel
