/*
 * Tests the environment module: the process-wide values and private temporary folder set by
 * initEnvironment, the stack of effective identities behind dropPrivileges and restorePrivileges,
 * commands run as root or as the service account, program lookup, carrier detection, touch and
 * UUID text. Identity tests need a real and effective root and skip otherwise. Their fixture pops
 * any identities left pushed and returns the effective IDs to root, so one failure does not change
 * the identity seen by later tests.
 */
#include "core/i-environ.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/i-shell.h"
#include "test-support.h"

namespace corvel {
namespace {

using test::readAll;
using test::TempDir;

// lstat does not follow links, so a link reports its own mode; 0 means the path could not be
// examined and matches no expected mode.
mode_t modeOf(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// -------------------------------------------------------- initEnvironment

TEST(EnvironmentTest, ArchitectureFromMachineName) {
    // Matching is exact: only x86_64 and amd64 give amd64, and armv8 and armv7 give themselves.
    // The other names here, including aarch64, armv7l and an empty one, fall back to i486.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"x86_64", "amd64"}, {"amd64", "amd64"}, {"x86_32", "i486"}, {"armv8", "armv8"}, {"armv7", "armv7"},
        {"aarch64", "i486"}, {"i686", "i486"},   {"armv7l", "i486"}, {"", "i486"},
    };
    for (const auto& [machine, arch] : cases) EXPECT_EQ(archForMachine(machine), arch) << machine;
}

TEST(EnvironmentTest, TemporaryFolderRequest) {
    struct Case {
        const char* request;
        const char* folder;
        bool rejected;
    };
    const std::vector<Case> cases = {
        {"/tmp", "/tmp/tolvan", false},
        {"/tmp/tolvan", "/tmp/tolvan", false},
        {"/tmp/tolvan/run-2", "/tmp/tolvan/run-2", false},
        {"/var/tmp", "/tmp/tolvan", true},
        {"/tmp/other", "/tmp/tolvan", true},
        {"", "/tmp/tolvan", true},
    };
    for (const auto& c : cases) {
        // Starting from the opposite of the expected flag proves tmpDirForRequest sets it on both
        // outcomes. /tmp alone gives /tmp/<name>, paths at or under /tmp/<name> are kept, and the
        // rejected requests get the default folder.
        bool rejected = !c.rejected;
        EXPECT_EQ(tmpDirForRequest("tolvan", c.request, &rejected), c.folder) << c.request;
        EXPECT_EQ(rejected, c.rejected) << c.request;
    }
}

TEST(EnvironmentTest, InitialisesTheValuesAndTheFolder) {
    TempDir dir;  // "/tmp/tolvan-test-..." contains "/tmp/tolvan"
    std::string folder = dir.file("work/tmp");
    // Besides recording the name and folder, initEnvironment must create the folder as a directory
    // with exactly mode 0700.
    ASSERT_TRUE(initEnvironment("tolvan", "2.3.0", String(folder)));
    EXPECT_EQ(appName, "tolvan");
    EXPECT_EQ(tmpDir, folder);
    EXPECT_EQ(modeOf(folder), S_IFDIR | 0700);

    struct utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    EXPECT_EQ(machineName, system.machine);
    EXPECT_EQ(archName, archForMachine(system.machine));
    char host[128] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(hostName, host);

    // A second run leaves the existing folder and its mode alone.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(initEnvironment("tolvan", "2.3.0", String(folder)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(modeOf(folder), S_IFDIR | 0755);
}

TEST(EnvironmentTest, RejectedRequestWarnsAndUsesTheDefault) {
    // The process ID keeps the default folder apart from any real one of that name, and the test
    // removes it at the end. The warning is a single line in terminal colour codes.
    std::string name = "tolvan-envtest-" + std::to_string(::getpid());
    std::string expected = "/tmp/" + name;
    testing::internal::CaptureStderr();
    initEnvironment(String(name), "2.3.0", "/var/tmp");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\033[1;31mTemporary folder does not include /tmp/" + name + "\033[0m\n");
    EXPECT_EQ(tmpDir, expected);
    EXPECT_EQ(modeOf(expected), S_IFDIR | 0700);
    ::rmdir(expected.c_str());
}

TEST(EnvironmentTest, FolderPlacedBySomeoneElseIsRefused) {
    TempDir dir;
    // A folder owned by user 4321 and a symbolic link to a folder must both be refused, with a
    // message that names the path.
    std::string foreign = dir.file("foreign");
    ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 4321, 4321), 0);
    std::string link = dir.file("link");
    ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
    for (const std::string& path : {foreign, link}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(initEnvironment("tolvan", "2.3.0", String(path))) << path;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Temporary folder " + path), std::string::npos) << err;
    }
}

TEST(EnvironmentTest, SeedsTheRandomGenerator) {
    TempDir dir;
    ::srandom(1);
    // The first value after seed 1 is recorded; after reseeding with 1 and calling
    // initEnvironment, the next value differs only if initEnvironment reseeds.
    long unseeded = ::random();
    ::srandom(1);
    initEnvironment("tolvan", "2.3.0", String(dir.file("seed")));
    EXPECT_NE(::random(), unseeded);
}

// ----------------------------------------------------------- identities

class IdentityTest : public testing::Test {
protected:
    // Both the real and the effective user ID must be 0; the depth check catches identities left
    // pushed by an earlier test.
    void SetUp() override {
        if (::getuid() != 0 || ::geteuid() != 0) GTEST_SKIP() << "needs root";
        ASSERT_EQ(privilegeDepth(), 0);
    }
    // Pops what is left, then returns the effective IDs to root. seteuid(0) comes first because
    // changing the effective group needs root rights.
    void TearDown() override {
        while (privilegeDepth() > 0) restorePrivileges();
        if (::getuid() == 0) {
            ::seteuid(0);
            ::setegid(0);
        }
    }
    void expectIdentity(uid_t uid, gid_t gid) {
        EXPECT_EQ(::geteuid(), uid);
        EXPECT_EQ(::getegid(), gid);
    }
    TempDir dir;
};

TEST_F(IdentityTest, DropAndRestore) {
    // The test expects serviceUid and serviceGid to be 317 and 100. Only the effective IDs change;
    // the real user ID stays 0, so root can be taken back.
    ASSERT_TRUE(dropPrivileges(serviceUid, serviceGid));
    expectIdentity(317, 100);
    EXPECT_EQ(::getuid(), 0u);
    EXPECT_EQ(privilegeDepth(), 1);
    ASSERT_TRUE(restorePrivileges());
    expectIdentity(0, 0);
    EXPECT_EQ(privilegeDepth(), 0);
}

TEST_F(IdentityTest, RestoreWithoutDrop) {
    EXPECT_FALSE(restorePrivileges());
    expectIdentity(0, 0);
    EXPECT_EQ(privilegeDepth(), 0);
}

TEST_F(IdentityTest, NestedDrops) {
    // Each restore returns to the identity in force before its matching drop, and one restore more
    // than there were drops fails.
    ASSERT_TRUE(dropPrivileges(317, 100));
    ASSERT_TRUE(dropPrivileges(318, 101));
    expectIdentity(318, 101);
    EXPECT_EQ(privilegeDepth(), 2);
    ASSERT_TRUE(restorePrivileges());
    expectIdentity(317, 100);
    EXPECT_EQ(privilegeDepth(), 1);
    ASSERT_TRUE(restorePrivileges());
    expectIdentity(0, 0);
    EXPECT_EQ(privilegeDepth(), 0);
    EXPECT_FALSE(restorePrivileges());
}

TEST_F(IdentityTest, IdentityAlreadyInForceStillPushes) {
    // Pushing the identity already in force still adds a level, so three drops need three restores
    // before root is back.
    ASSERT_TRUE(dropPrivileges(0, 0));
    EXPECT_EQ(privilegeDepth(), 1);
    expectIdentity(0, 0);
    ASSERT_TRUE(dropPrivileges(317, 100));
    ASSERT_TRUE(dropPrivileges(317, 100));
    EXPECT_EQ(privilegeDepth(), 3);
    ASSERT_TRUE(restorePrivileges());
    expectIdentity(317, 100);
    ASSERT_TRUE(restorePrivileges());
    ASSERT_TRUE(restorePrivileges());
    expectIdentity(0, 0);
    EXPECT_EQ(privilegeDepth(), 0);
}

TEST_F(IdentityTest, CurrentUserName) {
    EXPECT_EQ(currentUserName(), "root");
    // The passwd entry is read before dropping; with no entry for 317 the expected name is empty.
    // Reading the name while dropped shows it follows the effective user ID.
    struct passwd* service = ::getpwuid(317);
    std::string expected = service ? service->pw_name : "";
    ASSERT_TRUE(dropPrivileges(317, 100));
    String name = currentUserName();
    ASSERT_TRUE(restorePrivileges());
    EXPECT_EQ(name, expected);
}

// Without a real root user nothing changes identity, and no command runs
// under a failed switch. Run in a child: its real user ID is changed.
TEST_F(IdentityTest, RealUserNotRoot) {
    std::string errors = dir.file("stderr");
    std::string marker = dir.file("marker");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard error goes to a file that the parent compares afterwards.
        int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(fd, 2);
        // Only the real user ID becomes 317 and the effective ID stays 0, so any refusal reflects
        // the real user alone; exit code 100 marks that this setup failed.
        if (::setresuid(317, -1, -1) != 0) ::_exit(100);
        // Each wrong outcome sets its own bit: 1 for a drop that succeeded, 2 for a changed
        // identity or depth, 4 for a restore that succeeded, 8 for a command that ran. Exit 0
        // means all were refused.
        int code = 0;
        if (dropPrivileges(317, 100)) code |= 1;
        if (privilegeDepth() != 0 || ::geteuid() != 0) code |= 2;
        if (restorePrivileges()) code |= 4;
        if (runCommandAsService(String("touch " + std::string(shellQuote(String(marker))))) != -1) code |= 8;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Exactly two identical warnings are expected over the four attempts.
    EXPECT_EQ(readAll(errors), "Failed to drop privileges to UID 317 !\nFailed to drop privileges to UID 317 !\n");
    EXPECT_FALSE(exists(marker));
}

// ------------------------------------------------------------- commands

TEST(RunCommandTest, RawWaitStatus) {
    // runCommand answers the raw wait status. 127 is the shell's exit code for a command it cannot
    // find, and "kill -TERM $$" kills the shell itself, so that status reports a signal, not an
    // exit code.
    int ok = runCommand("true");
    EXPECT_EQ(ok, 0);
    int three = runCommand("exit 3");
    ASSERT_TRUE(WIFEXITED(three));
    EXPECT_EQ(WEXITSTATUS(three), 3);
    int missing = runCommand("/no/such/tool-here 2> /dev/null");
    ASSERT_TRUE(WIFEXITED(missing));
    EXPECT_EQ(WEXITSTATUS(missing), 127);
    int killed = runCommand("kill -TERM $$");
    ASSERT_TRUE(WIFSIGNALED(killed));
    EXPECT_EQ(WTERMSIG(killed), SIGTERM);
}

TEST(RunCommandTest, ShellFeaturesAndRootIdentity) {
    TempDir dir;
    std::string out = dir.file("out");
    // Redirection and ";" need a shell, and quoting keeps the path one word. Writing 0 shows that
    // runCommand runs the line as root here.
    ASSERT_EQ(runCommand(String("id -u > " + std::string(shellQuote(String(out))) + "; echo done >> " +
                                std::string(shellQuote(String(out))))),
              0);
    EXPECT_EQ(readAll(out), "0\ndone\n");
    EXPECT_EQ(runCommand("echo hidden 1> /dev/null 2>&1"), 0);
}

TEST(RunCommandTest, RefusesAnEmbeddedNul) {
    TempDir dir;
    std::string marker = dir.file("marker");
    // runCommand must answer -1 for a NUL inside the line rather than run the part before it,
    // which would create marker.
    String line(std::string("touch ") + marker + std::string(1, '\0') + " other");
    EXPECT_EQ(runCommand(line), -1);
    EXPECT_FALSE(exists(marker));
}

TEST_F(IdentityTest, RunCommandAsService) {
    // The temporary folder is opened to others so the service user can reach the work folder
    // inside it, which is owned by 317:100.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::string work = dir.file("service");
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(::chown(work.c_str(), 317, 100), 0);
    std::string q = shellQuote(String(work));

    // Afterwards the caller must again be root with an empty stack, so runCommandAsService undoes
    // its own switch.
    int status = runCommandAsService(String("id -u > " + q + "/uid; id -g > " + q + "/gid; id -G > " + q +
                                            "/groups; grep '^Uid:' /proc/self/status > " + q + "/status"));
    EXPECT_EQ(status, 0);
    expectIdentity(0, 0);
    EXPECT_EQ(privilegeDepth(), 0);
    EXPECT_EQ(readAll(work + "/uid"), "317\n");
    EXPECT_EQ(readAll(work + "/gid"), "100\n");
    // The supplementary group list must hold only the service group, so root's groups are not
    // carried over.
    EXPECT_EQ(readAll(work + "/groups"), "100\n");
    // Real, effective, saved and file-system user IDs: the tool can not get root back.
    EXPECT_EQ(readAll(work + "/status"), "Uid:\t317\t317\t317\t317\n");
    struct stat st{};
    ASSERT_EQ(::stat((work + "/uid").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 317u);
    EXPECT_EQ(st.st_gid, 100u);

    // The service identity can not write where only root may.
    std::string rootOnly = dir.file("root-only");
    // The folder is owned by root with mode 0755, so the service user may enter it but not create
    // files there: the status must be nonzero and no file may appear.
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0755), 0);
    EXPECT_NE(runCommandAsService(String("echo x > " + std::string(shellQuote(String(rootOnly + "/f"))) +
                                         " 2> /dev/null")),
              0);
    EXPECT_FALSE(exists(rootOnly + "/f"));
    expectIdentity(0, 0);
    EXPECT_EQ(privilegeDepth(), 0);
}

TEST_F(IdentityTest, RunCommandAsServiceInsideABracket) {
    // Mode 0777 lets the dropped identity create the output file directly in the temporary folder.
    // Called inside a drop, runCommandAsService must leave the depth and the effective identity as
    // it found them.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    std::string out = dir.file("uid");
    ASSERT_TRUE(dropPrivileges(317, 100));
    int status = runCommandAsService(String("id -u > " + std::string(shellQuote(String(out)))));
    EXPECT_EQ(privilegeDepth(), 1);
    expectIdentity(317, 100);
    ASSERT_TRUE(restorePrivileges());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readAll(out), "317\n");
}

