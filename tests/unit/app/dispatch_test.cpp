// The dispatcher: option effects, validation and the command-phase checks
// that the end-to-end scenarios can not reach in this build.
#include "app/dispatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test-support.h"

namespace corvel {
namespace {

using test::CaptureStdout;
using test::TempDir;

// Runs the option loop over a command line ("tolvan" is prepended).
struct Parsed {
    // Parsed keeps the Tolvan, the argument strings, the argv built over them and the dispatcher
    // together, so every pointer argv holds stays valid while the dispatcher lives.
    std::unique_ptr<Tolvan> app = std::make_unique<Tolvan>();
    std::vector<std::string> words;
    std::vector<char*> argv;
    std::unique_ptr<Dispatcher> dispatcher;
    int status = 0;
    std::string output;

    // "tolvan" is prepended as argv[0] and argv ends with a null pointer. parseOptions then runs
    // with standard output captured. In these tests -1 means parsing finished and the run goes on,
    // while 1 means refusal with a message.
    explicit Parsed(std::vector<std::string> args) : words(std::move(args)) {
        words.insert(words.begin(), "tolvan");
        // argv points into the strings of words, so words must not change after this loop.
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        dispatcher = std::make_unique<Dispatcher>(*app, static_cast<int>(words.size()), argv.data());
        CaptureStdout capture;
        status = dispatcher->parseOptions();
        output = capture.text();
    }
};

// Each bare -f adds the next level, Cmd, then Retr, then Depends, and a fourth adds nothing. Named
// values set only their own bit: -fretr then -f gives Retr plus Cmd. -B and -b both set Build.
TEST(DispatchOptions, ForceEscalatesThroughCmdRetrDepends) {
    struct Row {
        std::vector<std::string> args;
        uint32_t bits;
    } rows[] = {
        {{"-f", "-I", "x"}, force::Cmd},
        {{"-ff", "-I", "x"}, force::Cmd | force::Retr},
        {{"-fff", "-I", "x"}, force::Cmd | force::Retr | force::Depends},
        {{"-ffff", "-I", "x"}, force::Cmd | force::Retr | force::Depends},
        {{"-f", "-f", "-f", "-f", "-I", "x"}, force::Cmd | force::Retr | force::Depends},
        {{"-fretr", "-f", "-I", "x"}, force::Retr | force::Cmd},
        {{"--force=CSV", "-I", "x"}, force::Csv},
        {{"-fosrelease", "-I", "x"}, force::OsRelease},
        {{"-B", "x"}, force::Build},
        {{"-b", "-I", "x"}, force::Build},
    };
    for (const auto& row : rows) {
        Parsed p(row.args);
        EXPECT_EQ(p.status, -1) << row.args[0];
        EXPECT_EQ(p.app->forceBits, row.bits) << row.args[0];
    }
}

// A separate word after -f is not its value. "cmd" becomes an operand and the bare -f gives Cmd.
TEST(DispatchOptions, ForceValueMustBeAttached) {
    Parsed p({"-f", "cmd", "-I", "foo"});
    ASSERT_EQ(p.status, -1);
    EXPECT_EQ(p.app->forceBits, force::Cmd);
    EXPECT_EQ(p.dispatcher->operands().join(","), "cmd,foo");
}

// -X checksums sets Hashes, -X GPG sets Verify and --ignore=update sets Update. -t plus -tt gives
// Unpack, GnuPG and PostFail. An unknown trace word sets no bit, yet parsing still returns -1.
TEST(DispatchOptions, ExcludeAndTraceWords) {
    Parsed a({"-X", "checksums", "-X", "GPG", "--ignore=update", "-I", "x"});
    EXPECT_EQ(a.app->excludeBits, exclude::Hashes | exclude::Verify | exclude::Update);
    Parsed b({"-tall", "-I", "x"});
    EXPECT_EQ(b.app->traceBits, trace::All);
    Parsed c({"-t", "-tt", "-I", "x"});
    EXPECT_EQ(c.app->traceBits, trace::Unpack | trace::GnuPG | trace::PostFail);
    Parsed d({"-tbogus", "-I", "x"});
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.app->traceBits, 0u);
}

// A later info option replaces an earlier one: "-i meta" then -M gives manifest. Search options
// pick manifest and set their match bits. "-i checksums" sets the Checksums match, and "-l descr"
// gives the text kind.
TEST(DispatchOptions, InfoKindsAndMatchBits) {
    struct Row {
        std::vector<std::string> args;
        const char* kind;
        uint32_t match;
    } rows[] = {
        {{"-MM", "x"}, "manifest2", 0},
        {{"-i", "meta", "-M", "x"}, "manifest", 0},
        {{"-m", "x"}, "metadata", 0},
        {{"--show", "x"}, "summary", 0},
        {{"-e", "-x", "x"}, "manifest", match::Name | match::Exact},
        {{"--path", "x"}, "manifest", match::Path},
        {{"-i", "checksums", "x"}, "checksums", match::Checksums},
        {{"-l", "descr", "x"}, "text", 0},
    };
    for (const auto& row : rows) {
        Parsed p(row.args);
        EXPECT_EQ(p.status, -1) << row.args[0];
        EXPECT_EQ(p.app->infoKind, row.kind) << row.args[0];
        EXPECT_EQ(p.app->matchMode, row.match) << row.args[0];
    }
}

// One -q changes neither verbosity nor quiet and keeps colours. A second -q sets quiet to 1 and
// empties the colour escapes. The four single flags together set assumeYes, autoYes and exitDelay
// and leave randomMirrors and finalize off.
TEST(DispatchOptions, QuietTwiceSwitchesColoursOff) {
    Parsed once({"-q", "-I", "x"});
    EXPECT_EQ(once.app->verbosity, 0);
    EXPECT_EQ(once.app->quiet, 0);
    EXPECT_FALSE(once.app->colors.error.empty());
    Parsed twice({"-q", "-q", "-I", "x"});
    EXPECT_EQ(twice.app->quiet, 1);
    EXPECT_TRUE(twice.app->colors.error.empty());
    Parsed verbose({"-vv", "-I", "x"});
    EXPECT_EQ(verbose.app->verbosity, 3);
    Parsed flags({"-y", "-k", "-n", "-Z", "-I", "x"});
    EXPECT_TRUE(flags.app->assumeYes);
    EXPECT_TRUE(flags.app->autoYes);
    EXPECT_TRUE(flags.app->exitDelay);
    EXPECT_FALSE(flags.app->randomMirrors);
    EXPECT_FALSE(flags.app->finalize);
}

TEST(DispatchOptions, LocationKinds) {
    TempDir dir;
    std::string folder = dir.path() + "/repo";
    mkdir(folder.c_str(), 0755);
    std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);

