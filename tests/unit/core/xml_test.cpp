/*
 * Exercises XmlReader by writing each document to a temporary file, reading it, and comparing two
 * results: the records it stored in a Sequence, flattened to one line by describe(), and whatever
 * it printed to standard output, captured around read(). Record mode needs setRecords() before
 * read(); without it the reader lists elements instead. The cases pin how element names become
 * keys, how header and records are split, and how stray and truncated input is handled. They also
 * check that results hold across the 4 096-byte refill window, overlong tokens, deep nesting and a
 * second read. Listing tests fix TZ to UTC so dates print the same everywhere.
 */
#include "core/i-xml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "test-support.h"

namespace corvel {
namespace {

using test::TempDir;

// Renders a record as "{key=value;...}" in the map's iteration order; the expected strings in
// these tests list keys alphabetically, so they rely on that order. An empty record gives "{}".
std::string describe(const StringMap& record) {
    std::string out = "{";
    for (const auto& [key, value] : record) {
        // Only the opening brace has been written before the first pair, so size() > 1 means a
        // pair already precedes and a ";" separator is needed.
        if (out.size() > 1) out += ";";
        out += key + "=" + value;
    }
    return out + "}";
}

// The whole sequence in one line: "H{...}" for the header when there is one,
// then every record, separated by " | ".
std::string describe(const Sequence& records) {
    // A header is shown only when header() is non-null; a present but empty header still shows as
    // "H{}", which is how the channel cases tell an empty header from none.
    std::string out = records.header() ? "H" + describe(*records.header()) : "";
    for (const SequenceItem* record : records) {
        // The separator goes before every part except the first, so a sequence without a header
        // starts straight with its first record and an empty sequence gives "".
        if (!out.empty()) out += " | ";
        out += describe(*record);
    }
    return out;
}

// Fixture for record mode and listing mode; every read writes its document to the same file name
// in the fixture's temporary directory, replacing the earlier content.
class XmlReaderTest : public testing::Test {
protected:
    // Reads `document` from a file into `records`; answers what was printed.
    std::string readRecords(const std::string& document, Sequence& records, bool* opened = nullptr) {
        XmlReader reader(dir.write("doc.xml", document));
        reader.setRecords(&records);
        // Standard output is captured because the reader reports stray characters there, and in
        // listing mode writes its lines there, rather than returning them.
        testing::internal::CaptureStdout();
        bool ok = reader.read();
        // Optional so callers that only care about output can pass nothing; RecordMode uses it to
        // require that read() succeeds even on empty or broken documents.
        if (opened) *opened = ok;
        return testing::internal::GetCapturedStdout();
    }

    // Reads `document` in listing mode; answers what was printed.
    std::string list(const std::string& document, bool verbose = false) {
        // No record sequence is set, which is what puts the reader in listing mode; read() must
        // still succeed.
        XmlReader reader(dir.write("doc.xml", document));
        // Verbose listing inserts the manifest mime type before the path, as
        // VerboseManifestAddsTheContentType checks.
        reader.verbose = verbose;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(reader.read());
        return testing::internal::GetCapturedStdout();
    }