// ------------------------------------------------------- findExecutable

class FindExecutableTest : public testing::Test {
protected:
    // Writes a one-line shell script at folder/name and sets its mode; the chmod result is not
    // checked.
    std::string tool(const std::string& folder, mode_t mode, const std::string& name = "tar") {
        std::string path = dir.write(folder + "/" + name, "#!/bin/sh\n");
        ::chmod(path.c_str(), mode);
        return path;
    }
    TempDir dir;
};

TEST_F(FindExecutableTest, SearchOrder) {
    std::string local = tool("usr/local/bin", 0755);
    std::string fixed = tool("fixed", 0755);
    tool("noexec", 0644);
    tool("noread", 0111);
    ::mkdir(dir.file("isdir").c_str(), 0755);
    ::mkdir(dir.file("isdir/tar").c_str(), 0755);
    std::string fixedList = dir.file("fixed/");

    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::string expected;
    };
    // PATH comes first, and an unset or empty PATH falls back to the fixed folders. Entries
    // without execute or read rights, a directory named tar and an empty entry are skipped, and a
    // trailing slash is handled.
    const std::vector<Case> cases = {
        {"PATH first", dir.file("usr/local/bin"), local},
        {"PATH unset: fixed folders", std::nullopt, fixed},
        {"PATH empty: fixed folders", std::string(), fixed},
        {"unusable entries skipped", dir.file("noexec") + ":" + dir.file("noread") + ":" + dir.file("isdir") +
                                         "::" + dir.file("usr/local/bin"),
         local},
        {"trailing slash in PATH", dir.file("usr/local/bin/"), local},
    };
    for (const auto& c : cases) {
        const char* pathValue = c.path ? c.path->c_str() : nullptr;
        EXPECT_EQ(findExecutable("tar", pathValue, fixedList.c_str()), c.expected) << c.name;
    }
    // With no usable match the name comes back unchanged. A name containing a slash is returned as
    // given without a search, and an empty name gives an empty answer.
    EXPECT_EQ(findExecutable("tar", dir.file("noexec").c_str(), dir.file("noread/").c_str()), "tar");
    EXPECT_EQ(findExecutable("/x/y", dir.file("usr/local/bin").c_str(), fixedList.c_str()), "/x/y");
    EXPECT_EQ(findExecutable("", dir.file("usr/local/bin").c_str(), fixedList.c_str()), "");
}

