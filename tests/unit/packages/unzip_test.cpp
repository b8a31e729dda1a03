// Unzipping .tkg package files: the member check made before unzipping and
// the unzip itself under the service identity.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/packages/member-check.h"
#include "core/i-environ.h"
#include "package-support.h"

namespace corvel {
namespace {

using test::exists;
using test::outputOf;
using test::quoted;
using test::shell;
using test::ZipWriter;

// ---- Member check on hand-made zips ------------------------------------

struct MemberCase {
    // The label names the case in the trace. Each member is a name plus the Unix mode stored in
    // its external attributes.
    const char* label;
    std::vector<std::pair<std::string, uint32_t>> members;
    ZipMembers expected;
    // The offender is the member name expected to be reported, or nullptr to skip that check.
    const char* offender;
};

TEST(ZipMemberCheck, RefusesMembersThatLeaveTheFolder) {
    const std::vector<MemberCase> cases = {
        {"plain", {{"meta.xml", 0100644}, {"install/doinst.sh", 0100755}, {"install/", 040755}},
         ZipMembers::Safe, ""},
        {"dot prefix", {{"./meta.xml", 0100644}}, ZipMembers::Safe, ""},
        {"dots in names", {{"a..b/..c", 0100644}}, ZipMembers::Safe, ""},
        {"absolute", {{"meta.xml", 0100644}, {"/etc/evil", 0100644}}, ZipMembers::Unsafe, "/etc/evil"},
        {"parent", {{"../evil", 0100644}}, ZipMembers::Unsafe, "../evil"},
        {"inner parent", {{"install/../../evil", 0100644}}, ZipMembers::Unsafe, "install/../../evil"},
        {"trailing parent", {{"install/..", 0100644}}, ZipMembers::Unsafe, "install/.."},
        {"backslash parent", {{"install\\..\\..\\evil", 0100644}}, ZipMembers::Unsafe, "install\\..\\..\\evil"},
        {"backslash absolute", {{"\\evil", 0100644}}, ZipMembers::Unsafe, "\\evil"},
        {"drive", {{"C:evil", 0100644}}, ZipMembers::Unsafe, "C:evil"},
        {"symbolic link", {{"meta.xml", 0120777}}, ZipMembers::Unsafe, "meta.xml"},
        {"empty name", {{"", 0100644}}, ZipMembers::Unsafe, ""},
        {"NUL in name", {{std::string("meta.xml\0/../x", 14), 0100644}}, ZipMembers::Unsafe, nullptr},
        {"no members", {}, ZipMembers::Empty, ""},
    };
    // One folder serves every case, and case.zip is truncated and rewritten each round.
    test::TempDir tmp;
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(c.label);
        ZipWriter zip;
        for (const auto& [name, mode] : c.members) zip.add(name, "data", mode);
        const std::string path = tmp.file("case.zip");
        zip.write(path);
        // "stale" must be replaced. For Safe and Empty rows the offender is "", so the check also
        // clears the name when nothing is found.
        String member = "stale";
        EXPECT_EQ(inspectZipMembers(path, member), c.expected);
        if (c.offender) {
            EXPECT_EQ(member, c.offender);
        }
    }
}

TEST(ZipMemberCheck, ReadsOnlyRealZipFiles) {
    test::TempDir tmp;
    String member;
    EXPECT_EQ(inspectZipMembers(tmp.write("text.tkg", "just some text, not a zip at all\n"), member),
              ZipMembers::NotZip);
    EXPECT_EQ(inspectZipMembers(tmp.write("empty.tkg", ""), member), ZipMembers::NotZip);
    EXPECT_EQ(inspectZipMembers(tmp.file("missing.tkg"), member), ZipMembers::NotZip);
    EXPECT_EQ(inspectZipMembers(tmp.path(), member), ZipMembers::NotZip);

    ZipWriter zip;
    zip.add("meta.xml", "x");
    const std::string good = tmp.file("good.zip");
    zip.write(good);
    ASSERT_EQ(symlink(good.c_str(), tmp.file("link.tkg").c_str()), 0);
    // link.tkg points at a valid zip but is still refused, so the link is not followed.
    EXPECT_EQ(inspectZipMembers(tmp.file("link.tkg"), member), ZipMembers::NotZip);

    // A directory that claims more entries than it holds is corrupt.
    std::string bytes = zip.bytes();
    // With an empty comment, ZipWriter's end record is the last 22 bytes: 4 signature, 2+2 disk
    // numbers, 2+2 entry counts, 4 size, 4 offset, 2 comment length. Bytes 8 and 10 are the low
    // bytes of the two entry counts. Setting both to 2 claims two entries while the directory
    // holds one.
    bytes[bytes.size() - 22 + 8] = 2;
    bytes[bytes.size() - 22 + 10] = 2;
    tmp.write("short.zip", bytes);
    EXPECT_EQ(inspectZipMembers(tmp.file("short.zip"), member), ZipMembers::NotZip);

    // Only the last bytes of a zip: the directory offset points nowhere.
    tmp.write("tail.zip", bytes.substr(bytes.size() - 22));
    EXPECT_EQ(inspectZipMembers(tmp.file("tail.zip"), member), ZipMembers::NotZip);
}

TEST(ZipMemberCheck, FindsTheDirectoryBehindPrefixAndComment) {
    test::TempDir tmp;
    ZipWriter evil;
    evil.add("../evil", "x");
    // ZipWriter's stored offsets do not count the 1000-byte prefix, so each is 1000 bytes short of
    // its real position. The comment also puts the end record away from the file's last bytes. The
    // harmful member must still be found.
    evil.write(tmp.file("prefixed.zip"), std::string(1000, '#'), "a comment");
    String member;
    EXPECT_EQ(inspectZipMembers(tmp.file("prefixed.zip"), member), ZipMembers::Unsafe);
    EXPECT_EQ(member, "../evil");

    ZipWriter good;
    good.add("meta.xml", "x");
    good.write(tmp.file("good-prefixed.zip"), std::string(1000, '#'), "a comment");
    EXPECT_EQ(inspectZipMembers(tmp.file("good-prefixed.zip"), member), ZipMembers::Safe);
}

TEST(ZipMemberCheck, EveryEndRecordIsChecked) {
    // A harmless zip hidden in the comment of a harmful one: whichever end
    // record an unzip tool picks, the harmful members are seen.
    test::TempDir tmp;
    ZipWriter decoy;
    decoy.add("meta.xml", "x");
    ZipWriter evil;
    evil.add("../../evil", "x");
    // The decoy's full bytes become the comment, so the file ends with the decoy's end record and
    // holds the harmful zip's end record just before it.
    evil.write(tmp.file("double.zip"), "", decoy.bytes());
    String member;
    EXPECT_EQ(inspectZipMembers(tmp.file("double.zip"), member), ZipMembers::Unsafe);
    EXPECT_EQ(member, "../../evil");
}

TEST(ZipMemberCheck, AcceptsZipsOfTheZipTool) {
    test::TempDir tmp;
    tmp.write("src/meta.xml", "<meta/>");
    tmp.write("src/install/doinst.sh", "true\n");
    // The zip tool runs inside src, so its member names are relative to that folder. quoted()
    // guards the temporary path for the shell.
    ASSERT_EQ(shell("cd " + quoted(tmp.file("src")) + " && zip -qr ../made.zip ."), 0);
    String member;
    EXPECT_EQ(inspectZipMembers(tmp.file("made.zip"), member), ZipMembers::Safe);
}

// ---- unzipPackageFile ----------------------------------------------------

class UnzipPackageTest : public test::PackageFixture {
protected:
    void SetUp() override {
        // The base SetUp must run first: it sets the cache path the package folder is built from.
        PackageFixture::SetUp();
        app.unzipTool = findExecutable("unzip");
        tmp.write("src/meta.xml", "<meta:identifier>foo</meta:identifier>\n");
        tmp.write("src/archive.txz", "not really an archive");
        tmp.write("src/install/doinst.sh", "echo installed\n");
    }

