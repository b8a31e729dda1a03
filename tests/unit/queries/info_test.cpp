// The info command on package names (the sample databases) and on .tkg
// package files (unpacked into the package cache, no database consulted).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "packages/package-support.h"
#include "queries-support.h"

namespace corvel {
namespace {

using test::left;
using test::QueryFixture;
using test::SampleDistribution;

// ---- Package names ------------------------------------------------------------------

class InfoOnNames : public QueryFixture {
protected:
    // showInfo's output; `result` and `off` receive its answer and flag.
    std::string info(const std::string& argument, const std::string& kind, bool* result = nullptr,
                     bool* off = nullptr) {
        // showInfo reports the manifest-off state through this reference; the caller gets it only
        // if it passes off.
        bool manifestOff = false;
        bool answer = false;
        // Whatever showInfo prints during the call is captured and returned as text, while its
        // boolean answer is kept in answer.
        std::string text = output([&] { answer = app.showInfo(argument, kind, manifestOff); });
        if (result) *result = answer;
        if (off) *off = manifestOff;
        return text;
    }
};

// Each kind has its own not-found wording. The "_9.9" suffix is split off as a version, and the
// name appears lowered in the message ("Größe" becomes größe). Quotes and % are taken literally,
// so "ba%" finds nothing even though bash exists, and "alt" prints nothing but still answers
// false.
TEST_F(InfoOnNames, NotFoundMessagesOfTheKinds) {
    struct Case {
        const char* argument;
        const char* kind;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"man-pages", "required", "man-pages [5.04] is not required by any other package.\n"},
        {"wget", "activity", "No activity entry for package [wget [1.20.3]] !\n"},
        {"nano", "shlibs", "No shlib deps listed for package nano [4.7] !\n"},
        {"nosuch", "meta", "Package [nosuch] is not in our database !\n"},
        {"bash_9.9", "meta", "Package [bash] with version [9.9] is not in our database !\n"},
        {"o'brien", "meta", "Package [o'brien] is not in our database !\n"},
        {"ba%", "meta", "Package [ba%] is not in our database !\n"},
        {"Größe", "meta", "Package [größe] is not in our database !\n"},
        {"two words", "depends", "Package [two words] is not in our database !\n"},
        {"wget", "alt", ""},
    };
    for (const Case& c : cases) {
        // Starting from true means the EXPECT_FALSE below proves that showInfo wrote false.
        bool result = true;
        const std::string text = info(c.argument, c.kind, &result);
        EXPECT_FALSE(result) << c.argument;
        EXPECT_EQ(text, c.expected) << c.argument;
    }
}

TEST_F(InfoOnNames, RequiredAndDependsFound) {
    bool result = false;
    // required lists the packages that depend on the argument, here bash 5.0 for readline, with
    // each column padded by left to a fixed width.
    EXPECT_EQ(info("readline", "required", &result), left("bash", 25) + " " + left("5.0", 25) + " depends\n");
    EXPECT_TRUE(result);
    // The uppercase BASH still resolves to bash, and the text must begin with a depends row naming
    // glibc.
    const std::string depends = info("BASH", "depends", &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(depends.rfind(left("depends", 10) + " " + left("glibc", 20), 0), 0u) << depends;
    // requires gives exactly the same text as depends.
    EXPECT_EQ(info("bash", "requires"), depends);
}

TEST_F(InfoOnNames, ActivityOfOnePackage) {
    bool result = false;
    EXPECT_EQ(info("vim", "activity", &result),
              "2020-01-05 09:30:00 +0000 " + left("installed", 10) + " " + left("vim", 15) + " " + left("8.2.0", 10) +
                  " 1 /\n");
    EXPECT_TRUE(result);
}

TEST_F(InfoOnNames, SharedLibrariesFromTheManifestsWhenNoneAreListed) {
    bool result = false;
    // xfconf lists no shared libraries, so the library it provides is taken from the manifests
    // instead.
    EXPECT_EQ(info("xfconf", "shlibs", &result), left("provides", 10) + " /lib64/libxfconf-0.so.3.0.0\n");
    EXPECT_TRUE(result);
    const std::string listed = info("bash", "shlibs", &result);
    EXPECT_TRUE(result);
    EXPECT_NE(listed.find("   library = libreadline.so.8\n"), std::string::npos) << listed;

    // With manifests unavailable, nano has nothing to fall back on: nothing is printed, off is set
    // and the answer is false.
    app.manifestsAvailable = false;
    bool off = false;
    EXPECT_EQ(info("nano", "shlibs", &result, &off), "");
    EXPECT_TRUE(off);
    EXPECT_FALSE(result);
}

TEST_F(InfoOnNames, LineKindsShowTheResolvedVersion) {
    bool result = false;
    // Line kinds print key = value with the keys right-aligned on the longest key.
    std::string text = info("bash", "meta", &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(text.rfind("      identifier = bash\n            type = binary\n", 0), 0u) << text;
    EXPECT_NE(text.find("archive-redirect = 0\n"), std::string::npos);

    // The _1.1.1g suffix selects that version only, so 1.1.1d must not appear.
    text = info("openssl_1.1.1g", "summary", &result);
    EXPECT_TRUE(result);
    EXPECT_NE(text.find("   version = 1.1.1g\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("1.1.1d"), std::string::npos);

    text = info("bash", "descr", &result);
    // Only the en_US description is shown; the de_DE row is left out.
    EXPECT_NE(text.find("    locale = en_US\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("de_DE"), std::string::npos);

    text = info("wget", "private", &result);
    EXPECT_TRUE(result);
    EXPECT_NE(text.find("\nfingerprint = \n"), std::string::npos) << text;

    // checksums is an alias of hashes.
    EXPECT_EQ(info("bash", "checksums"), info("bash", "hashes"));
    EXPECT_NE(info("bash", "hashes").find("   archive = archive.tgz\n"), std::string::npos);
}

TEST_F(InfoOnNames, ProvidesWithAVirtualName) {
    bool result = false;
    // No package is named ssh-server, so the not-found line comes first; the providers openssh and
    // dropbear follow, separated by a line of 50 dashes, and the answer is true.
    const std::string text = info("ssh-server", "provides", &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(text.rfind("Package [ssh-server] is not in our database !\n", 0), 0u) << text;
    EXPECT_NE(text.find("     identifier = openssh\n"), std::string::npos);
    EXPECT_NE(text.find("\n" + std::string(50, '-') + "\n     identifier = dropbear\n"), std::string::npos);
}

TEST_F(InfoOnNames, SeveralVersionsShowTheChoiceAndThePartialMatches) {
    bool result = true;
    const std::string rows = " " + left("openssl", 15) + " [1.1.1g] Secure Sockets Layer toolkit\n" + " " +
                             left("openssl", 15) + " [1.1.1d] Secure Sockets Layer toolkit\n";
    // Two versions without a version suffix: both are listed, a partial-match search lists the
    // same rows again, and the answer is false.
    EXPECT_EQ(info("openssl", "meta", &result),
              "Package [openssl] has more than one version !\n"
              "The following package(s) were found:\n" +
                  rows +
                  "\nSearching our package database for partial matches ...\n"
                  "The following package(s) were found:\n" +
                  rows + "\n");
    EXPECT_FALSE(result);
    const std::string text = info("openssl", "depends", &result);
    // For depends, the same ambiguity is shown with a prompt to select one of the packages.
    EXPECT_NE(text.find("Select one of the following package(s):\n"), std::string::npos) << text;
}

TEST_F(InfoOnNames, BlacklistedNamesAreRefused) {
    // A blacklisted name is refused before any lookup, and the partial-match search still follows.
    app.blacklist.insert("pulseaudio");
    bool result = true;
    const std::string text = info("pulseaudio", "meta", &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(text.rfind("Package [pulseaudio] has been blacklisted !\n"
                         "Searching our package database for partial matches ...\n",
                         0),
              0u)
        << text;
}

TEST_F(InfoOnNames, PackageContentsAndFileSearches) {
    bool result = false;
    // At verbosity 0 the manifest prints bare paths; verbosity 2 adds a mime-type column.
    // Verbosity is set back to 1 because the file-search outputs below assume it.
    app.verbosity = 0;
    EXPECT_EQ(info("vim", "manifest", &result), "/usr/bin/vi\n/usr/bin/vim\n/usr/share/vim/vimrc_example.vim\n");
    EXPECT_TRUE(result);
    app.verbosity = 2;
    EXPECT_NE(info("vim", "manifest").find(" application/x-shellscript /usr/bin/vim\n"), std::string::npos);
    app.verbosity = 1;

    struct Case {
        uint32_t mode;
        const char* text;
        bool found;
        const char* expected;
    };
    // With a match mode set, the argument is a search text rather than a package name. Path|Exact
    // needs the whole path, Name searches within file names and Name|Exact needs the whole file
    // name. Hits print the package padded to 25 columns followed by the path; each miss has
    // mode-specific wording and ends with a blank line.
    const std::vector<Case> cases = {
        {match::Path | match::Exact, "/usr/bin/vim", true, "vim                       /usr/bin/vim\n"},
        {match::Name, "vimrc", true, "vim                       /usr/share/vim/vimrc_example.vim\n"},
        {match::Name | match::Exact, "xfconf-query", true, "xfconf                    /usr/bin/xfconf-query\n"},
        {match::Path | match::Exact, "/usr/bin/ls",
         false, "No file, with a path matching '/usr/bin/ls', was found in any package manifest !\n\n"},
        {match::Path, "/nothing/", false, "No file, with '/nothing/' in its path, was found in any package manifest !\n\n"},
        {match::Name | match::Exact, "vim.exe", false,
         "No file, with a name matching 'vim.exe', was found in any package manifest !\n\n"},
        {match::Name, "o'brien", false, "No file, with 'o'brien' in its filename, was found in any package manifest !\n\n"},
    };
    for (const Case& c : cases) {
        app.matchMode = c.mode;
        EXPECT_EQ(info(c.text, "manifest", &result), c.expected) << c.text;
        EXPECT_EQ(result, c.found) << c.text;
    }
}

TEST_F(InfoOnNames, FileChecksumsInTheLineForm) {
    // Adding Checksums switches to the line form, with identifier, path and md5sum.
    app.matchMode = match::Path | match::Exact | match::Checksums;
    bool result = false;
    const std::string text = info("/usr/bin/vim", "manifest", &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(text.rfind("identifier = vim\n      path = /usr/bin/vim\n    md5sum = a23a9933e284793ee63ea03d129b1ac2\n", 0),
              0u)
        << text;
}

TEST_F(InfoOnNames, ManifestsWithoutTheManifestsDatabase) {
    app.manifestsAvailable = false;
    app.matchMode = match::Path;
    bool result = true, off = false;
    // A file search with manifests unavailable prints nothing and reports off.
    EXPECT_EQ(info("/usr/bin/vim", "manifest", &result, &off), "");
    EXPECT_FALSE(result);
    EXPECT_TRUE(off);

    // With no match mode, a name's manifest is read from packagesCache/<name>/manifest.xml, so off
    // stays false and the missing file is reported.
    app.matchMode = 0;
    off = false;
    const std::string text = info("vim", "manifest", &result, &off);
    EXPECT_FALSE(off);
    EXPECT_FALSE(result);
    EXPECT_EQ(text, "No such XML file '" + app.packagesCache + "vim/manifest.xml' !\n");
}

TEST_F(InfoOnNames, SettingsOfANameReadTheUnpackedDocument) {
    bool result = true;
    // For a name, settings is read from the unpacked settings.xml in packagesCache, which the
    // sample setup does not have for bash.
    EXPECT_EQ(info("bash", "settings", &result), "No such XML file '" + app.packagesCache + "bash/settings.xml' !\n");
    EXPECT_FALSE(result);
}

TEST_F(InfoOnNames, TheDatabasesAreNotChanged) {
    // Digests are taken before and after every kind plus an injection-shaped file search; equal
    // digests show that none of these calls changed the databases.
    const auto before = test::databaseDigests();
    for (const char* kind : {"meta", "summary", "descr", "private", "required", "requires", "provides", "depends",
                             "hashes", "checksums", "alt", "activity", "shlibs"})
        info("bash", kind);
    app.matchMode = match::Name;
    info("x'; DROP TABLE packages; --", "manifest");
    EXPECT_EQ(test::databaseDigests(), before);
}

// ---- Package files ---------------------------------------------------------------------

class InfoOnFiles : public test::PackageFixture {
protected:
    void SetUp() override {
        PackageFixture::SetUp();
        // Without the sample distribution the package file is missing, so the test stops here.
        ASSERT_TRUE(SampleDistribution::get().ready());
        app.patterns.compile();
        app.command = app.givenCommand = cmd::Info;
        bashFile = SampleDistribution::get().packageFile("bash_5.0#2_amd64.tkg");
    }

    std::string info(const std::string& file, const std::string& kind, bool* result = nullptr) {
        bool off = false;
        bool answer = false;
        // Unlike InfoOnNames, the off flag is ignored and output is captured with test::outputOf.
        std::string text = test::outputOf([&] { answer = app.showInfo(file, kind, off); });
        if (result) *result = answer;
        return text;
    }

    std::string bashFile;
};

TEST_F(InfoOnFiles, SummaryDescriptionAndPrivateData) {
    // No database is open, so every result below comes from the package file alone.
    ASSERT_EQ(app.database, nullptr);
    bool result = false;
    EXPECT_EQ(info(bashFile, "summary", &result),
              "identifier = bash\n"
              "   version = 5.0\n"
              "      type = binary\n"
              "     title = GNU Bourne-Again shell\n"
              "  revision = 1\n"
              "   section = base\n"
              "  priority = essential\n"
              "    source = bash-5.0.tar.xz\n"
              "repository = stable\n"
              " namespace = corvelos\n"
              "  filepath = All/bash_5.0#2_amd64.tkg\n"
              " footprint = 3112\n"
              "      size = 513\n");
    EXPECT_TRUE(result);
    EXPECT_EQ(info(bashFile, "descr"),
              "identifier = bash\n"
              "   version = 5.0\n"
              "    locale = en_US\n"
              "      bugs = https://bugs.corvelos.org/bash\n"
              "      tags = shell base\n"
              "      text = Bash is the GNU shell, compatible with the Bourne shell, with command line editing, job "
              "control and shell functions.\n");
    EXPECT_EQ(info(bashFile, "private"),
              " identifier = bash\n"
              "    version = 5.0\n"
              "     key-id = \n"
              " numeric-id = \n"
              "fingerprint = \n"
              "  signature = \n"
              " key-server = \n");
    // As a side effect, showInfo unpacked the file into packagesCache/bash.
    EXPECT_TRUE(test::exists(app.packagesCache + "bash/meta.xml"));
}

TEST_F(InfoOnFiles, MetadataInKeyOrderWithoutTheDescription) {
    // meta prints every key in alphabetical order, from arch to version, right-aligned and without
    // the description; metadata is an alias.
    const std::string text = info(bashFile, "meta");
    EXPECT_EQ(text.rfind("              arch = amd64\n"
                         "              bugs = https://bugs.corvelos.org/bash\n"
                         "             build = 2\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n        identifier = bash\n"), std::string::npos);
    const std::string tail = "             title = GNU Bourne-Again shell\n"
                             "              type = binary\n"
                             "           version = 5.0\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("description"), std::string::npos);
    EXPECT_EQ(text.find(" text = "), std::string::npos);
    EXPECT_EQ(info(bashFile, "metadata"), text);
}

TEST_F(InfoOnFiles, DocumentsAndTheArchiveList) {
    bool result = false;
    std::string text = info(bashFile, "depends", &result);
    EXPECT_TRUE(result);
    EXPECT_NE(text.find("readline"), std::string::npos) << text;
    EXPECT_NE(text.find(">="), std::string::npos);
    EXPECT_EQ(info(bashFile, "requires"), text);
    EXPECT_NE(info(bashFile, "shlibs").find("libreadline.so.8"), std::string::npos);
    EXPECT_NE(info(bashFile, "settings").find("post-install"), std::string::npos);
    EXPECT_NE(info(bashFile, "manifest").find("bin/bash"), std::string::npos);
    // manifest2 lists the archive's own contents, including the man page.
    text = info(bashFile, "manifest2", &result);
    EXPECT_TRUE(result);
    EXPECT_NE(text.find("bin/bash"), std::string::npos) << text;
    EXPECT_NE(text.find("usr/man/man1/bash.1.gz"), std::string::npos);
}

TEST_F(InfoOnFiles, KindsThatNeedTheDatabasesAreRefused) {
    // Kinds that need the databases are refused for a file argument, and so is a manifest search
    // once a match mode is set.
    for (const char* kind : {"required", "activity", "hashes", "alt", "provides", "checksums"}) {
        bool result = true;
        EXPECT_EQ(info(bashFile, kind, &result), "Search mode not enabled for a file as argument !\n") << kind;
        EXPECT_FALSE(result);
    }
    app.matchMode = match::Path;
    EXPECT_EQ(info(bashFile, "manifest"), "Search mode not enabled for a file as argument !\n");
    // The refusal happens before any unpacking, so no cache directory for bash exists.
    EXPECT_FALSE(test::exists(app.packagesCache + "bash"));
}

TEST_F(InfoOnFiles, DescriptionIsCutAtItsFirstBracketPairAndKeyIdComesFromTheIdentifier) {
    test::ZipWriter zip;
    // The description's CDATA holds "]]" before its real end, and the expected text stops at
    // "First part ".
    zip.add("meta.xml",
            "<?xml version=\"1.0\"?>\n<package:meta xmlns:meta=\"m\">\n"
            "<meta:identifier>keyed</meta:identifier><meta:version>0.9</meta:version>"
            "<meta:locale>en_US</meta:locale><meta:tags>test</meta:tags>"
            "<meta:description><![CDATA[First part ]] second part]]></meta:description>\n</package:meta>\n");
    zip.add("private.xml",
            "<?xml version=\"1.0\"?>\n<package:private xmlns:meta=\"m\">\n"
            "<meta:identifier>0xABCD1234</meta:identifier><meta:fingerprint>FFEE</meta:fingerprint>\n"
            "</package:private>\n");
    const std::string file = tmp.file("keyed_1.0#1_amd64.tkg");
    zip.write(file);
    chmod(file.c_str(), 0644);
    // descr takes identifier and version 0.9 from meta.xml, and the bugs key it lacks is printed
    // empty.
    EXPECT_EQ(info(file, "descr"),
              "identifier = keyed\n   version = 0.9\n    locale = en_US\n      bugs = \n      tags = test\n"
              "      text = First part \n");
    // Here the version comes from the file name (1.0, not the 0.9 in meta.xml), and key-id is the
    // identifier found in private.xml.
    EXPECT_EQ(info(file, "private"),
              " identifier = keyed\n    version = 1.0\n     key-id = 0xABCD1234\n numeric-id = \n"
              "fingerprint = FFEE\n  signature = \n key-server = \n");
}

TEST_F(InfoOnFiles, ABrokenPackageFileFails) {
    // Content that is not a zip archive is reported as corrupt, naming the package by the
    // file-name part before the underscore.
    const std::string file = tmp.write("broken_1.0#1_amd64.tkg", "not a zip archive\n");
    chmod(file.c_str(), 0644);
    bool result = true;
    EXPECT_EQ(info(file, "meta", &result), "Invalid or corrupt package [broken] !\n");
    EXPECT_FALSE(result);
}

}  // namespace
}  // namespace corvel
