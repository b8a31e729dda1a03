// Extraction and listing of file archives with the real tar and
// compression tools, and the member check made before extracting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/packages/archives.h"
#include "app/packages/member-check.h"
#include "core/i-environ.h"
#include "package-support.h"

namespace corvel {
namespace {

using test::exists;
using test::outputOf;
using test::quoted;
using test::shell;

// The option is chosen by the name's suffix, without regard to case (A.TGZ matches), and comes
// with surrounding spaces; bzip2 also adds -p. Names whose last suffix is not in the table, such
// as .zst, .tar, .sig, .deb or an empty name, give an empty string.
TEST(ArchiveOption, ChosenByTheArchiveName) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a.tgz", " --gzip "},
        {"a.tar.gz", " --gzip "},
        {"A.TGZ", " --gzip "},
        {"a.tbz", " -p --bzip2 "},
        {"a.tbz2", " -p --bzip2 "},
        {"a.tar.bz2", " -p --bzip2 "},
        {"a.lz4", " --use-compress-program=lz4 "},
        {"a.tar.lz4", " --use-compress-program=lz4 "},
        {"a.txz", " --xz "},
        {"a.tar.xz", " --xz "},
        {"archive.zst", ""},
        {"a.tar", ""},
        {"a.txz.sig", ""},
        {"a.deb", ""},
        {"", ""},
    };
    for (const auto& [name, option] : cases) EXPECT_EQ(archiveCompressionOption(name), option) << name;
}

// One listing case: a label for the trace, the listing lines fed to checkArchiveListing, the
// result it should return, and the offender text it should leave (empty when it accepts).
struct ListingCase {
    const char* label;
    std::vector<const char*> lines;
    bool safe;
    const char* offender;
};

