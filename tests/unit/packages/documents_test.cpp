// Reading the XML documents of a package folder.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/i-sequence.h"
#include "package-support.h"

namespace corvel {
namespace {

using test::outputOf;

class DocumentTest : public test::PackageFixture {
protected:
    // The path readPackageDocument is expected to use for package "foo": the cache folder set in
    // PackageFixture::SetUp plus the name and a trailing slash. It is only used to build the exact
    // error text checked below.
    std::string folder() const { return tmp.path() + "/cache/packages/foo/"; }

    // Runs readPackageDocument with stdout captured, so its complaints are kept out of the test
    // log. The captured text is handed back through `out` when the caller asks for it.
    bool read(const std::string& name, const std::string& document, Sequence* records, bool complain,
              std::string* out = nullptr) {
        bool result = false;
        // The lambda writes `result` through its reference capture, and outputOf returns only
        // after the body has run.
        const std::string text =
            outputOf([&] { result = app.readPackageDocument(name, document, records, complain); });
        if (out) *out = text;
        return result;
    }
};

TEST_F(DocumentTest, ReadsTheMetaDocumentIntoTheFirstRecord) {
    tmp.write("cache/packages/foo/meta.xml",
              "<?xml version=\"1.0\"?>\n<meta:package>\n"
              "  <meta:identifier>foo</meta:identifier>\n"
              "  <meta:version>1.2</meta:version>\n"
              "  <meta:description><![CDATA[A <small> & simple tool]]></meta:description>\n"
              "</meta:package>\n");
    Sequence records;
    // A record is put in the list before reading. The checks below look at item(0) and at last(),
    // which are the same record when the reader adds none.
    records.append(new SequenceItem());
    ASSERT_TRUE(read("foo", "meta", &records, true));
    ASSERT_GE(records.size(), 1);
    EXPECT_EQ(records.item(0)->get("identifier"), "foo");
    EXPECT_EQ(records.item(0)->get("version"), "1.2");
    // The CDATA text must come back as written, so its '<' and '&' are not taken as markup.
    EXPECT_EQ(records.last()->get("description"), "A <small> & simple tool");
}

TEST_F(DocumentTest, ReadsDependencyItems) {
    // The op attribute holds the entity "&gt;=", and ">=" is expected back. The second item has
    // empty op and version attributes but must still give a record of its own.
    tmp.write("cache/packages/foo/depends.xml",
              "<depends:list>\n"
              "<depends:item identifier=\"bar\" op=\"&gt;=\" version=\"2.0\"/>\n"
              "<depends:item identifier=\"baz\" op=\"\" version=\"\"/>\n"
              "</depends:list>\n");
    Sequence records;
    ASSERT_TRUE(read("foo", "depends", &records, true));
    ASSERT_EQ(records.size(), 2);
    // Attribute keys are stored as "item:" plus the attribute name, so the "depends:" part of the
    // element name is not in the key.
    EXPECT_EQ(records.item(0)->get("item:identifier"), "bar");
    EXPECT_EQ(records.item(0)->get("item:op"), ">=");
    EXPECT_EQ(records.item(0)->get("item:version"), "2.0");
    EXPECT_EQ(records.item(1)->get("item:identifier"), "baz");

    // Without a record list the reader prints the items.
    std::string out;
    // The printed text must show the decoded ">=" too, not the entity.
    ASSERT_TRUE(read("foo", "depends", nullptr, true, &out));
    EXPECT_NE(out.find("bar"), std::string::npos);
    EXPECT_NE(out.find(">="), std::string::npos);
}

TEST_F(DocumentTest, GarbageDocumentsAreReadWithoutHarm) {
    // A fixed seed gives the same 70000 noise bytes on every run, so a failure can be reproduced.
    std::mt19937 random(20240101);
    std::string noise(70000, '\0');
    // Masking with 0xff covers all byte values, NUL included.
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    const std::vector<std::string> documents = {
        noise,
        "",
        "<<<<>>>>&&&&;;;;\"\"''",
        "<meta:identifier>unterminated",
        "<a b=\"never closed",
        "<![CDATA[ never closed",
        "<!-- never closed",
        std::string(200000, '<'),
        "\x89PNG\r\n\x1a\n binary",
    };
    // Every document must read as a success, both into records and printed. An existing file is
    // accepted whatever it holds, so the point is that nothing crashes or hangs.
    for (size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(i);
        // The same meta.xml is overwritten each round.
        tmp.write("cache/packages/foo/meta.xml", documents[i]);
        Sequence records;
        records.append(new SequenceItem());
        EXPECT_TRUE(read("foo", "meta", &records, true));
        EXPECT_TRUE(read("foo", "meta", nullptr, true));
    }
}

TEST_F(DocumentTest, MissingDocumentsFail) {
    Sequence records;
    std::string out;
    // With `complain` set, the message names the full path of the missing document. Without it,
    // nothing is printed.
    EXPECT_FALSE(read("foo", "meta", &records, true, &out));
    EXPECT_EQ(out, "No such XML file '" + folder() + "meta.xml' !\n");
    EXPECT_FALSE(read("foo", "meta", &records, false, &out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(records.empty());

    // A document outside the folder, or reached through a link, is not read.
    tmp.write("cache/packages/secret.xml", "<meta:identifier>secret</meta:identifier>");
    // Writing any file creates the foo folder, which the symbolic link created on the next line
    // needs.
    tmp.write("cache/packages/foo/other", "x");
    // foo/linked.xml points at secret.xml, so the document "linked" would reach it if links were
    // followed.
    EXPECT_EQ(symlink((tmp.path() + "/cache/packages/secret.xml").c_str(), (folder() + "linked.xml").c_str()), 0);
    for (const char* document : {"../secret", "linked", ""}) {
        SCOPED_TRACE(document);
        EXPECT_FALSE(read("foo", document, &records, false));
    }
    // A package name of ".." would put the folder at the cache's parent, where secret.xml lies.
    EXPECT_FALSE(read("..", "secret", &records, false));
    // None of the refused reads may leave a record behind.
    EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace corvel