    // Zips the source folder (with extra zip options) into `name`.
    std::string zipSource(const std::string& name, const std::string& options = "-qr") {
        const std::string path = tmp.file(name);
        // EXPECT is used instead of ASSERT because a fatal gtest assertion cannot sit in a
        // function that returns a value.
        EXPECT_EQ(shell("cd " + quoted(tmp.file("src")) + " && zip " + options + " " + quoted(path) + " ."), 0);
        return path;
    }

    bool unzip(const std::string& file, const std::string& name, std::string* out = nullptr) {
        bool result = false;
        const std::string text = outputOf([&] { result = app.unzipPackageFile(file, name); });
        if (out) *out = text;
        return result;
    }

    std::string folder() const { return tmp.path() + "/cache/packages/foo/"; }
};

TEST_F(UnzipPackageTest, UnzipsIntoThePackageFolderAsTheServiceUser) {
    const std::string file = zipSource("foo_1.0#1_amd64.tkg");
    ASSERT_TRUE(unzip(file, "foo"));
    EXPECT_EQ(test::readAll(folder() + "meta.xml"), "<meta:identifier>foo</meta:identifier>\n");
    EXPECT_EQ(test::readAll(folder() + "install/doinst.sh"), "echo installed\n");
    struct stat record {};
    ASSERT_EQ(lstat((folder() + "meta.xml").c_str(), &record), 0);
    // Every unzipped file must belong to the service user and group.
    EXPECT_EQ(record.st_uid, serviceUid);
    EXPECT_EQ(record.st_gid, serviceGid);
    // scripts is not in the zip, yet it must exist as a folder of the service user with mode 0700.
    ASSERT_EQ(lstat((folder() + "scripts").c_str(), &record), 0);
    EXPECT_TRUE(S_ISDIR(record.st_mode));
    // The 07777 mask keeps the permission bits plus setuid, setgid and sticky, so none of those
    // may be set.
    EXPECT_EQ(record.st_mode & 07777, 0700u);
    EXPECT_EQ(record.st_uid, serviceUid);
}

TEST_F(UnzipPackageTest, PurgesStaleFilesUnlessRemovalIsExcluded) {
    const std::string file = zipSource("foo_1.0#1_amd64.tkg");
    // A file left in the package folder from before must be gone after the unzip.
    tmp.write("cache/packages/foo/stale.xml", "old");
    ASSERT_TRUE(unzip(file, "foo"));
    EXPECT_FALSE(exists(folder() + "stale.xml"));

    tmp.write("cache/packages/foo/stale.xml", "old");
    // Setting the Removal bit keeps the stale file. `|=` leaves any other exclusion bits as they
    // were.
    app.excludeBits |= exclude::Removal;
    ASSERT_TRUE(unzip(file, "foo"));
    EXPECT_TRUE(exists(folder() + "stale.xml"));
}

TEST_F(UnzipPackageTest, RefusesNamesThatAreNoTkg) {
    const std::string file = zipSource("foo.zip");
    std::string out;
    EXPECT_FALSE(unzip(file, "foo", &out));
    // The check is on the file name, made before the archive is read, and the package folder is
    // never created.
    EXPECT_EQ(out, "Package [foo.zip] does not end with 'tkg' !\n");
    EXPECT_FALSE(exists(folder()));
}

TEST_F(UnzipPackageTest, RefusesFilesThatAreNoUsableZip) {
    const std::string good = zipSource("good.tkg");
    tmp.write("text.tkg", "<html>404 not found</html>\n");
    tmp.write("empty.tkg", "");
    ASSERT_EQ(symlink(good.c_str(), tmp.file("link.tkg").c_str()), 0);
    ZipWriter nothing;
    // A zip with no entries is refused like a file that is no zip at all.
    nothing.write(tmp.file("nothing.tkg"));
    for (const char* name : {"text.tkg", "empty.tkg", "link.tkg", "nothing.tkg", "missing.tkg"}) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_FALSE(unzip(tmp.file(name), "foo", &out));
        // Each unusable file gets the same message, naming the package and not the file.
        EXPECT_EQ(out, "Invalid or corrupt package [foo] !\n");
        EXPECT_FALSE(exists(folder()));
    }
}