// Accepted listings may hold symbolic links pointing anywhere, hard links inside the folder,
// devices, fifos and an empty line. Rejected are absolute names, names that climb above the start,
// members below a symbolic link (wherever the link is listed), hard links leading out, and a link
// on the root itself. A line that cannot be split into fields (two arrows, a date not in
// YYYY-MM-DD HH:MM form, a volume header, no name) is refused with the whole line as the offender.
TEST(ArchiveListingCheck, RefusesMembersThatLeaveTheFolder) {
    const char* root = "drwxr-xr-x 0/0               0 2024-01-01 08:02 ./";
    const std::vector<ListingCase> cases = {
        {"package",
         {root, "drwxr-xr-x 0/0               0 2024-01-01 08:02 ./usr/",
          "-rw-r--r-- 0/0            1234 2024-01-01 08:02 ./usr/bin/my tool -> x",
          "lrwxrwxrwx 0/0               0 2024-01-01 08:02 ./usr/lib/libx.so -> libx.so.1",
          "lrwxrwxrwx 0/0               0 2024-01-01 08:02 ./usr/share/zoneinfo/localtime -> /etc/localtime",
          "hrw-r--r-- 0/0               0 2024-01-01 08:02 ./usr/bin/b link to ./usr/bin/my tool -> x",
          "crw-r--r-- 0/0             1,3 2024-01-01 08:02 ./dev/null",
          "prw-r--r-- 0/0               0 2024-01-01 08:02 ./run/fifo", ""},
         true, ""},
        {"absolute", {root, "-rw-r--r-- 0/0 1 2024-01-01 08:02 /etc/passwd"}, false, "/etc/passwd"},
        {"parent", {"-rw-r--r-- 0/0 1 2024-01-01 08:02 ../etc/passwd"}, false, "../etc/passwd"},
        {"inner parent", {"-rw-r--r-- 0/0 1 2024-01-01 08:02 usr/../../x"}, false, "usr/../../x"},
        {"hard link out",
         {"hrw-r--r-- 0/0 0 2024-01-01 08:02 usr/x link to ../../etc/shadow"}, false, "usr/x"},
        {"hard link absolute", {"hrw-r--r-- 0/0 0 2024-01-01 08:02 usr/x link to /etc/shadow"}, false, "usr/x"},
        {"below a link",
         {"lrwxrwxrwx 0/0 0 2024-01-01 08:02 ./etc -> /etc",
          "-rw-r--r-- 0/0 1 2024-01-01 08:02 ./etc/cron.d/evil"},
         false, "etc/cron.d/evil"},
        {"below a relative link",
         {"lrwxrwxrwx 0/0 0 2024-01-01 08:02 usr/lnk -> ../..",
          "drwxr-xr-x 0/0 0 2024-01-01 08:02 usr//lnk/./x/"},
         false, "usr/lnk/x"},
        {"link listed later",
         {"-rw-r--r-- 0/0 1 2024-01-01 08:02 a/b/c", "lrwxrwxrwx 0/0 0 2024-01-01 08:02 a/b -> /tmp"},
         false, "a/b/c"},
        {"hard link through a link",
         {"lrwxrwxrwx 0/0 0 2024-01-01 08:02 e -> /etc", "hrw-r--r-- 0/0 0 2024-01-01 08:02 x link to e/shadow"},
         false, "e/shadow/"},
        {"link on the root", {"lrwxrwxrwx 0/0 0 2024-01-01 08:02 ./ -> /etc"}, false, "./"},
        {"ambiguous link", {"lrwxrwxrwx 0/0 0 2024-01-01 08:02 a -> b -> c"}, false,
         "lrwxrwxrwx 0/0 0 2024-01-01 08:02 a -> b -> c"},
        {"odd date", {"-rw-r--r-- 0/0 1 1712345678 x y"}, false, "-rw-r--r-- 0/0 1 1712345678 x y"},
        {"volume label", {"V--------- 0/0 0 2024-01-01 08:02 label--Volume Header--"}, false,
         "V--------- 0/0 0 2024-01-01 08:02 label--Volume Header--"},
        {"no name", {"-rw-r--r-- 0/0 1 2024-01-01 08:02"}, false, "-rw-r--r-- 0/0 1 2024-01-01 08:02"},
    };
    // Offenders come back in cleaned form: "./etc/cron.d/evil" becomes etc/cron.d/evil, and
    // "usr//lnk/./x/" becomes usr/lnk/x.
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.label);
        StringList lines;
        for (const char* line : c.lines) lines.push_back(line);
        // Preset to "stale" so each case shows that the offender is overwritten, including being
        // emptied on success.
        String offender = "stale";
        EXPECT_EQ(checkArchiveListing(lines, offender), c.safe);
        EXPECT_EQ(offender, c.offender);
    }
}

// The source tree holds a script, a README, and a relative symbolic link hi pointing to hello,
// next to an empty root folder. The application uses the tar that findExecutable locates.
class ArchiveTest : public test::PackageFixture {
protected:
    void SetUp() override {
        PackageFixture::SetUp();
        app.tarTool = findExecutable("tar");
        tmp.write("src/usr/bin/hello", "#!/bin/sh\necho hello\n");
        tmp.write("src/usr/doc/hello/README", "read me\n");
        ASSERT_EQ(symlink("hello", tmp.file("src/usr/bin/hi").c_str()), 0);
        ASSERT_EQ(mkdir(tmp.file("root").c_str(), 0755), 0);
    }

    // Packs the source folder into `name` with the tar options given.
    std::string pack(const std::string& name, const std::string& options) {
        const std::string path = tmp.file(name);
        // The source folder is packed from "." with the given compression option, so member names
        // start with "./".
        EXPECT_EQ(shell("tar " + options + " -cf " + quoted(path) + " -C " + quoted(tmp.file("src")) + " ."), 0);
        return path;
    }

    // Runs extractArchive with its output captured. An empty list path means no listing file is
    // written.
    bool extract(const std::string& archive, const std::string& list, const std::string& target,
                 std::string* out = nullptr) {
        bool result = false;
        const std::string text = outputOf([&] { result = app.extractArchive(archive, list, target); });
        if (out) *out = text;
        return result;
    }
};

