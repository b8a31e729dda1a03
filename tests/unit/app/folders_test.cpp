// Nested folder creation with modes and service ownership, and the settings
// check for the package-script folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/stdio-redirect.h"
#include "app/tolvan.h"
#include "core/i-environ.h"
#include "test-support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::OutputCapture;
using test::TempDir;

// Runs body while file descriptor 1 is captured and answers the text it wrote. A failed capture
// yields a marker string, so a test that expects empty or exact output reports a mismatch instead
// of passing.
std::string stdoutOf(const std::function<void()>& body) {
    OutputCapture capture(1);
    if (!capture.ok()) return "<capture failed>";
    body();
    return capture.text();
}

// The stat result is ignored, so a missing path gives the zero-initialised record: st_mode 0, for
// which S_ISDIR is false and any mode comparison fails.
struct stat statOf(const std::string& path) {
    struct stat record {};
    ::stat(path.c_str(), &record);
    return record;
}

// Restores the process umask at the end of a test.
class UmaskGuard {
public:
    // umask returns the previous mask, which is kept so the destructor can put it back. Copying is
    // deleted so the old mask is restored exactly once.
    explicit UmaskGuard(mode_t mask) : _old(umask(mask)) {}
    ~UmaskGuard() { umask(_old); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t _old;
};

// Each test gets its own temporary folder and application object. Colours are switched off so
// printed messages can be compared as plain text.
class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override { app.setColors(false); }

    // Calls makeFolders with stdout captured, so a test can check both the result and the exact
    // message, or pass no out when only the result matters.
    bool make(const std::string& path, mode_t mode, bool chown, std::string* out = nullptr) {
        bool result = false;
        const std::string text = stdoutOf([&] { result = makeFolders(app, path, mode, chown); });
        if (out) *out = text;
        return result;
    }

    TempDir dir;
    Tolvan app;
};

TEST_F(FoldersTest, EveryMissingComponentGetsTheModeAndExistingOnesStayAsTheyAre) {
    struct Case {
        mode_t mode;
        mode_t mask;
    };
    // The {0755, 077} case asserts the exact requested mode even though a umask of 077 would
    // remove the group and other bits from a plain mkdir.
    for (const Case& c : std::vector<Case>{{0700, 022}, {0755, 022}, {0755, 077}, {0711, 0}}) {
        UmaskGuard mask(c.mask);
        // A fresh root per case, so folders from an earlier case never already exist when the next
        // mode is checked.
        TempDir root;
        fs::create_directories(root.file("kept"));
        // 0750 differs from every requested mode, so the check after the loop shows that an
        // existing component keeps its own mode.
        chmod(root.file("kept").c_str(), 0750);
        std::string out;
        // The trailing slash must not add an empty component; a/b/c are the only folders expected
        // to be made.
        ASSERT_TRUE(make(root.file("kept/a/b/c/"), c.mode, false, &out)) << out;
        EXPECT_EQ(out, "");
        for (const char* made : {"kept/a", "kept/a/b", "kept/a/b/c"}) {
            const struct stat record = statOf(root.file(made));
            EXPECT_TRUE(S_ISDIR(record.st_mode)) << made;
            EXPECT_EQ(record.st_mode & 07777, c.mode) << made << " umask " << c.mask;
        }
        EXPECT_EQ(statOf(root.file("kept")).st_mode & 07777, 0750u);
    }
}

TEST_F(FoldersTest, ExistingFoldersAndLinksToFoldersAreAccepted) {
    fs::create_directories(dir.file("real/sub"));
    fs::create_directory_symlink(dir.file("real"), dir.file("link"));
    // A folder that already exists is a success, and a symlink to a folder is followed as a path
    // component.
    EXPECT_TRUE(make(dir.file("real/sub"), 0755, false));
    EXPECT_TRUE(make(dir.file("link/sub/new"), 0755, false));
    EXPECT_TRUE(fs::is_directory(dir.file("real/sub/new")));
}

