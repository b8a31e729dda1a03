// Mirror selection and order, install media (the command lines, and the
// recognition of a mounted medium), the mirror check for one repository and
// the refresh of the checksum lists from local copies, and the refresh of the
// factory mirror list from a signed copy served over HTTP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/repo/mirrors.h"
#include "app/repo/sources.h"
#include "app/stdio-redirect.h"
#include "app/tolvan.h"
#include "repo/servers.h"
#include "repo/source-fixture.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::InputFeed;
using test::readAll;

std::vector<std::string> asVector(const StringList& list) { return std::vector<std::string>(list.begin(), list.end()); }

StringList listOf(const std::vector<std::string>& lines) {
    StringList list;
    for (const std::string& line : lines) list.push_back(line);
    return list;
}

// ------------------------------------------------------------ selection

class SelectMirrors : public test::SourceFixture {
protected:
    // Random ordering is switched off so selection output follows file order. The mirror lines
    // interleave own-distribution (o), source-distribution (s) and other-distribution (x) lines,
    // so the filter has to skip lines between matches.
    void SetUp() override {
        SourceFixture::SetUp();
        app.randomMirrors = false;
        app.mirrorLines = listOf({o1, s1, o2, x1, s2, o3});
    }

    // Runs selectMirrors with stdout captured; the return value goes back to the caller and the
    // printed messages go into `text` when it is given. The fixture's `locals` are always passed
    // as the local lines.
    bool select(const std::string& variant, bool exact, StringList& out, std::string* text = nullptr) {
        bool result = false;
        const std::string printed = stdoutOf([&] { result = app.selectMirrors(locals, out, variant, exact); });
        if (text) *text = printed;
        return result;
    }

    // The fields are site, path, country, release, arch, variant and gpg flag. The o lines spell
    // their variant three ways (corvelos, corvel, CorvelOS), and the cases below expect all three
    // to match both "corvelos" and "corvel".
    const std::string o1 = "https://www.corvelos.org /distro/slackware us stable amd64 corvelos gpg";
    const std::string s1 = "http://m1.example /slackware us stable amd64 slackware gpg";
    const std::string o2 = "https://m2.example /corvelos/slackware us stable amd64 corvel gpg";
    const std::string x1 = "https://x.example /salix us stable amd64 salix nogpg";
    const std::string s2 = "https://m3.example /slackware de stable amd64 slackware gpg";
    const std::string o3 = "https://m4.corvelos.org /corvelos de stable amd64 CorvelOS gpg";
    // Two local lines with file and usb sites; every expected selection lists them first and in
    // reverse order, l2 before l1.
    const std::string l1 = "file:/srv/a /x local stable amd64 slackware gpg";
    const std::string l2 = "usb:/dev/sdb1 / local stable amd64 corvelos gpg";
    StringList locals = listOf({l1, l2});
};

TEST_F(SelectMirrors, LinesOfTheVariantInFileOrderWithLocalLinesFirst) {
    struct Case {
        const char* variant;
        bool exact;
        std::vector<std::string> expected;
    };
    // Each expected result is the local lines followed by the matching mirror lines in file order.
    // A non-exact "slackware" also takes the own o lines, while an exact one keeps only s1 and s2.
    // "SALIX" in upper case still picks x1.
    const std::vector<Case> cases = {
        // The first own line is the primary one.
        {"corvelos", false, {l2, l1, o1, o2, o3}},
        {"corvel", false, {l2, l1, o1, o2, o3}},
        // The own mirrors also carry the source distribution.
        {"slackware", false, {l2, l1, o1, s1, o2, s2, o3}},
        {"SALIX", false, {l2, l1, x1}},
        {"corvel", true, {l2, l1, o1, o2, o3}},
        {"slackware", true, {l2, l1, s1, s2}},
    };
    // Each run starts with a stale entry in `out`, so equality with `expected` shows that
    // selectMirrors clears the list before filling it.
    for (const Case& c : cases) {
        StringList out;
        out.push_back("stale entry");
        EXPECT_TRUE(select(c.variant, c.exact, out)) << c.variant;
        EXPECT_EQ(asVector(out), c.expected) << c.variant << (c.exact ? " exact" : "");
    }
}