TEST_F(FindExecutableTest, FollowsLinksToPrograms) {
    std::string real = tool("real", 0755);
    ::mkdir(dir.file("bin").c_str(), 0755);
    ::symlink(real.c_str(), dir.file("bin/tar").c_str());
    ::symlink(dir.file("nowhere").c_str(), dir.file("bin/dangling").c_str());
    // The link's own path is answered, not its target. A dangling link counts as not found, so
    // only the name comes back.
    EXPECT_EQ(findExecutable("tar", dir.file("bin").c_str(), ""), dir.file("bin/tar"));
    EXPECT_EQ(findExecutable("dangling", dir.file("bin").c_str(), ""), "dangling");
}

TEST_F(FindExecutableTest, ReadsThePathVariable) {
    std::string local = tool("usr/local/bin", 0755, "tolvan-test-tool");
    // PATH is restored, or unset again, before any check, so a failure cannot leave it changed for
    // later tests.
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", dir.file("usr/local/bin").c_str(), 1);
    // The one-argument form reads PATH from the environment. sh is not in that PATH, so finding it
    // shows that built-in fixed folders are searched.
    String found = findExecutable("tolvan-test-tool");
    String sh = findExecutable("sh");
    if (old)
        ::setenv("PATH", saved.c_str(), 1);
    else
        ::unsetenv("PATH");
    EXPECT_EQ(found, local);
    // Not in PATH: found in the fixed folders.
    EXPECT_TRUE(sh == "/usr/bin/sh" || sh == "/bin/sh") << sh;
}