    Parsed www({"-L", "www.example.org/repo", "-I", "x"});
    EXPECT_EQ(www.app->networkLocation, "http://www.example.org/repo");
    Parsed https({"-L", "https://mirror.example.org/", "-I", "x"});
    EXPECT_EQ(https.app->networkLocation, "https://mirror.example.org/");
    Parsed plain({"-L", folder, "-I", "x"});
    EXPECT_EQ(plain.app->folderLocation, folder);
    Parsed linked({"-L", link, "-I", "x"});
    EXPECT_EQ(linked.app->folderLocation, link);
    Parsed media({"-L", "usb://" + folder, "-I", "x"});
    EXPECT_EQ(media.app->folderLocation, folder);
    Parsed bad({"-L", "nonsense", "-I", "x"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("Invalid repository location !"), std::string::npos);
}

// An existing file after -W selects the Clone command and becomes the clone source.
TEST(DispatchOptions, CloneSourceFromTimeStamp) {
    TempDir dir;
    std::string file = dir.write("record.desktop", "data");
    Parsed p({"-W", file});
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(p.app->command, cmd::Clone);
    EXPECT_EQ(p.app->cloneSource, file);
    // A time stamp names a record under /etc/tolvan/syncing/, which does not exist here.
    Parsed stamp({"-W", "2026-12-15T07:30+0000"});
    EXPECT_EQ(stamp.status, 1);
    EXPECT_NE(stamp.output.find("Invalid argument '2026-12-15T07:30+0000' !"), std::string::npos);
}

// validate drops trailing slashes from the target root and stores "/" as empty. holdsLock is set
// so the lock check does not refuse first.
TEST(DispatchValidate, TargetRootIsNormalised) {
    TempDir dir;
    struct Row {
        std::string given, stored;
    } rows[] = {{"/", ""}, {dir.path() + "/", dir.path()}, {dir.path() + "//", dir.path()}};
    for (const auto& row : rows) {
        Parsed p({"-T", row.given, "-l", "all", "x"});
        ASSERT_EQ(p.status, -1);
        p.app->holdsLock = true;
        CaptureStdout capture;
        EXPECT_EQ(p.dispatcher->validate(), -1);
        EXPECT_EQ(p.app->targetRoot, row.stored) << row.given;
    }
}

// The rows follow the order of the checks, each passing the earlier ones and failing the one named
// by its message. The second loop shows read-only commands pass validation without holding the
// lock.
TEST(DispatchValidate, RefusalsInOrder) {
    struct Row {
        std::vector<std::string> args;
        bool holdsLock;
        const char* message;
    } rows[] = {
        {{"x"}, true, "Command missing, use tolvan --help or man tolvan !"},
        {{"-I", "-R", "x"}, true, "Mixing commands, use tolvan --help or man tolvan !"},
        {{"-O", "slackware", "-I", "x"}, true, "Can only use '--origin' option with upgrade command !"},
        {{"-x", "-S", "x"}, true, "Can only use search options with --info manifest !"},
        {{"-I", "x"}, false, "of a running instance, or stale lock file !"},
        {{"-C"}, false, "Only info and list commands are allowed; because"},
    };
    for (const auto& row : rows) {
        Parsed p(row.args);
        ASSERT_EQ(p.status, -1);
        p.app->holdsLock = row.holdsLock;
        CaptureStdout capture;
        EXPECT_EQ(p.dispatcher->validate(), 1) << row.message;
        EXPECT_NE(capture.text().find(row.message), std::string::npos) << row.message;
    }
    for (auto args : std::vector<std::vector<std::string>>{{"-l", "all", "x"}, {"-S", "x"}, {"-N"}, {"-Q", "apps"}}) {
        Parsed p(args);
        p.app->holdsLock = false;
        CaptureStdout capture;
        EXPECT_EQ(p.dispatcher->validate(), -1) << args[0] << " is read-only";
    }
}

// Years from 2000 to 2057 pass, as the bounds rows show, and non-digits are refused. "-Q apps"
// ignores its argument. With no argument the year becomes currentYear().
TEST(DispatchCommand, QueryYears) {
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* message;
    } rows[] = {
        {{"-N", "1999"}, 1, "Invalid year argument '1999' !"},
        {{"-N", "2058"}, 1, "Invalid year argument '2058' !"},
        {{"-A", "20x0"}, 1, "Invalid year argument '20x0' !"},
        {{"-N", "2000"}, -1, nullptr},
        {{"-Q", "advisories", "2057"}, -1, nullptr},
        {{"-Q", "updates", "advisory"}, 1, "Invoke command as '-Q advisory <year>' or '-A <year>' !"},
        {{"-Q", "apps", "whatever"}, -1, nullptr},
    };
    for (const auto& row : rows) {
        Parsed p(row.args);
        ASSERT_EQ(p.status, -1);
        String year;
        CaptureStdout capture;
        EXPECT_EQ(p.dispatcher->parseQueryYear(year), row.status) << row.args[1];
        if (row.message) {
            EXPECT_NE(capture.text().find(row.message), std::string::npos) << row.message;
        }
    }
    Parsed current({"-N"});
    String year;
    EXPECT_EQ(current.dispatcher->parseQueryYear(year), -1);
    EXPECT_EQ(year, current.app->currentYear());
}