TEST_F(FoldersTest, DoubleSlashesAreCollapsed) {
    std::string out;
    EXPECT_TRUE(make(dir.path() + "//a///b//", 0755, false, &out)) << out;
    EXPECT_TRUE(fs::is_directory(dir.file("a/b")));

    // The collapsed form is also what a failure names.
    dir.write("file", "x");
    // The failure message names the path with the doubled slashes already collapsed.
    EXPECT_FALSE(make(dir.path() + "//file//x", 0755, false, &out));
    EXPECT_EQ(out, "Cannot create directory '" + dir.path() + "/file' !\n");
}

TEST_F(FoldersTest, AFileInTheWayFailsWithThePathCreatedSoFar) {
    // Makes a as a folder and b as a regular file, so b blocks the third component.
    dir.write("a/b", "not a folder");
    std::string out;
    EXPECT_FALSE(make(dir.file("a/b/c/d"), 0755, false, &out));
    // The message names the component that could not become a folder, and nothing after it is
    // created.
    EXPECT_EQ(out, "Cannot create directory '" + dir.file("a/b") + "' !\n");
    EXPECT_FALSE(fs::exists(dir.file("a/b/c")));

    // A final component that is a file is no folder either.
    EXPECT_FALSE(make(dir.file("a/b"), 0755, false, &out));
    EXPECT_EQ(out, "Cannot create directory '" + dir.file("a/b") + "' !\n");
}

TEST_F(FoldersTest, AtMostTwentyThreeComponents) {
    const fs::path top(dir.path());
    // Counts components without the root: for a temporary folder "/tmp/x" the iteration yields
    // "/", "tmp" and "x", so base is 2 and the loop below adds d2 to d22, 23 components in all.
    const int base = static_cast<int>(std::distance(top.begin(), top.end())) - 1;  // without the root "/"
    ASSERT_LT(base, 23);
    std::string path = dir.path();
    for (int i = base; i < 23; ++i) path += "/d" + std::to_string(i);
    std::string out;
    EXPECT_TRUE(make(path, 0755, false, &out)) << out;
    EXPECT_TRUE(fs::is_directory(path));

    const std::string tooDeep = path + "/extra";
    // One more component makes 24, which is refused, and the message names the whole path.
    EXPECT_FALSE(make(tooDeep, 0755, false, &out));
    EXPECT_EQ(out, "Cannot create directory '" + tooDeep + "' !\n");
    EXPECT_FALSE(fs::exists(tooDeep));

    // Nothing at all is created for a path beyond the limit.
    std::string fresh = dir.file("fresh");
    // "fresh" is component base+1 and the loop adds 23-base more, so the path has 24 components;
    // the test expects that not even its first missing folder is created.
    for (int i = base + 1; i < 24; ++i) fresh += "/e" + std::to_string(i);
    EXPECT_FALSE(make(fresh, 0755, false));
    EXPECT_FALSE(fs::exists(dir.file("fresh")));
}

TEST_F(FoldersTest, EmptyPathFails) {
    std::string out;
    EXPECT_FALSE(make("", 0755, false, &out));
    EXPECT_EQ(out, "Cannot create directory '' !\n");
    // A path made only of slashes is refused too, even with chown requested.
    EXPECT_FALSE(make("///", 0755, true, &out));
}

TEST_F(FoldersTest, ChownHandsOnlyTheFinalFolderToTheServiceIdentity) {
    ASSERT_EQ(geteuid(), 0u) << "the unit tests run as root";
    // With chown requested, the test expects the final folder to get uid 317 and gid 100, while
    // the intermediate folder a keeps root ownership.
    ASSERT_TRUE(make(dir.file("a/b"), 0755, true));
    const struct stat last = statOf(dir.file("a/b"));
    EXPECT_EQ(last.st_uid, 317u);
    EXPECT_EQ(last.st_gid, 100u);
    const struct stat parent = statOf(dir.file("a"));
    EXPECT_EQ(parent.st_uid, 0u);
    EXPECT_EQ(parent.st_gid, 0u);

    // An existing folder is handed over too.
    fs::create_directories(dir.file("old"));
    ASSERT_TRUE(make(dir.file("old"), 0700, true));
    EXPECT_EQ(statOf(dir.file("old")).st_uid, 317u);

    // Without chown, a new folder keeps the owner of the creating process.
    ASSERT_TRUE(make(dir.file("mine"), 0755, false));
    EXPECT_EQ(statOf(dir.file("mine")).st_uid, 0u);
}

