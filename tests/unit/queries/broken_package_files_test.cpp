// The info command on .tkg paths that are not sound package files: links and
// other non-regular files ending in tkg, and packages whose meta or private
// document yields no value (not XML, or XML without values).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "packages/package-support.h"
#include "queries-support.h"

namespace corvel {
namespace {

// Compiles the app's patterns and sets both the command and the given command to Info before each
// test, so showInfo runs as the info command does.
class BrokenPackageFiles : public test::PackageFixture {
protected:
    void SetUp() override {
        PackageFixture::SetUp();
        app.patterns.compile();
        app.command = app.givenCommand = cmd::Info;
    }

    // Runs showInfo with stdout captured and returns the printed text; the boolean answer is
    // passed back through result, and the off flag starts false.
    std::string info(const std::string& file, const std::string& kind, bool& result) {
        bool off = false;
        test::CaptureStdout capture;
        result = app.showInfo(file, kind, off);
        return capture.text();
    }

    // Builds a zip in the temporary directory from member name and data pairs, sets mode 0644 on
    // it and returns its path.
    std::string writeZip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
        test::ZipWriter zip;
        for (const auto& [member, data] : members) zip.add(member, data);
        const std::string file = tmp.file(name);
        zip.write(file);
        chmod(file.c_str(), 0644);
        return file;
    }
};

TEST_F(BrokenPackageFiles, NonRegularPathsAreRefusedAsPackageFiles) {
    const std::string real = writeZip("real.tkg", {{"meta.xml", "<package:meta><meta:identifier>real</meta:identifier>"
                                                                 "</package:meta>"}});
    // The expected message uses only the part of the file name before the first underscore, here
    // "link".
    const std::string link = tmp.file("link_1.0#1_amd64.tkg");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    const std::string fifo = tmp.file("fifo_1.0#1_amd64.tkg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string path;
        std::string name;
    };
    // The link points at a sound package and the fifo is not a file at all, yet both must be
    // refused for every kind.
    for (const Case& c : {Case{link, "link"}, Case{fifo, "fifo"}}) {
        for (const char* kind : {"meta", "summary", "depends"}) {
            // Starts true, so the later EXPECT_FALSE proves that showInfo set it.
            bool result = true;
            EXPECT_EQ(info(c.path, kind, result), "Invalid or corrupt package [" + c.name + "] !\n") << c.name;
            EXPECT_FALSE(result) << c.name << " " << kind;
        }
        // A refused path must leave nothing in the packages cache under its name.
        EXPECT_FALSE(test::exists(app.packagesCache + c.name + "/meta.xml")) << c.name;
    }
}

TEST_F(BrokenPackageFiles, DocumentsWithoutValuesMarkABrokenPackage) {
    struct Case {
        const char* label;
        std::string document;
        std::string stray;  // reader lines expected before the message
    };
    // Only the plain-words document makes the reader print a line before the message; the empty
    // file and the value-less XML print the message alone.
    const std::vector<Case> cases = {
        {"plain words", "just some words, no markup\n", "unexpected character: ,\n"},
        {"empty file", "", ""},
        {"xml without values", "<?xml version=\"1.0\"?>\n<package:meta><other>x</other></package:meta>\n", ""},
    };
    for (const Case& c : cases) {
        // The same document goes into both meta.xml and private.xml, so the private kind fails in
        // the same way as the meta kinds.
        const std::string file =
            writeZip("noxml_1.0#1_amd64.tkg", {{"meta.xml", c.document}, {"private.xml", c.document}});
        for (const char* kind : {"meta", "metadata", "summary", "descr", "private"}) {
            bool result = true;
            EXPECT_EQ(info(file, kind, result), c.stray + "Invalid or corrupt package [noxml] !\n")
                << c.label << " " << kind;
            EXPECT_FALSE(result) << c.label << " " << kind;
        }
    }
}

}  // namespace
}  // namespace corvel