// The argument is version, optional architecture and ignored further fields. i686 maps to i486 and
// x86_64 to amd64, and no architecture keeps the installed one. Changing architecture needs a
// target root. Even then amd64 to i486 passes while i486 to amd64 and amd64 to aarch64 are
// refused.
TEST(DispatchCommand, UpgradeArgument) {
    struct Row {
        std::string arg;
        const char* installed;
        bool target;
        int status;
        const char* version;
        const char* arch;
        const char* message;
    } rows[] = {
        {"1.4", "amd64", false, -1, "1.4", "amd64", nullptr},
        {"1.4:x86_64:extra", "amd64", false, -1, "1.4", "amd64", nullptr},
        {"1.2:i686", "i486", false, -1, "1.2", "i486", nullptr},
        {"1.2:i686", "amd64", true, -1, "1.2", "i486", nullptr},
        {"1.2:i686", "amd64", false, 1, "1.2", "i486", "Cannot upgrade to an i486 installation !"},
        {"1.2:sparc", "amd64", false, 1, "1.2", "", "Invalid processor architecture specified (sparc) !"},
        {"1.2;1.3", "amd64", false, 1, "", "", "Invalid upgrade version '1.2;1.3' !"},
        {"1.4:amd64", "i486", true, 1, "1.4", "amd64", "Can only upgrade to a 32-bit installation !"},
        {"1.4:aarch64", "amd64", true, 1, "1.4", "aarch64", "Can only upgrade to a Arm 64-bit installation !"},
    };
    for (const auto& row : rows) {
        Parsed p({"-u", row.arg});
        ASSERT_EQ(p.status, -1);
        p.app->arch = row.installed;
        if (row.target) p.app->targetRoot = "/mnt/new";
        CaptureStdout capture;
        EXPECT_EQ(p.dispatcher->checkUpgradeArgument(), row.status) << row.arg;
        // upgradeArch is checked when the argument passed or the row names an arch, and the
        // version only when the row names one.
        if (row.status < 0 || row.arch[0]) {
            EXPECT_EQ(p.app->upgradeArch, row.arch) << row.arg;
        }
        if (row.version[0]) {
            EXPECT_EQ(p.app->upgradeVersion, row.version) << row.arg;
        }
        if (row.message) {
            EXPECT_NE(capture.text().find(row.message), std::string::npos) << row.arg;
        }
    }
    // A cross upgrade with no version argument is refused.
    Parsed cross({"-u"});
    cross.app->crossUpgrade = true;
    CaptureStdout capture;
    EXPECT_EQ(cross.dispatcher->checkUpgradeArgument(), 1);
    EXPECT_NE(capture.text().find("Must specify an upgrade version !"), std::string::npos);
}