TEST_F(FoldersTest, WithoutRootTheChownIsSkippedWithANotice) {
    ASSERT_EQ(geteuid(), 0u) << "the unit tests run as root";
    // Lets the unprivileged identity reach the ready folder inside the temporary folder.
    chmod(dir.path().c_str(), 0755);
    fs::create_directories(dir.file("ready"));
    struct Case {
        uid_t uid;
        std::string shown;  // the user name, or the number without one
    };
    // Uid 4242 is expected to print as a number; "nobody", where the system has it, is expected to
    // print by name.
    std::vector<Case> cases = {{4242, "4242"}};
    if (const struct passwd* nobody = getpwnam("nobody")) cases.push_back({nobody->pw_uid, "nobody"});
    for (const Case& c : cases) {
        bool result = false;
        // Privileges are dropped only around the call, and restored before any assertion, so a
        // failing expectation cannot leave later cases or tests without root.
        ASSERT_TRUE(dropPrivileges(c.uid, 4242));
        const std::string out = stdoutOf([&] { result = makeFolders(app, dir.file("ready"), 0755, true); });
        ASSERT_TRUE(restorePrivileges());
        EXPECT_TRUE(result) << c.shown;
        // Skipping the chown is reported but is no failure: the result stays true and the folder
        // keeps its root owner.
        EXPECT_EQ(out, "tolvan: cannot chown as " + c.shown + " !\n\n");
        EXPECT_EQ(statOf(dir.file("ready")).st_uid, 0u);
    }
}

// ---- Script-folder settings check ----

TEST_F(FoldersTest, ScriptSettingsCheck) {
    // One row per settings combination: the script path, whether a sources entry is set, whether
    // sources are required, and the expected result and printed message.
    struct Case {
        const char* installScript;
        bool sources;
        bool requireSources;
        bool ok;
        const char* message;
    };
    // The rows show accepted paths ending in an install folder holding doinst.sh, while a script
    // directly under /mnt/new or in a folder named installer is rejected with the same
    // invalid-entry message.
    const std::vector<Case> cases = {
        {"/install/doinst.sh", true, true, true, ""},
        {"/mnt/new/install/doinst.sh", false, false, true, ""},
        {"/mnt/new/install/doinst.sh", false, true, false, "Missing sources entry in settings\n"},
        {"", true, true, false, "Entry missing for script folder in settings !\n"},
        {"/mnt/new/doinst.sh", true, true, false, "Invalid entry '/mnt/new/doinst.sh' for script folder !\n"},
        {"/mnt/installer/doinst.sh", true, false, false,
         "Invalid entry '/mnt/installer/doinst.sh' for script folder !\n"},
    };
    for (const Case& c : cases) {
        // A new object per row, so a sources entry set for one row cannot carry over into the
        // next.
        Tolvan fresh;
        fresh.setColors(false);
        fresh.installScript = c.installScript;
        if (c.sources) fresh.settings.set("sources", "/etc/tolvan/sources.lst");
        // Starts at the opposite of the expected value, so a call that never ran cannot pass the
        // check.
        bool result = !c.ok;
        const std::string out = stdoutOf([&] { result = fresh.checkScriptSettings(c.requireSources); });
        EXPECT_EQ(result, c.ok) << c.installScript << " " << c.sources << c.requireSources;
        EXPECT_EQ(out, c.message) << c.installScript;
    }
}

}  // namespace
}  // namespace corvel