// Each archive is packed with the matching tar option and extracted into its own root. The test
// checks both files, the symbolic link, and a list file naming each member as ./usr/... on its own
// line.
TEST_F(ArchiveTest, ExtractsEveryCompressionWithItsFileList) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a.tgz", "--gzip"}, {"a.tar.gz", "--gzip"}, {"a.tbz", "--bzip2"}, {"a.tbz2", "--bzip2"},
        {"a.tar.bz2", "--bzip2"}, {"a.lz4", "-I lz4"}, {"a.tar.lz4", "-I lz4"}, {"a.txz", "--xz"},
        {"a.tar.xz", "--xz"}, {"A.TXZ", "--xz"},
    };
    for (const auto& [name, option] : cases) {
        SCOPED_TRACE(name);
        const std::string root = tmp.file(std::string("root-") + name);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        const std::string archive = pack(name, option);
        const std::string list = tmp.file(std::string(name) + ".lst");
        ASSERT_TRUE(extract(archive, list, root));
        EXPECT_EQ(test::readAll(root + "/usr/bin/hello"), "#!/bin/sh\necho hello\n");
        EXPECT_EQ(test::readAll(root + "/usr/doc/hello/README"), "read me\n");
        // The zeroed buffer and the read limit of 63 bytes leave the link text terminated.
        char target[64] = {};
        ASSERT_GT(readlink((root + "/usr/bin/hi").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "hello");
        const std::string listed = test::readAll(list);
        EXPECT_NE(listed.find("./usr/bin/hello\n"), std::string::npos);
        EXPECT_NE(listed.find("./usr/doc/hello/README\n"), std::string::npos);
    }
}