// "slacky" matches no line, so the call fails, leaves `out` empty and prints three separate hints:
// no mirror, a possibly missing variant entry, and a possibly corrupted database.
TEST_F(SelectMirrors, NoLineForTheVariantIsReported) {
    StringList out;
    std::string text;
    EXPECT_FALSE(select("slacky", false, out, &text));
    EXPECT_TRUE(out.empty());
    EXPECT_NE(text.find("\nNo valid mirror found !\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Variant entry 'slacky' may be missing from sources.lst !"), std::string::npos) << text;
    EXPECT_NE(text.find("The database field 'archive-pkgsrc' is empty.\nYour package database might be corrupted !"),
              std::string::npos)
        << text;

    // The source distribution itself is not named as a missing variant.
    app.mirrorLines = listOf({x1});
    // With only x1 present, selecting "slackware" still fails, but the missing-variant hint is
    // left out because slackware is the source distribution itself.
    EXPECT_FALSE(select("slackware", false, out, &text));
    EXPECT_EQ(text.find("Variant entry"), std::string::npos) << text;
}

TEST_F(SelectMirrors, ALineWithoutVariantIsSkippedAndReported) {
    // The appended line has only five fields and no variant. Clearing `locals` makes the expected
    // output hold nothing but mirror lines.
    app.mirrorLines.push_back("http://e.example /slackware us stable amd64");
    StringList out;
    std::string text;
    locals.clear();
    // The malformed line is skipped rather than failing the call: the exact "slackware" selection
    // still returns s1 and s2 and prints the extra-spaces warning.
    EXPECT_TRUE(select("slackware", true, out, &text));
    EXPECT_EQ(asVector(out), (std::vector<std::string>{s1, s2}));
    EXPECT_NE(text.find("There might be extra spaces in your sources file, or\nyour package database might be corrupted !"),
              std::string::npos)
        << text;

    // Nothing is reported when no line lacks its Variant.
    app.mirrorLines.pop_back();
    // Once the malformed line is removed, a second call prints nothing at all, so the warning
    // comes from the line present in that call and not from state left by the earlier one.
    EXPECT_TRUE(select("slackware", true, out, &text));
    EXPECT_EQ(text, "");
}

TEST_F(SelectMirrors, RandomOrderYieldsEveryOrderAndKeepsThePrimaryFirst) {
    app.randomMirrors = true;
    std::set<std::vector<std::string>> orders;
    // srandom seeds 1 to 64 drive the shuffle. With an empty primary nothing is prepended, and the
    // set must end up holding exactly the two orders of A and B.
    for (unsigned seed = 1; seed <= 64; ++seed) {
        ::srandom(seed);
        StringList out = listOf({"A", "B"});
        app.orderMirrors(out, "");
        orders.insert(asVector(out));
    }
    EXPECT_EQ(orders, (std::set<std::vector<std::string>>{{"A", "B"}, {"B", "A"}}));

    const std::vector<std::string> six = {"1", "2", "3", "4", "5", "6"};
    std::set<std::string> firsts;
    for (unsigned seed = 1; seed <= 64; ++seed) {
        ::srandom(seed);
        StringList out = listOf(six);
        // The primary "P" always comes first. The list grows to seven entries, and the remaining
        // six, once sorted, must equal the input, so the shuffle neither drops nor duplicates
        // entries.
        app.orderMirrors(out, "P");
        std::vector<std::string> got = asVector(out);
        ASSERT_EQ(got.size(), 7u);
        EXPECT_EQ(got.front(), "P");
        firsts.insert(got[1]);
        std::vector<std::string> rest(got.begin() + 1, got.end());
        std::sort(rest.begin(), rest.end());
        EXPECT_EQ(rest, six);
    }
    // At least three different entries must reach the second position across the 64 seeds, so an
    // ordering that only ever swapped one pair would fail here.
    EXPECT_GT(firsts.size(), 2u);

    // With random ordering off, the input order is kept and "P" is simply put in front.
    app.randomMirrors = false;
    StringList out = listOf(six);
    app.orderMirrors(out, "P");
    EXPECT_EQ(asVector(out), (std::vector<std::string>{"P", "1", "2", "3", "4", "5", "6"}));
}