// After "--" an invalid word is reported but the scan still passes with the rest. Compressed
// archive names and non-package files are refused. Globs and missing paths are kept as names. A
// package list is refused with -l.
TEST(DispatchCommand, ArgumentScan) {
    TempDir dir;
    std::string pkg = dir.write("foo-1.0-x86_64-1.tkg", "zip");
    std::string txt = dir.write("notes.txt", "x");
    std::string list = dir.write("set.lst", "bash\n");
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* message;
        const char* accepted;
    } rows[] = {
        {{"-I", "--", "---", "bash"}, -1, "Invalid argument '---' !", "bash"},
        {{"-I", "foo.txz"}, 1, "Cannot specify compressed archives as arguments !", ""},
        {{"-I", "foo.tar.bz2"}, 1, "Cannot specify compressed archives as arguments !", ""},
        {{"-i", "meta", pkg}, -1, nullptr, pkg.c_str()},
        {{"-R", pkg}, -1, nullptr, pkg.c_str()},
        {{"-I", txt}, 1, "Invalid argument", ""},
        {{"-I", "x11/*"}, -1, nullptr, "x11/*"},
        {{"-I", "no/such/path"}, -1, nullptr, "no/such/path"},
        {{"-l", "all", list}, 1, "Can only use package list with basic commands;", ""},
    };
    for (const auto& row : rows) {
        Parsed p(row.args);
        ASSERT_EQ(p.status, -1);
        CaptureStdout capture;
        EXPECT_EQ(p.dispatcher->scanArguments(), row.status) << row.args[1];
        if (row.message) {
            EXPECT_NE(capture.text().find(row.message), std::string::npos) << row.args[1];
        }
        EXPECT_EQ(p.app->packageArgs.join(","), row.accepted) << row.args[1];
    }
}

// "section/name" splits at the slash and "name_version" at the underscore. A leading underscore or
// slash, or a section already given, leaves the rest whole. A trailing underscore or slash, or
// '|', is refused with the man page hint and leaves the argument unchanged.
TEST(DispatchChecks, SplitPackageArgument) {
    struct Row {
        const char* arg;
        bool ok;
        const char* name;
        const char* version;
        const char* section;
    } rows[] = {
        {"xap/firefox", true, "firefox", "", "xap"},
        {"bash_5.2", true, "bash", "5.2", ""},
        {"_bash", true, "_bash", "", ""},
        {"/usr", true, "/usr", "", ""},
        {"a/b_1", true, "b_1", "", "a"},
        {"bash_", false, "bash_", "", ""},
        {"xap/", false, "xap/", "", ""},
        {"a|", false, "a|", "", ""},
    };
    Tolvan app;
    for (const auto& row : rows) {
        String arg(row.arg), version, section;
        CaptureStdout capture;
        EXPECT_EQ(app.splitPackageArgument(arg, version, section), row.ok) << row.arg;
        EXPECT_EQ(arg, row.name) << row.arg;
        EXPECT_EQ(version, row.version) << row.arg;
        EXPECT_EQ(section, row.section) << row.arg;
        if (!row.ok) {
            EXPECT_NE(capture.text().find("See man page for detailed information !"), std::string::npos);
        }
    }
}