// ---------------------------------------------------------- networkIsUp

TEST(NetworkIsUpTest, CarrierFiles) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> carriers;  // interface -> carrier content
        bool up;
    };
    // Only some interface names count: enp3s0 is ignored even with carrier 1, and one up eth, wlan
    // or ppp interface is enough. Carrier text without a newline still counts, while empty or
    // non-numeric text counts as down. operstate always agrees with carrier here.
    const std::vector<Case> cases = {
        {"no interfaces", {}, false},
        {"only enp3s0", {{"enp3s0", "1\n"}}, false},
        {"eth0 up", {{"eth0", "1\n"}}, true},
        {"eth0 down", {{"eth0", "0\n"}}, false},
        {"wlan1 up behind a down eth0", {{"eth0", "0\n"}, {"wlan1", "1\n"}}, true},
        {"ppp0 up", {{"ppp0", "1"}}, true},
        {"empty carrier", {{"eth1", ""}}, false},
        {"not a number", {{"wlan0", "up\n"}}, false},
        {"all listed down", {{"ppp0", "0\n"}, {"ppp1", "0\n"}, {"eth0", "0\n"}, {"eth1", "0\n"}, {"wlan0", "0\n"},
                              {"wlan1", "0\n"}}, false},
    };
    for (const auto& c : cases) {
        TempDir root;
        ::mkdir(root.file("net").c_str(), 0755);
        for (const auto& [interface, carrier] : c.carriers) {
            root.write("net/" + interface + "/carrier", carrier);
            root.write("net/" + interface + "/operstate", carrier == "1\n" ? "up\n" : "down\n");
        }
        EXPECT_EQ(networkIsUp(String(root.file("net"))), c.up) << c.name;
    }
}