    TempDir dir;
};

// One record-mode case: the name labels failures through SCOPED_TRACE, records is the expected
// describe() text of the whole sequence and printed is the exact expected standard output.
struct RecordCase {
    const char* name;
    bool primed;  // the caller placed one empty record first, as for meta.xml
    std::string document;
    std::string records;
    std::string printed;
};

TEST_F(XmlReaderTest, RecordMode) {
    // The cases show that meta: elements fill the first record (one is created when absent),
    // item-like elements each add a record, some container texts become the header, and malformed
    // or truncated input is skipped quietly except for stray characters between tags, each
    // reported on its own line.
    const std::vector<RecordCase> cases = {
        {"entities in a text stay as written", true, "<meta:summary>&lt;b&gt; &amp; x</meta:summary>",
         "{summary=&lt;b&gt; &amp; x}", ""},
        {"punctuation after an end tag is reported, reading goes on", true, "<meta:a>x</meta:a>, <meta:b>y</meta:b>",
         "{a=x;b=y}", "unexpected character: ,\n"},
        {"only quoted attribute values are stored", false, "<component identifier=\"x\" appname=y options='o'/>",
         "{appname=;component=x;identifier=x;options=o}", ""},
        {"a name parted from its = by a blank is lost", false, "<component identifier =\"x\" appname=\"y\"/>",
         "{appname=y;component=;identifier=;options=}", ""},
        {"entity in the op attribute is decoded", false,
         "<depends:item identifier=\"glibc\" op=\"&gt;=\" version=\"2.36\"/>"
         "<depends:item identifier=\"zlib\" op=\"&lt;\" version=\"2\"></depends:item>",
         "{item:identifier=glibc;item:op=>=;item:version=2.36;type=depends} | "
         "{item:identifier=zlib;item:op=<;item:version=2;type=depends}",
         ""},
        {"empty document", false, "", "", ""},
        {"blank document", false, " \n\t\n", "", ""},
        {"comment only", false, "<!-- nothing here -->\n", "", ""},
        {"RSS items become records, channel texts the header", false,
         "<rss version=\"2.0\"><channel><title>News</title>"
         "<item><title>A</title><link>L</link></item><item><title>B</title></item></channel></rss>",
         "H{title=News} | {link=L;title=A} | {title=B}", ""},
        {"items directly in a channel leave the header empty", false,
         "<channel><item><title>A</title></item><item><title>B</title></item></channel>",
         "H{} | {title=A} | {title=B}", ""},
        {"CDATA is stored unchanged", true, "<meta:description><![CDATA[a < b && c\n  ]]]></meta:description>",
         "{description=a < b && c\n  ]}", ""},
        {"the CDATA keyword in lower case", true, "<meta:note><![cdata[x]]></meta:note>", "{note=x}", ""},
        {"text after a comment is markup", true, "<meta:a>x<!-- note -->y</meta:a>", "{a=x}", ""},
        {"meta document", true,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<meta:package xmlns:meta=\"urn:tolvan\">\n"
         "  <meta:identifier>zlib</meta:identifier>\n"
         "  <meta:version> 1.3 </meta:version>\n"
         "  <source:url>http://example.org/zlib.tgz</source:url>\n"
         "  <archive:size>123</archive:size>\n"
         "  <meta:private:key>k</meta:private:key>\n"
         "  <meta:description><![CDATA[Compression library]]></meta:description>\n"
         "  <meta:tags>lib</meta:tags>\n"
         "  <plain>ignored</plain>\n"
         "</meta:package>\n",
         "{archive:size=123;description=Compression library;identifier=zlib;key=k;package=;"
         "source:url=http://example.org/zlib.tgz;tags=lib;version=1.3}",
         ""},
        {"document values without a first record get one", false, "<meta:version>2</meta:version>", "{version=2}",
         ""},
        {"settings document", false,
         "<settings:scripts><![CDATA[#!/bin/sh]]></settings:scripts>\n"
         "<settings:item settings:type=\"font\" settings:options=\"cache\" settings:mimetype=\"font/ttf\" "
         "settings:url=\"usr/share/fonts\"/>\n"
         "<settings:script settings:type=\"post-install\" settings:mimetype=\"text/x-sh\" "
         "settings:url=\"doinst.sh\"><![CDATA[echo hi\n]]></settings:script>\n",
         "H{script=#!/bin/sh} | {} | "
         "{identifier=font;mimetype=font/ttf;options=cache;type=font;url=usr/share/fonts} | "
         "{identifier=post-install;mimetype=text/x-sh;options=;text=echo hi\n;type=post-install;url=doinst.sh}",
         ""},
        {"manifest entries, package documents left out", false,
         "<manifest:manifest>"
         "<manifest:entry manifest:url=\"meta.xml\" manifest:size=\"9\"/>"
         "<manifest:entry manifest:url=\"usr/doc/README\" manifest:mimetype=\"text/plain\" "
         "manifest:doctype=\"file\" manifest:size=\"10\" manifest:posix=\"33188\"/>"
         "<manifest:entry manifest:url=\"manifest.xml\"/>"
         "</manifest:manifest>",
         "{doctype=file;mimetype=text/plain;path=usr/doc/README;size=10}", ""},
        {"weather elements below current", false,
         "<weather><current><city id=\"3143244\" name=\"Oslo\"/><temperature value=\"3.5\" unit=\"celsius\"/>"
         "</current><city id=\"elsewhere\"/></weather>",
         "{} | {city:id=3143244;city:name=Oslo;identifier=city} | "
         "{identifier=temperature;temperature:unit=celsius;temperature:value=3.5}",
         ""},
        {"feed header and updates", false,
         "<feed:header><title>T</title></feed:header>"
         "<feed:update><title>U</title><link>L</link><empty></empty></feed:update>"
         "<feed:update><title>V</title></feed:update>",
         "H{title=T} | {link=L;title=U} | {title=V}", ""},
        {"playlist tracks", false,
         "<playlist><title>P</title><trackList><track><title>A</title></track>"
         "<track><title>B</title></track></trackList></playlist>",
         "H{title=P} | {title=A} | {title=B}", ""},
        {"backslashes keep the next byte, both bytes stay", true,
         "<meta:a>x\\<y</meta:a><component identifier=\"a\\\"b\"/>",
         "{a=x\\<y} | {appname=;component=a\\\"b;identifier=a\\\"b;options=}", ""},
        {"declarations, instructions and references are skipped", false,
         "<?xml version=\"1.0\"?><!DOCTYPE p [ <!ENTITY e \"v\"> <!ELEMENT p ANY> ]>"
         "<component identifier=\"c\" &amp; &#38; &#x26; %ref% />",
         "{appname=;component=c;identifier=c;options=}", ""},
        {"an end tag with a blank before > is stray markup", true, "<meta:a>1</meta:a ><meta:b>2</meta:b>",
         "{a=;b=2}", "unexpected character: <\nunexpected character: /\n"},
        {"stray bytes in markup", true, "<meta:a>1</meta:a> & < # <meta:b>2</meta:b>", "{a=1;b=2}",
         "unexpected character: &\nunexpected character: <\nunexpected character: #\n"},
        {"text at the end of input is delivered", true, "<meta:a>1", "{a=1}", ""},
        {"unterminated comment", true, "<meta:a>1</meta:a><!-- open", "{a=1}", ""},
        {"unterminated CDATA", true, "<meta:a>1</meta:a><![CDATA[open", "{a=1}", ""},
        {"unterminated quoted value", true, "<meta:a>1</meta:a><component identifier=\"open", "{a=1}", ""},
        {"unterminated instruction", true, "<meta:a>1</meta:a><?pi", "{a=1}", ""},
        {"unterminated declaration", true, "<meta:a>1</meta:a><!DOCTYPE [ >", "{a=1}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sequence records;
        // Primed cases mimic a caller that placed an empty record first; the meta: values are
        // expected to land in that record rather than in a new one.
        if (c.primed) records.append(new SequenceItem());
        bool opened = false;
        EXPECT_EQ(readRecords(c.document, records, &opened), c.printed);
        // Every case, including empty and truncated documents, must count as a successful read;
        // only a missing file makes read() return false.
        EXPECT_TRUE(opened);
        EXPECT_EQ(describe(records), c.records);
    }
}

TEST_F(XmlReaderTest, MissingFileLeavesTheSequenceAlone) {
    Sequence records;
    records.append(new SequenceItem("kept", ""));
    XmlReader reader(dir.file("absent.xml"));
    reader.setRecords(&records);
    // When the file cannot be opened read() returns false without touching the sequence, so the
    // record placed beforehand survives unchanged.
    EXPECT_FALSE(reader.read());
    EXPECT_EQ(describe(records), "{identifier=kept}");
}

// Each read starts afresh: a feed context left open by one document does not
// leak into the next read.
TEST_F(XmlReaderTest, ReadingAgainStartsFromACleanState) {
    // The first document stops inside an item and inside an unterminated quoted value, leaving the
    // reader mid-token and mid-feed when input ends.
    std::string path = dir.write("doc.xml", "<channel><item><component identifier=\"open");
    Sequence records;
    XmlReader reader(path);
    reader.setRecords(&records);
    ASSERT_TRUE(reader.read());
    // Rewriting the same path lets the same reader read again; the expected text keeps the header
    // the first read left, then only the records the second read added.
    dir.write("doc.xml", "<meta:a>1</meta:a><component appname=\"z\"/>");
    ASSERT_TRUE(reader.read());
    EXPECT_EQ(describe(records), "H{} | {a=1} | {appname=z;component=;identifier=;options=}");
}

TEST_F(XmlReaderTest, MemoryReadMatchesFileRead) {
    // The stray comma after the depends item makes the printed output non-empty, so the comparison
    // of printed text below is meaningful as well.
    std::string document =
        "<meta:package><meta:identifier>x</meta:identifier><![CDATA[d]]>"
        "<depends:item identifier=\"y\" op=\"&gt;\" version=\"1\"/>, <channel><item><title>t</title></item>"
        "</channel></meta:package>";
    Sequence fromFile;
    std::string printed = readRecords(document, fromFile);
    Sequence fromMemory;
    // The path is never opened: readText parses the string directly, so both reads must agree on
    // printed output and on records.
    XmlReader reader("unused");
    reader.setRecords(&fromMemory);
    testing::internal::CaptureStdout();
    reader.readText(document);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
    EXPECT_EQ(describe(fromMemory), describe(fromFile));
    // Guards against both sides being empty, which would let the two comparisons above pass
    // trivially.
    EXPECT_NE(describe(fromFile), "");
}

// Every construct is moved across the 4 096-byte refill boundary in turn; the
// result must not depend on where the window splits the input.
TEST_F(XmlReaderTest, TokensAcrossTheWindowBoundary) {
    const std::string body =
        "<meta:a>one\\<two</meta:a><!-- c\\--> -- -> --><meta:b><![CDATA[p]]q]]]></meta:b>"
        "<?pi ?? ?><!DOCTYPE d [ <!ENTITY e '>'> ]>"
        "<depends:item identifier=\"i\\\"d\" op=\"&gt;=\" version='v'/> &amp; &#x41; &#65; %p%";
    // What must come out whatever the split: the backslash and its following byte both stay, only
    // the final "]]>" ends the CDATA so "p]]q]]]>" gives "p]]q]", and the entity in op is decoded.
    const std::string expected = "{a=one\\<two;b=p]]q]} | {item:identifier=i\\\"d;item:op=>=;item:version=v;type=depends}";
    const int window = XmlReader::windowSize;
    // At the first pad the body ends two bytes short of the window's end; each further pad moves
    // one more byte across the split, until at pad == window the body starts exactly at the second
    // window. Every byte of the body thus sits at the split once.
    for (int pad = window - static_cast<int>(body.size()) - 2; pad <= window; ++pad) {
        SCOPED_TRACE(pad);
        Sequence records;
        records.append(new SequenceItem());
        // Leading blanks between tags add no records and print nothing, so only the body decides
        // the result.
        EXPECT_EQ(readRecords(std::string(pad, ' ') + body, records), "");
        EXPECT_EQ(describe(records), expected);
    }
}

// Tokens longer than the window are delivered whole.
TEST_F(XmlReaderTest, TokensLongerThanTheWindow) {
    // All four tokens exceed the window (the name by the least), so each must be assembled across
    // refills.
    const std::string text(10000, 't');
    const std::string name(5000, 'n');
    const std::string value(10000, 'v');
    std::string cdata;
    while (cdata.size() < 10000) cdata += "abc]]def]";
    std::string document = "<meta:text>" + text + "</meta:text>" + "<meta:" + name + ">x</meta:" + name + ">" +
                           "<meta:cdata><![CDATA[" + cdata + "]]></meta:cdata>" + "<shlibs:item library=\"" + value +
                           "\"/>";
    Sequence records;
    records.append(new SequenceItem());
    EXPECT_EQ(readRecords(document, records), "");
    // The primed record takes the three meta values; the shlibs item is the only other record.
    ASSERT_EQ(records.size(), 2);
    const SequenceItem* first = records.item(0);
    EXPECT_EQ(first->get("text"), text);
    // The 5000-byte element name becomes the key itself.
    EXPECT_EQ(first->get(name), "x");
    EXPECT_EQ(first->get("cdata"), cdata);
    EXPECT_EQ(records.item(1)->get("library"), value);
}

// Past maxTokenBytes a token is cut; the rest of it is read and dropped, and
// the document goes on normally after it.
TEST_F(XmlReaderTest, TokensPastTheBoundAreCut) {
    const std::size_t bound = XmlReader::maxTokenBytes;
    // Each long value is bound + 5000 bytes, so all three tokens built from it overflow the bound.
    std::string big(bound + 5000, 'c');
    // An x every 997 bytes makes the content depend on position, so a prefix taken from the wrong
    // offset would not compare equal.
    for (std::size_t i = 0; i < big.size(); i += 997) big[i] = 'x';
    std::string document = "<meta:big><![CDATA[" + big + "]]></meta:big><meta:text>" + big +
                           "</meta:text><component identifier=\"" + big + "\"/><meta:after>z</meta:after>";
    Sequence records;
    records.append(new SequenceItem());
    EXPECT_EQ(readRecords(document, records), "");
    ASSERT_EQ(records.size(), 2);
    // The CDATA, the text and the attribute value each keep exactly their first bound bytes.
    EXPECT_EQ(records.item(0)->get("big"), big.substr(0, bound));
    EXPECT_EQ(records.item(0)->get("text"), big.substr(0, bound));
    // The tags after each overlong token are still recognised, so dropping the rest stops where
    // the token ends.
    EXPECT_EQ(records.item(0)->get("after"), "z");
    EXPECT_EQ(records.item(1)->get("identifier"), big.substr(0, bound));
}

// Open items nest the feed context ever deeper; reading stays linear (each
// text is checked against a bounded context), so this finishes at once
// instead of running for minutes.
TEST_F(XmlReaderTest, EndlesslyNestedItems) {
    const int count = 30000;
    std::string plain = "<x>";
    std::string feed = "<channel>";
    for (int i = 0; i < count; ++i) {
        // Each "<item>x" opens an item that is never closed, so nesting deepens with every
        // iteration.
        plain += "<item>x";
        feed += "<item><title>t</title>";
    }
    Sequence records;
    EXPECT_EQ(readRecords(plain, records), "");
    // Each open item still yields its own record.
    EXPECT_EQ(records.size(), count);
    Sequence items;
    EXPECT_EQ(readRecords(feed, items), "");
    ASSERT_EQ(items.size(), count);
    // The first and last items both carry their title, so deep nesting neither loses nor misplaces
    // texts.
    EXPECT_EQ(items.item(0)->get("title"), "t");
    EXPECT_EQ(items.item(count - 1)->get("title"), "t");
}

// Listing mode: one line per library, dependency, setting and manifest entry.
class XmlListingTest : public XmlReaderTest {
protected:
    // Listing prints manifest dates in local time; pinning TZ to UTC makes a date of 86400 seconds
    // render as 1970-01-02 00:00 on every machine, and tzset() makes the C library reread TZ.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        _savedTz = tz ? tz : "";
        _hadTz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Restores the TZ seen in SetUp so later tests run in the original zone.
    void TearDown() override {
        if (_hadTz) {
            setenv("TZ", _savedTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string _savedTz;
    // Tells an unset TZ apart from one set to the empty string, since the two are restored
    // differently.
    bool _hadTz = false;
};

TEST_F(XmlListingTest, PrintsOneLinePerListedElement) {
    // Each pair is a document and its exact output. posix holds the decimal mode: 33188 is octal
    // 100644, a regular file with permissions 0644, printed as -rw-r--r--; the size is
    // right-aligned and owner and group are joined by a slash. The package's own documents and
    // unlisted elements print nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<shlibs:shlibs><shlibs:item library=\"libz.so.1\"/></shlibs:shlibs>", "shlibs:item libz.so.1\n"},
        {"<depends:item identifier=\"glibc\" op=\"&gt;=\" version=\"2.36\"/>",
         "depends:item         glibc                >=   2.36\n"},
        {"<settings:item settings:type=\"font\" settings:options=\"cache\" settings:mimetype=\"font/ttf\" "
         "settings:url=\"usr/share/fonts\"/>",
         "font            cache      font/ttf                  usr/share/fonts\n"},
        {"<manifest:entry manifest:url=\"usr/lib/libz.so\" manifest:size=\"1234\" manifest:posix=\"33188\" "
         "manifest:owner=\"root\" manifest:group=\"root\" manifest:date=\"86400\" manifest:mimetype=\"x\"/>",
         "-rw-r--r-- root/root        1234 1970-01-02 00:00 usr/lib/libz.so\n"},
        {"<manifest:entry manifest:url=\"usr/bin\" manifest:posix=\"16877\" manifest:owner=\"root\" "
         "manifest:group=\"bin\" manifest:size=\"0\" manifest:date=\"0\"/>",
         "drwxr-xr-x root/bin            0 1970-01-01 00:00 usr/bin\n"},
        {"<manifest:entry manifest:url=\"usr/bin/su\" manifest:posix=\"36333\" manifest:owner=\"root\" "
         "manifest:group=\"users\" manifest:size=\"5\" manifest:date=\"0\"/>",
         "-rwsr-sr-x root/users          5 1970-01-01 00:00 usr/bin/su\n"},
        {"<manifest:entry manifest:url=\"usr/lib/l\" manifest:posix=\"41471\" manifest:owner=\"a\" "
         "manifest:group=\"b\" manifest:size=\"1\" manifest:date=\"0\"/>",
         "lrwxrwxrwx a/b              1 1970-01-01 00:00 usr/lib/l\n"},
        {"<manifest:entry manifest:url=\"meta.xml\" manifest:posix=\"33188\"/>"
         "<manifest:entry manifest:url=\"depends.xml\"/><manifest:entry manifest:url=\"private.xml\"/>"
         "<manifest:entry manifest:url=\"settings.xml\"/><manifest:entry manifest:url=\"manifest.xml\"/>",
         ""},
        {"<channel><item><title>A</title></item></channel><meta:version>1</meta:version>"
         "<component identifier=\"c\"/><![CDATA[x]]>",
         ""},
    };
    for (const auto& [document, printed] : cases) {
        SCOPED_TRACE(document);
        EXPECT_EQ(list(document), printed);
    }
}

TEST_F(XmlListingTest, VerboseManifestAddsTheContentType) {
    // Same entry as the first manifest case with verbose set: the mime type appears between the
    // date and the path.
    EXPECT_EQ(list("<manifest:entry manifest:url=\"usr/lib/libz.so\" manifest:size=\"1234\" manifest:posix=\"33188\" "
                   "manifest:owner=\"root\" manifest:group=\"root\" manifest:date=\"86400\" "
                   "manifest:mimetype=\"application/x-sharedlib\"/>",
                   true),
              "-rw-r--r-- root/root        1234 1970-01-02 00:00 application/x-sharedlib usr/lib/libz.so\n");
}

}  // namespace
}  // namespace corvel