// checkFileArgument sets both flags for each file. Both start true, so a false in the results
// shows they were cleared. A package is allowed for info and install and an archive only for
// install. A missing file passes with both flags false.
TEST(DispatchChecks, FileArguments) {
    TempDir dir;
    std::string pkg = dir.write("foo-1.0-x86_64-1.tkg", "zip");
    std::string archive = dir.write("foo-1.0-x86_64-1.txz", "xz");
    Tolvan app;
    app.patterns.compile();
    struct Row {
        uint32_t command;
        std::string arg;
        bool ok, isPackage, isArchive;
        const char* message;
    } rows[] = {
        {cmd::Info, pkg, true, true, false, nullptr},
        {cmd::Install, pkg, true, true, false, nullptr},
        {cmd::Remove, pkg, false, true, false, "Can only install, or query info from 'foo-1.0-x86_64-1.tkg' !"},
        {cmd::Install, archive, true, false, true, nullptr},
        {cmd::Info, archive, false, false, true, "Can only install package [foo-1.0-x86_64-1.txz] !"},
        {cmd::Info, "no-such-file.tkg", true, false, false, nullptr},
    };
    for (const auto& row : rows) {
        app.command = row.command;
        bool isPackage = true, isArchive = true;
        CaptureStdout capture;
        EXPECT_EQ(app.checkFileArgument(row.arg, isPackage, isArchive), row.ok) << row.arg;
        EXPECT_EQ(isPackage, row.isPackage) << row.arg;
        EXPECT_EQ(isArchive, row.isArchive) << row.arg;
        if (row.message) {
            EXPECT_NE(capture.text().find(row.message), std::string::npos) << row.arg;
        }
    }
}

// The stamp is the next whole minute strictly after now. 1700000000 is 20 seconds past a minute,
// giving 1700000040. 1700000040 is exact, so it gives 1700000100.
TEST(DispatchStartup, RunTimeStampIsTheNextWholeMinute) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Row {
        time_t now, stamp;
    } rows[] = {{1700000000, 1700000040}, {1700000040, 1700000100}, {1700000099, 1700000100}};
    for (const auto& row : rows) EXPECT_EQ(computeRunTimeStamp(row.now), row.stamp) << row.now;
}

// takeLock creates an empty file with mode 0600. A second take of the held path fails, and so does
// a path whose folder is missing.
TEST(DispatchStartup, LockIsExclusive) {
    TempDir dir;
    std::string path = dir.file("tolvan.lock");
    EXPECT_TRUE(takeLock(path.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_FALSE(takeLock(path.c_str()));
    EXPECT_FALSE(takeLock(dir.file("missing/tolvan.lock").c_str()));
}

// The two classes are checked separately. Upgrade is not read-only but is modifying, and Remove,
// Purge and Clean are neither read-only nor modifying.
TEST(DispatchStartup, CommandClasses) {
    for (uint32_t c : {cmd::List, cmd::Info, cmd::Search, cmd::News, cmd::Advisory, cmd::Updates, cmd::Upgrades,
                       cmd::Apps})
        EXPECT_TRUE(isReadOnlyCommand(c)) << commandName(c);
    for (uint32_t c : {cmd::Install, cmd::Remove, cmd::Restore, cmd::Clean, cmd::Replicate, cmd::Upgrade})
        EXPECT_FALSE(isReadOnlyCommand(c)) << commandName(c);
    for (uint32_t c : {cmd::Install, cmd::Update, cmd::Upgrade, cmd::Websync, cmd::Build, cmd::Fetch})
        EXPECT_TRUE(isModifyingCommand(c)) << commandName(c);
    for (uint32_t c : {cmd::Remove, cmd::Purge, cmd::List, cmd::Clean})
        EXPECT_FALSE(isModifyingCommand(c)) << commandName(c);
}

}  // namespace
}  // namespace corvel