// ------------------------------------------------------------ install media

TEST(InstallMedia, DeviceAndCommandLines) {
    struct DeviceCase {
        const char* site;
        const char* device;
    };
    for (const DeviceCase& c : std::vector<DeviceCase>{{"usb:/dev/sdb1", "/dev/sdb1"},
                                                       {"CDROM:///dev/sr0", "/dev/sr0"},
                                                       {"disk:dev/sda2", "/dev/sda2"},
                                                       {"http://m.example", "http://m.example"}})
        EXPECT_EQ(mediaDevice(c.site), c.device) << c.site;

    struct Case {
        const char* kind;
        const char* device;
        int attempt;
        const char* command;
    };
    // usb and zip use a plain mount, dvd and cdrom add the udf,iso9660 types, and drive, disk and
    // media remount read-only with noexec. Attempts 1 to 4 send stderr to /dev/null; attempt 5
    // leaves it out, so mount's own error reaches the terminal.
    const std::vector<Case> cases = {
        {"usb", "/dev/sdb1", 1, "mount  '/dev/sdb1' '/media/usb0' 2> /dev/null"},
        {"zip", "/dev/sdc", 4, "mount  '/dev/sdc' '/media/zip0' 2> /dev/null"},
        {"dvd", "/dev/sr0", 2, "mount -t 'udf,iso9660' '/dev/sr0' '/media/dvd0' 2> /dev/null"},
        {"cdrom", "/dev/sr0", 5, "mount -t 'udf,iso9660' '/dev/sr0' '/media/cdrom0'"},
        {"drive", "/dev/sda3", 1, "mount -o remount,ro,noexec '/dev/sda3' '/media/drive0' 2> /dev/null"},
        {"disk", "/dev/a b", 5, "mount -o remount,ro,noexec '/dev/a b' '/media/disk0'"},
        {"media", "/dev/x';reboot;'", 3,
         "mount -o remount,ro,noexec '/dev/x'\\'';reboot;'\\''' '/media/media0' 2> /dev/null"},
        {"file", "/srv/repo", 1, ""},
        {"http", "/dev/sdb1", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mountCommand(c.kind, c.device, std::string("/media/") + c.kind + "0", c.attempt), c.command)
            << c.kind;
    // umountCommand quotes the device the same way and always silences stderr.
    EXPECT_EQ(umountCommand("/dev/a'b"), "umount '/dev/a'\\''b' 2> /dev/null");
}

TEST_F(SelectMirrors, AMountedMediumOfTheDistributionIsUsedAsItIs) {
    // The medium's os-release names Corvel::OS, and etc/mtab under the sandbox lists /dev/sdz9 as
    // mounted on that folder.
    const std::string folder = sys.path() + "/media/usb0";
    sys.write("media/usb0/os-release", "NAME=Corvel::OS\nVERSION=1.3\n");
    sys.write("etc/mtab", "proc /proc proc rw 0 0\n/dev/sdz9 " + folder + " vfat ro 0 0\n");
    EXPECT_TRUE(isCorvelMedium(folder));
    // The already-mounted medium is used without a mount attempt. mediaTable maps the device to
    // the folder with a trailing slash, localRepositoryFolder gets the same value, and no device
    // is recorded as tried.
    EXPECT_TRUE(app.mountInstallMedia("usb", "/dev/sdz9"));
    EXPECT_EQ(app.mediaTable.get("/dev/sdz9"), folder + "/");
    EXPECT_EQ(app.localRepositoryFolder, folder + "/");
    EXPECT_TRUE(app.triedDevices.empty());

    // Changing NAME in os-release is enough for the folder to stop being recognised.
    sys.write("media/usb0/os-release", "NAME=Other\n");
    EXPECT_FALSE(isCorvelMedium(folder));
}

TEST_F(SelectMirrors, AMediumKindThatCannotBeMountedFailsAfterFiveAttempts) {
    // The feed supplies one return for the load-media prompt; "next\n" being left unread shows the
    // prompt consumed exactly one line.
    InputFeed feed("\nnext\n");
    bool mounted = true;
    // Kind "file" yields an empty mount command, so no attempt can succeed.
    const std::string text = stdoutOf([&] { mounted = app.mountInstallMedia("file", "/srv/repo"); });
    EXPECT_FALSE(mounted);
    EXPECT_EQ(feed.rest(), "next\n");
    EXPECT_NE(text.find("Please load your INSTALL media; then, press return !"), std::string::npos) << text;
    EXPECT_NE(text.find("Trying to mount /srv/repo install media !"), std::string::npos) << text;
    EXPECT_NE(text.find("\nCould not access Corvel::OS '/srv/repo' install media !\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Comment out the '/srv/repo'  entry in sources.lst; if\nyou do not want the /srv/repo device "
                        "to be accessed."),
              std::string::npos)
        << text;
    // The mount point is still created under the sandbox even though nothing was mounted. The
    // device is recorded in triedDevices and mediaTable stays empty.
    EXPECT_TRUE(fs::is_directory(sys.path() + "/media/file0"));
    EXPECT_EQ(app.triedDevices, (std::set<String>{"/srv/repo"}));
    EXPECT_TRUE(app.mediaTable.empty());
}

// ------------------------------------------------------------ mirror check

TEST_F(SelectMirrors, PortsCheckTriesHttpMirrorsUpToTheLimitAndFailsByCommand) {
    // Two http(s) slackware lines, one ftp line, one rsync line and a salix line. Only s1 and s2
    // are fetched, so the count is 2, and ftp or rsync sites never appear even when the force bits
    // name them.
    app.mirrorLines = listOf({s1, "ftp://f.example /slackware us stable amd64 slackware gpg", s2,
                              "rsync://r.example /slackware us stable amd64 slackware gpg", x1});
    struct Case {
        uint32_t command;
        uint32_t force;
        bool expected;
    };
    // The outcome after the failed fetches depends on the command. Install fails unless force::Cmd
    // is set, Fetch and Update succeed, and Build fails even with force::Ftp.
    const std::vector<Case> cases = {
        {cmd::Install, 0, false},
        {cmd::Install, force::Cmd, true},
        {cmd::Fetch, 0, true},
        {cmd::Update, force::Ftp | force::Rsync, true},
        {cmd::Build, force::Ftp, false},
    };
    for (const Case& c : cases) {
        app.command = c.command;
        app.forceBits = c.force;
        // `result` starts as the opposite of the expected value, so a call that never assigned it
        // would fail the check.
        bool result = !c.expected;
        const std::string text = stdoutOf([&] { result = app.checkMirrorsForUpdates("ports", "slackware"); });
        EXPECT_EQ(result, c.expected) << c.command << " " << c.force;
        // checkMirrorsForUpdates must leave forceBits as it found them.
        EXPECT_EQ(app.forceBits, c.force);
        EXPECT_NE(text.find("Checking slackware mirrors for updates ..."), std::string::npos) << text;
        EXPECT_EQ(countOf(text, "Fetching ports archive from "), 2) << text;
        EXPECT_NE(text.find("Fetching ports archive from http://m1.example ...\nFailed to retrieve http://m1.example !"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("ftp://"), std::string::npos) << text;
        EXPECT_EQ(text.find("rsync://"), std::string::npos) << text;
    }

    // At most "max-sync-mirrors" lines; values below 3 mean 8.
    app.mirrorLines.clear();
    // Ten http lines let the max-sync-mirrors limit be observed directly.
    for (int i = 0; i < 10; ++i)
        app.mirrorLines.push_back("http://m" + std::to_string(i) + ".example /s us stable amd64 slackware gpg");
    app.command = cmd::Install;
    app.forceBits = 0;
    // A setting of 3 gives 3 fetch attempts. A setting of 2 is below 3 and becomes 8. A setting of
    // 12 is capped at 10 because only ten lines exist.
    for (const auto& [setting, tries] : std::vector<std::pair<int, int>>{{3, 3}, {2, 8}, {12, 10}}) {
        app.maxSyncMirrors = setting;
        const std::string text = stdoutOf([&] { app.checkMirrorsForUpdates("ports", "slackware"); });
        EXPECT_EQ(countOf(text, "Fetching ports archive from "), tries) << setting;
    }
}

TEST_F(SelectMirrors, ARecentLocalCopyIsUsedUnlessForced) {
    // Recent copies of the ports archive and the salix checksum list are placed in the target
    // cache, so neither check needs to fetch anything.
    target.write("var/cache/tolvan/ports/slackware.ports.tgz", "archive");
    target.write("var/cache/tolvan/checksums/salix.checksums",
                 "0123456789abcdef0123456789abcdef  ./x86_64/14.2/a-1-x86_64-1.txz\n");
    std::string text = stdoutOf([&] { EXPECT_TRUE(app.checkMirrorsForUpdates("ports", "slackware")); });
    EXPECT_EQ(text.find("Fetching"), std::string::npos) << text;

    text = stdoutOf([&] { EXPECT_TRUE(app.checkMirrorsForUpdates("checksums", "salix")); });
    // The checksum entry is keyed without its leading "./".
    EXPECT_EQ(app.checksums.get("x86_64/14.2/a-1-x86_64-1.txz"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(text.find("Fetching"), std::string::npos) << text;

    // force::Cmd makes the ports check fetch even though a recent local copy exists.
    app.forceBits = force::Cmd;
    text = stdoutOf([&] { app.checkMirrorsForUpdates("ports", "slackware"); });
    EXPECT_NE(text.find("Fetching ports archive from http://m1.example ..."), std::string::npos) << text;
}

// ------------------------------------------------------------ refresh from local lists

class RefreshChecksums : public test::SourceFixture {
protected:
    // The cache holds three lists. slackware has 32-character hashes and two entries, one a .txz
    // package and one a .txt file. corvelos has a 64-character hash, and salix a 32-character
    // hash.
    void SetUp() override {
        SourceFixture::SetUp();
        app.command = cmd::Install;
        target.write("var/cache/tolvan/checksums/slackware.checksums",
                     std::string(32, 'a') + "  ./slackware64/a/bash-5.0-x86_64-1.txz\n" + std::string(32, 'b') +
                         "  ./slackware64/a/bash-5.0-x86_64-1.txt\n");
        target.write("var/cache/tolvan/checksums/corvelos.checksums",
                     std::string(64, 'c') + "  ./amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg\n");
        target.write("var/cache/tolvan/checksums/salix.checksums",
                     std::string(32, 'd') + "  ./x86_64/14.2/aspell-0.60-x86_64-1.txz\n");
    }

    // Reads the listing file that refreshChecksumLists writes under checksumsCache; readAll yields
    // "" when there is nothing to read.
    std::string listing() const { return readAll(app.checksumsCache + "slackware64-14.2.filelist"); }

    bool refresh(std::string* text = nullptr) {
        bool result = false;
        const std::string printed = stdoutOf([&] { result = app.refreshChecksumLists(); });
        if (text) *text = printed;
        return result;
    }
};

// The Hashes exclusion bit is cleared by the refresh while Show survives, and the "old" entry
// disappears, so the table is rebuilt. No "Checking" line appears because every list is recent.
TEST_F(RefreshChecksums, RecentListsAreReloadedAndTheFileListingWritten) {
    app.excludeBits = exclude::Hashes | exclude::Show;
    app.checksums.set("old", "entry");
    std::string text;
    ASSERT_TRUE(refresh(&text));
    EXPECT_NE(text.find("Refreshing metadata and checksums [slackware] ..."), std::string::npos) << text;
    EXPECT_NE(text.find("Refreshing metadata and checksums [corvelos] ..."), std::string::npos) << text;
    EXPECT_EQ(text.find("Checking"), std::string::npos) << text;
    EXPECT_FALSE(app.checksums.contains("old"));
    // The slackware key loses its "./" prefix, while the corvelos key on the next line keeps it.
    EXPECT_EQ(app.checksums.get("slackware64/a/bash-5.0-x86_64-1.txz"), std::string(32, 'a'));
    EXPECT_EQ(app.checksums.get("./amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg"), std::string(64, 'c'));
    EXPECT_EQ(app.excludeBits, exclude::Show);
    EXPECT_TRUE(app.checksumsRefreshed);
    // The listing holds only the .txz and .tkg packages, sorted, with "./" stripped from every
    // entry; the bash .txt line is left out. fileListing in memory matches the written file.
    const std::string expected =
        "amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg\nslackware64/a/bash-5.0-x86_64-1.txz\n"
        "x86_64/14.2/aspell-0.60-x86_64-1.txz\n";
    EXPECT_EQ(listing(), expected);
    EXPECT_EQ(asVector(app.fileListing),
              (std::vector<std::string>{"amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg", "slackware64/a/bash-5.0-x86_64-1.txz",
                                        "x86_64/14.2/aspell-0.60-x86_64-1.txz"}));
}

TEST_F(RefreshChecksums, ASecondRefreshIsSkippedUnlessForcedForAnotherCommandThanWebsync) {
    // The first refresh loads the lists. The salix list is then deleted and a marker is set, so
    // later reloads can be told apart from skipped ones.
    ASSERT_TRUE(refresh());
    ::unlink((app.checksumsCache + "salix.checksums").c_str());
    app.checksums.set("marker", "1");

    std::string text;
    // A second refresh prints nothing and keeps the marker, so it was skipped.
    EXPECT_TRUE(refresh(&text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(app.checksums.contains("marker"));

    // force::Cmd with Websync still skips the refresh.
    app.forceBits = force::Cmd;
    app.command = cmd::Websync;
    EXPECT_TRUE(refresh(&text));
    EXPECT_TRUE(app.checksums.contains("marker"));

    // force::Cmd with Update reloads. The marker is gone, salix is gone because its file was
    // deleted, and slackware is present again.
    app.command = cmd::Update;
    EXPECT_TRUE(refresh(&text));
    EXPECT_FALSE(app.checksums.contains("marker"));
    EXPECT_FALSE(app.checksums.contains("x86_64/14.2/aspell-0.60-x86_64-1.txz"));
    EXPECT_TRUE(app.checksums.contains("slackware64/a/bash-5.0-x86_64-1.txz"));
}

TEST_F(RefreshChecksums, UpgradeRefreshesOnlyWithForceUpdate) {
    // Without force::Update an upgrade prints nothing, loads no checksums and writes no listing.
    app.command = cmd::Upgrade;
    std::string text;
    EXPECT_TRUE(refresh(&text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(app.checksums.empty());
    EXPECT_FALSE(fs::exists(app.checksumsCache + "slackware64-14.2.filelist"));

    // With --force update a full refresh runs; recent lists are reloaded.
    app.forceBits = force::Update;
    // force::Update starts a full check of all four sources (slackware, Corvel::OS, salix and
    // slackbuilds) and still reloads the recent slackware list.
    EXPECT_TRUE(refresh(&text));
    EXPECT_NE(text.find("Checking slackware mirrors for updates ..."), std::string::npos) << text;
    EXPECT_NE(text.find("Checking Corvel::OS mirrors for updates ..."), std::string::npos) << text;
    EXPECT_NE(text.find("Checking salix mirrors for updates ..."), std::string::npos) << text;
    EXPECT_NE(text.find("Checking slackbuilds mirrors for updates ..."), std::string::npos) << text;
    EXPECT_TRUE(app.checksums.contains("slackware64/a/bash-5.0-x86_64-1.txz"));
    EXPECT_TRUE(app.checksumsRefreshed);

    // Once done, an upgrade does not refresh again.
    app.checksums.clear();
    // With checksumsRefreshed set, a further upgrade refresh checks nothing and leaves the cleared
    // table empty.
    EXPECT_TRUE(refresh(&text));
    EXPECT_EQ(text.find("Checking"), std::string::npos) << text;
    EXPECT_TRUE(app.checksums.empty());
}

TEST_F(RefreshChecksums, AStaleSourceListStartsAFullRefresh) {
    // Ageing the slackware list 20 days puts it past the 15-day limit named in the message, which
    // starts a full refresh for Fetch.
    ageFile(app.checksumsCache + "slackware.checksums", 20);
    app.excludeBits = exclude::Hashes;
    app.command = cmd::Fetch;
    std::string text;
    // No mirror serves slackware, the other lists are recent.
    EXPECT_TRUE(refresh(&text));
    EXPECT_NE(text.find("Current checksums are older than 15 days !"), std::string::npos) << text;
    EXPECT_NE(text.find("Checking slackware mirrors for updates ..."), std::string::npos) << text;
    EXPECT_NE(text.find("No valid mirror found !"), std::string::npos) << text;
    // The stale slackware list is not loaded when no mirror serves slackware, while the recent
    // corvelos list still is. All exclusion bits end up cleared.
    EXPECT_TRUE(app.checksums.contains("./amd64/1.3/All/tolvan-2.3.0-x86_64-1.tkg"));
    EXPECT_FALSE(app.checksums.contains("slackware64/a/bash-5.0-x86_64-1.txz"));
    EXPECT_EQ(app.excludeBits, 0u);
}

TEST_F(RefreshChecksums, NoListAtAllLeavesAnEmptyListing) {
    // With no lists and no mirror lines the refresh fails, yet the listing comes out empty.
    for (const char* name : {"slackware", "corvelos", "salix"})
        ::unlink((app.checksumsCache + name + ".checksums").c_str());
    app.mirrorLines.clear();
    std::string text;
    EXPECT_FALSE(refresh(&text));
    EXPECT_EQ(listing(), "");
}

// ------------------------------------------------------------ mirror list refresh

class SyncMirrorList : public test::SourceFixture {
protected:
    // One served folder, HTTP server and GnuPG home are shared by every test in the suite. Mode
    // 0755 lets the server read the folder, and TearDownTestSuite deletes them in reverse order.
    static void SetUpTestSuite() {
        served = new test::TempDir;
        ::chmod(served->path().c_str(), 0755);
        http = new test::HttpServer(served->path());
        gpg = new test::GpgHome("Corvel::OS release signing <release@corvelos.org>");
    }
    static void TearDownTestSuite() {
        delete gpg;
        delete http;
        delete served;
    }

    // The server and key must be ready before each test. The packages cache is made writable for
    // the service, the signing key is trusted, and distfiles points at the server. assumeYes
    // avoids prompts, and default-mirrors is set to "de".
    void SetUp() override {
        SourceFixture::SetUp();
        ASSERT_TRUE(http->ok());
        ASSERT_TRUE(gpg->ok());
        serviceMayWrite(app.packagesCache);
        ASSERT_TRUE(test::trustKey(app, gpg->publicKey()));
        app.distfiles.push_back(http->url("/corvelos/slackware"));
        app.assumeYes = true;
        app.settings.set("default-mirrors", "de");
        app.verbosity = 1;
        // The factory list holds the old mirror twice and sources.lst holds it once under
        // COUNTRY=de, so the tests can tell whether either file was rewritten.
        writeConf("factory/MIRRORS.txt", "COUNTRY=\n" + oldMirror + "\n" + oldMirror + "\n");
        writeConf("sources.lst", "COUNTRY=de\n" + oldMirror + "\n");
    }
    void TearDown() override {
        // Kills any gpg daemons started for the test keyring so they do not outlive the test.
        std::system(("GNUPGHOME=" + test::quoted(app.keyringFolder) + " gpgconf --kill all >/dev/null 2>&1").c_str());
    }

    // Serves the list (signed, then changed when `tamper` is set).
    void serveList(const std::string& text, bool tamper) {
        // The signature is made over the original text. With `tamper` set, a line is appended
        // after signing, so verification has to fail.
        const std::string path = served->write("corvelos/slackware/distfiles/slackware/amd64/MIRRORS.txt", text);
        ASSERT_TRUE(gpg->sign(path, path + ".asc"));
        if (tamper) test::writeText(path, text + "https://evil.example /slackware de stable amd64 slackware gpg\n");
        // Every served file and folder is made world-readable so the server can deliver it.
        for (const auto& entry : fs::recursive_directory_iterator(served->path()))
            ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }

    const std::string oldMirror = "https://old.example /slackware de stable amd64 slackware gpg";
    const std::string newMirror = "https://new.example /slackware de stable amd64 slackware gpg";
    const std::string newList = "COUNTRY=\n" + newMirror + "\n";

    static test::TempDir* served;
    static test::HttpServer* http;
    static test::GpgHome* gpg;
};

// The shared suite objects start as null and are set in SetUpTestSuite.
test::TempDir* SyncMirrorList::served = nullptr;
test::HttpServer* SyncMirrorList::http = nullptr;
test::GpgHome* SyncMirrorList::gpg = nullptr;

TEST_F(SyncMirrorList, ASignedListReplacesTheFactoryListAndTheSourcesAreRegenerated) {
    serveList(newList, false);
    // Although mirrorCountry is "fr", sources.lst ends up with COUNTRY=de, taken from the
    // default-mirrors setting.
    app.mirrorCountry = "fr";
    bool synced = false;
    const std::string text = stdoutOf([&] { synced = app.syncMirrorList(); });
    EXPECT_TRUE(synced) << text;
    EXPECT_NE(text.find("Syncing list of mirrors [ slackware amd64 ]"), std::string::npos) << text;
    EXPECT_EQ(readAll(conf() + "factory/MIRRORS.txt"), newList);
    // The country is settled again (here from the setting).
    EXPECT_NE(readAll(conf() + "sources.lst").find("COUNTRY=de\n"), std::string::npos);
    // After regeneration the mirror lines hold the new mirror twice and the old mirror no more.
    EXPECT_EQ(asVector(app.mirrorLines), (std::vector<std::string>{newMirror, newMirror}));
}

TEST_F(SyncMirrorList, ATamperedListIsNotUsed) {
    serveList(newList, true);
    bool synced = true;
    const std::string text = stdoutOf([&] { synced = app.syncMirrorList(); });
    // A signature mismatch fails the sync and leaves both the factory list and sources.lst
    // byte-for-byte unchanged.
    EXPECT_FALSE(synced);
    EXPECT_NE(text.find("Could not verify GnuPG signature of 'MIRRORS.txt' !"), std::string::npos) << text;
    EXPECT_EQ(readAll(conf() + "factory/MIRRORS.txt"), "COUNTRY=\n" + oldMirror + "\n" + oldMirror + "\n");
    EXPECT_EQ(readAll(conf() + "sources.lst"), "COUNTRY=de\n" + oldMirror + "\n");
}

TEST_F(SyncMirrorList, AMissingSignatureOrListFailsEveryLocation) {
    serveList(newList, false);
    ::unlink((served->path() + "/corvelos/slackware/distfiles/slackware/amd64/MIRRORS.txt.asc").c_str());
    std::string text = stdoutOf([&] { EXPECT_FALSE(app.syncMirrorList()); });
    EXPECT_NE(text.find("GnuPG signature of 'MIRRORS.txt' was not found !"), std::string::npos) << text;

    // Two locations that serve nothing are each tried once, giving two "Syncing" lines, and the
    // factory list stays as it was.
    app.distfiles.clear();
    app.distfiles.push_back(http->url("/nothing/here"));
    app.distfiles.push_back(http->url("/nor/here"));
    text = stdoutOf([&] { EXPECT_FALSE(app.syncMirrorList()); });
    EXPECT_EQ(countOf(text, "Syncing list of mirrors"), 2) << text;
    EXPECT_EQ(readAll(conf() + "factory/MIRRORS.txt"), "COUNTRY=\n" + oldMirror + "\n" + oldMirror + "\n");
}

}  // namespace
}  // namespace corvel