TEST_F(ArchiveTest, WithoutListFileNothingIsListed) {
    const std::string archive = pack("a.txz", "--xz");
    std::string out;
    ASSERT_TRUE(extract(archive, "", tmp.file("root"), &out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(exists(tmp.file("root/usr/bin/hello")));
}

// The archive's "./" entry carries mode 0700, yet extraction must leave the existing root at 0755.
TEST_F(ArchiveTest, ExistingFoldersKeepTheirMode) {
    ASSERT_EQ(chmod(tmp.file("src").c_str(), 0700), 0);
    ASSERT_EQ(chmod(tmp.file("root").c_str(), 0755), 0);
    ASSERT_TRUE(extract(pack("a.tgz", "--gzip"), "", tmp.file("root")));
    struct stat record {};
    ASSERT_EQ(stat(tmp.file("root").c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0755u);
}

// A .zst name has no compression option and is refused with a message.
TEST_F(ArchiveTest, RefusesUnknownFormats) {
    tmp.write("archive.zst", "zstd data");
    std::string out;
    EXPECT_FALSE(extract(tmp.file("archive.zst"), "", tmp.file("root"), &out));
    EXPECT_EQ(out, "Invalid archive format -- " + tmp.file("archive.zst") + " !\n");
}

// A .txz whose content is not xz data fails while its members are read, and nothing is written
// into root.
TEST_F(ArchiveTest, RefusesUnreadableArchives) {
    tmp.write("broken.txz", "this is not xz data");
    std::string out;
    EXPECT_FALSE(extract(tmp.file("broken.txz"), "", tmp.file("root"), &out));
    EXPECT_EQ(out, "Cannot read the members of archive " + tmp.file("broken.txz") + " !\n");
    EXPECT_TRUE(test::treeOf(tmp.file("root")).empty());
}

TEST_F(ArchiveTest, RefusesMembersThatEscapeTheTarget) {
    const std::string outside = tmp.file("outside");
    // Absolute member names, kept by -P.
    ASSERT_EQ(shell("tar --gzip -P --transform " + quoted("s|^\\.|" + outside + "|") + " -cf " +
                    quoted(tmp.file("absolute.tgz")) + " -C " + quoted(tmp.file("src")) + " ./usr/bin/hello"),
              0);
    // A "../" member.
    ASSERT_EQ(shell("tar --xz --transform 's,^\\.,..,' -cf " + quoted(tmp.file("parent.txz")) + " -C " +
                    quoted(tmp.file("src")) + " ./usr/bin/hello"),
              0);
    // A link to the outside folder followed by a member below the link.
    ASSERT_EQ(mkdir(tmp.file("linksrc").c_str(), 0755), 0);
    // The archive holds the link etc pointing to outside, then etc/pwned appended with tar -rf, so
    // a member lies below the link; the result is then compressed with bzip2.
    ASSERT_EQ(symlink(outside.c_str(), tmp.file("linksrc/etc").c_str()), 0);
    tmp.write("filesrc/etc/pwned", "pwned\n");
    ASSERT_EQ(shell("tar -cf " + quoted(tmp.file("through.tar")) + " -C " + quoted(tmp.file("linksrc")) +
                    " etc && tar -rf " + quoted(tmp.file("through.tar")) + " -C " + quoted(tmp.file("filesrc")) +
                    " etc/pwned && bzip2 -c " + quoted(tmp.file("through.tar")) + " > " +
                    quoted(tmp.file("through.tbz"))),
              0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"absolute.tgz", outside + "/usr/bin/hello"}, {"parent.txz", "../usr/bin/hello"},
        {"through.tbz", "etc/pwned"}};
    for (const auto& [name, offender] : cases) {
        SCOPED_TRACE(name);
        const std::string list = tmp.file("list.lst");
        std::string out;
        EXPECT_FALSE(extract(tmp.file(name), list, tmp.file("root"), &out));
        // The message names the offender, whether an absolute path, a "../" path, or the member
        // below the link.
        EXPECT_EQ(out, "Archive " + tmp.file(name) + " holds a member outside its target folder -- " + offender +
                           " !\n");
        EXPECT_TRUE(test::treeOf(tmp.file("root")).empty());
        EXPECT_TRUE(test::treeOf(outside).empty());
        // Neither a usr folder beside root nor the list file is created, so the check runs before
        // any extraction or listing.
        EXPECT_FALSE(exists(tmp.file("usr")));
        EXPECT_FALSE(exists(list));
    }
}

// listPackageArchive lists cache/packages/<name>/archive.*, and the listing shows symbolic links
// with their targets.
TEST_F(ArchiveTest, ListsThePackageArchive) {
    tmp.write("cache/packages/foo/meta.xml", "<x/>");
    pack("cache/packages/foo/archive.tgz", "--gzip");
    std::string out;
    bool ok = false;
    out = outputOf([&] { ok = app.listPackageArchive("foo"); });
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("./usr/bin/hello"), std::string::npos);
    EXPECT_NE(out.find("./usr/bin/hi -> hello"), std::string::npos);

    // archive.txz comes first when both exist.
    tmp.write("txzsrc/only-in-txz", "x");
    ASSERT_EQ(shell("tar --xz -cf " + quoted(tmp.file("cache/packages/foo/archive.txz")) + " -C " +
                    quoted(tmp.file("txzsrc")) + " only-in-txz"),
              0);
    out = outputOf([&] { ok = app.listPackageArchive("foo"); });
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("only-in-txz"), std::string::npos);
    EXPECT_EQ(out.find("hello"), std::string::npos);
}

// With only an lz4 archive present, listing fails with a "No such XML file" message naming the
// package folder. A .tbz2 holding invalid data also fails.
TEST_F(ArchiveTest, ListingWithoutArchiveFails) {
    tmp.write("cache/packages/foo/archive.lz4", "lz4 is not listed");
    std::string out;
    bool ok = true;
    out = outputOf([&] { ok = app.listPackageArchive("foo"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "No such XML file '" + tmp.path() + "/cache/packages/foo/' !\n");

    tmp.write("cache/packages/foo/archive.tbz2", "not bzip2 data");
    out = outputOf([&] { ok = app.listPackageArchive("foo"); });
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace corvel