TEST_F(UnzipPackageTest, RefusesPackageNamesOutsideTheCache) {
    const std::string file = zipSource("foo_1.0#1_amd64.tkg");
    const auto before = test::treeOf(tmp.path());
    // Each name that packageFolder refuses is reported as an invalid package. The tree snapshot
    // shows nothing was written.
    for (const char* name : {"..", "../../escape", "", "."}) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_FALSE(unzip(file, name, &out));
        EXPECT_NE(out.find("Invalid or corrupt package"), std::string::npos);
    }
    EXPECT_EQ(test::treeOf(tmp.path()), before);
}

TEST_F(UnzipPackageTest, RefusesEscapingMembersAndWritesNothing) {
    // "../evil" as stored by the zip tool itself.
    tmp.write("src/sub/keep", "x");
    tmp.write("src/evil", "evil");
    // zip given "../evil" from inside sub stores that name as written.
    ASSERT_EQ(shell("cd " + quoted(tmp.file("src/sub")) + " && zip -q " + quoted(tmp.file("parent.tkg")) +
                    " keep ../evil"),
              0);
    // An absolute member naming a file in the test folder.
    const std::string target = tmp.file("outside/evil");
    ZipWriter absolute;
    absolute.add("meta.xml", "x");
    // The member name is the full path of a file in the test folder.
    absolute.add(target, "evil");
    absolute.write(tmp.file("absolute.tkg"));
    // A symbolic link member (zip -y stores the link itself).
    ASSERT_EQ(symlink(tmp.file("outside").c_str(), tmp.file("src/link").c_str()), 0);
    // With -y the link member holds the link itself, pointing at the outside folder.
    ASSERT_EQ(shell("cd " + quoted(tmp.file("src")) + " && zip -qy " + quoted(tmp.file("symlink.tkg")) +
                    " meta.xml link"),
              0);

    const auto before = test::treeOf(tmp.path());
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"parent.tkg", "../evil"}, {"absolute.tkg", nullptr}, {"symlink.tkg", "link"}};
    for (const auto& [file, member] : cases) {
        SCOPED_TRACE(file);
        std::string out;
        EXPECT_FALSE(unzip(tmp.file(file), "foo", &out));
        // The absolute case reports the full stored path as its offender.
        const std::string offender = member ? member : target;
        EXPECT_EQ(out, "Package [foo] holds the unsafe member '" + offender + "' !\n");
    }
    // No refusal may create the package folder or any file outside it.
    EXPECT_EQ(test::treeOf(tmp.path()), before);
    EXPECT_FALSE(exists(target));
}

TEST_F(UnzipPackageTest, ReportsAFailingUnzip) {
    ZipWriter corrupt;
    // addCorrupt flips every bit of the CRC while names stay harmless. The member check therefore
    // passes and the failure comes from the unzip itself.
    corrupt.addCorrupt("meta.xml", "checksum does not match");
    corrupt.write(tmp.file("corrupt.tkg"));
    std::string out;
    EXPECT_FALSE(unzip(tmp.file("corrupt.tkg"), "foo", &out));
    EXPECT_EQ(out, "Unzipping of package [foo] failed !\n\n");
}

}  // namespace
}  // namespace corvel