TEST(NetworkIsUpTest, UnreadableCarrierCountsAsDown) {
    TempDir root;
    ::mkdir(root.file("net").c_str(), 0755);
    ::mkdir(root.file("net/eth0").c_str(), 0755);
    ::mkdir(root.file("net/eth0/carrier").c_str(), 0755);  // reading a folder fails
    // A carrier that cannot be read counts as down, and a missing net folder gives false.
    EXPECT_FALSE(networkIsUp(String(root.file("net"))));
    EXPECT_FALSE(networkIsUp(String(root.file("missing"))));
}

// ----------------------------------------------------------------- touch

class TouchTest : public testing::Test {
protected:
    time_t mtime(const std::string& path) {
        struct stat st{};
        ::stat(path.c_str(), &st);
        return st.st_mtime;
    }
    void makeOld(const std::string& path) {
        // Sets the access and modification times to 1 000 000 000 seconds after the epoch, so any
        // later touch gives a larger mtime.
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    TempDir dir;
};

TEST_F(TouchTest, CreatesNewFiles) {
    std::string withContent = dir.file("new");
    // A new file gets the given content, or none, and mode 0600; a missing parent folder makes
    // touch fail instead of creating it.
    EXPECT_TRUE(touch(String(withContent), "first line\n"));
    EXPECT_EQ(readAll(withContent), "first line\n");
    EXPECT_EQ(modeOf(withContent), S_IFREG | 0600);

    std::string empty = dir.file("empty");
    EXPECT_TRUE(touch(String(empty)));
    EXPECT_EQ(readAll(empty), "");
    EXPECT_EQ(modeOf(empty), S_IFREG | 0600);

    EXPECT_FALSE(touch(String(dir.file("no/such/folder/file")), "x"));
}

TEST_F(TouchTest, ExistingFileGetsATimeStampOnly) {
    struct Case {
        const char* name;
        const char* content;
        bool result;
    };
    // The name would run commands if the shell saw it unquoted; they would
    // act in the current folder.
    char* saved = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // For an existing file, touch only updates the time stamp and keeps the content. Passing
    // content makes it answer false, yet the stamp still moves. The name holds a quote, $( ),
    // backticks and a leading dash.
    for (const Case& c : std::vector<Case>{{"plain", "", true}, {"with content", "new content", false}}) {
        std::string path = dir.write("-it's a $(touch x); `touch y`", "old content");
        makeOld(path);
        EXPECT_EQ(touch(String(path), c.content), c.result) << c.name;
        EXPECT_EQ(readAll(path), "old content") << c.name;
        EXPECT_GT(mtime(path), 1000000000) << c.name;
        EXPECT_FALSE(exists(dir.file("x"))) << c.name;
        EXPECT_FALSE(exists(dir.file("y"))) << c.name;
    }
    // A relative name that looks like an option.
    std::string dashed = dir.write("-r", "old");
    makeOld(dashed);
    // The relative name "-r" must be handled as a file, not parsed as an option.
    EXPECT_TRUE(touch("-r"));
    EXPECT_GT(mtime(dashed), 1000000000);
    ::chdir(saved);
    std::free(saved);
}

TEST_F(TouchTest, ExistingUnreadableFileIsRewritten) {
    std::string path = dir.write("locked", "old content");
    // Mode 0200 makes the file unreadable; touch then rewrites it with the new content and answers
    // true.
    ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    EXPECT_TRUE(touch(String(path), "fresh"));
    EXPECT_EQ(readAll(path), "fresh");
}

// ------------------------------------------------------------------ uuid

TEST(UuidTest, TextForm) {
    for (bool timeBased : {false, true}) {
        // Random and time-based forms share one layout: 36 lowercase hex digits with dashes at 8,
        // 13, 18 and 23. Index 14 holds the version digit, 4 or 1, and two calls in a row must
        // differ.
        String a = newUuid(timeBased);
        String b = newUuid(timeBased);
        ASSERT_EQ(a.size(), 36u);
        EXPECT_NE(a, b);
        for (int i = 0; i < 36; ++i) {
            char c = a[i];
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(c, '-') << a;
            else
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
        }
        EXPECT_EQ(a[14], timeBased ? '1' : '4') << a;
    }
}

}  // namespace
}  // namespace corvel
