// News, advisories and update notices: feed names and paths, the answers of
// the menu, fetching a feed with its signature from the local HTTP server,
// the menu with input fed through a pipe, the pager and the clear command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/queries/feeds.h"
#include "app/stdio-redirect.h"
#include "app/tolvan.h"
#include "core/i-shell.h"
#include "repo/servers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::GpgHome;
using test::HttpServer;
using test::InputFeed;
using test::OutputCapture;
using test::readText;
using test::TempDir;
using test::writeText;

// Occurrences of `needle` in `text`.
size_t count(const std::string& text, const std::string& needle) {
    // Matches are counted without overlap, because each search resumes just past the previous
    // match; for example, "aaaa" with needle "aa" gives 2, not 3.
    size_t found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++found;
    return found;
}

// ------------------------------------------------------------ pure parts

TEST(FeedNames, KindsNamesAndRemoteDocuments) {
    // Each case holds the word the user typed and the year, then the expected kind, feed name and
    // remote URL; an empty expected kind means the word is rejected.
    struct Case {
        std::string word, year, kind, name, url;
    };
    const std::string base = "http://h/corvelos/distfiles/slackware";
    // Traced cases: "NEWS" folds to "news" and "advisories" to "advisory". "updates" ignores the
    // year and lives under arch/release ("amd64/1.3/updates.xml"). "upgrade" keeps its own kind
    // yet fetches "amd64/upgrades.xml". Words with extra text such as "news; rm" give no kind at
    // all.
    const std::vector<Case> cases = {
        {"news", "2019", "news", "news-2019", base + "/news-2019.xml"},
        {"news", "", "news", "news", base + "/news.xml"},
        {"NEWS", "2020", "news", "news-2020", base + "/news-2020.xml"},
        {"advisory", "2021", "advisory", "advisory-2021", base + "/advisory-2021.xml"},
        {"advisories", "2021", "advisory", "advisory-2021", base + "/advisory-2021.xml"},
        {"updates", "2019", "updates", "updates", base + "/amd64/1.3/updates.xml"},
        {"upgrades", "2019", "upgrades", "upgrades", base + "/upgrades.xml"},
        {"apps", "", "apps", "apps", base + "/amd64/apps.xml"},
        {"upgrade", "", "upgrade", "upgrade", base + "/amd64/upgrades.xml"},
        {"bogus", "2019", "", "", ""},
        {"news; rm", "2019", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word + " " + c.year);
        const String kind = feedKind(c.word);
        EXPECT_EQ(std::string(kind), c.kind);
        // A rejected word has no kind to build a name or URL from, so only the empty kind is
        // checked.
        if (kind.empty()) continue;
        const String name = feedName(kind, c.year);
        EXPECT_EQ(std::string(name), c.name);
        // The arch and release arguments only show up in the URLs of "updates", "apps" and
        // "upgrade".
        EXPECT_EQ(std::string(feedRemoteUrl(kind, base, name, "amd64", "1.3")), c.url);
    }
    // feedRemoteUrl itself answers an empty URL for a kind it does not know, even when called
    // directly with a name.
    EXPECT_EQ(std::string(feedRemoteUrl("bogus", base, "bogus", "amd64", "1.3")), "");
}

// The page path is the feed path without ".xml", then "-", the advisory id with ':' turned into
// '_', and ".html": "/n/advisory-2019.xml" with "CVSA:2019:001" gives
// "/n/advisory-2019-CVSA_2019_001.html". An empty id, a slash or a NUL byte yields "". A bare ".."
// has no slash, so it is kept and becomes "...html".
TEST(FeedNames, AdvisoryPagesStayBesideTheFeed) {
    struct Case {
        std::string feed, advisory, page;
    };
    const std::vector<Case> cases = {
        {"/n/advisory-2019.xml", "CVSA:2019:001", "/n/advisory-2019-CVSA_2019_001.html"},
        {"/n/advisory-2019.xml", "plain", "/n/advisory-2019-plain.html"},
        {"/n/advisory", "a:b", "/n/advisory-a_b.html"},
        {"/n/advisory-2019.xml", "..", "/n/advisory-2019-...html"},
        {"/n/advisory-2019.xml", "", ""},
        {"/n/advisory-2019.xml", "../../etc/passwd", ""},
        {"/n/advisory-2019.xml", "x/y", ""},
        {"/n/advisory-2019.xml", std::string("a\0b", 3), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.advisory);
        EXPECT_EQ(std::string(advisoryPagePath(c.feed, c.advisory)), c.page);
    }
}

// Only http, https and ftp links count, with the scheme matched without regard to case. A scheme
// with nothing after "//", an empty link, local paths, other schemes and text that starts like a
// command-line option are all refused.
TEST(FeedNames, OnlyNetworkLinksAreFetched) {
    struct Case {
        std::string link;
        bool fetchable;
    };
    const std::vector<Case> cases = {
        {"http://h/a.html", true},     {"HTTPS://h/a.html", true},  {"ftp://h/a.html", true},
        {"file:///etc/shadow", false}, {"/etc/shadow", false},      {"rsync://h/a", false},
        {"tftp://h/a", false},         {"http://", false},          {"", false},
        {"-o/etc/x http://h", false},  {"cdrom:/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(isFetchableLink(c.link), c.fetchable);
    }
}

// Surrounding spaces and tabs are ignored and leading zeros are accepted. A sign, a trailing
// character, a second number, a decimal point or hex all give -1. 99999999999 is refused while
// 123456789 passes, so there is an upper bound between the two.
TEST(FeedMenu, AnswersReadAsItemNumbers) {
    struct Case {
        std::string answer;
        long number;
    };
    const std::vector<Case> cases = {
        {"1", 1},    {"07", 7},   {" 12 ", 12}, {"\t3", 3},         {"0", 0},
        {"", -1},    {"q", -1},   {"-1", -1},   {"+2", -1},         {"2a", -1},
        {"1 2", -1}, {"1.5", -1}, {"0x10", -1}, {"99999999999", -1}, {"123456789", 123456789},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(menuNumber(c.answer), c.number);
    }
}

// Each case pairs raw feed text with what may be printed. ESC, BEL, DEL and CR are dropped, and so
// is the two-byte UTF-8 form of the C1 control U+009B, while other multi-byte characters such as é
// and the no-break space pass. Only the control bytes go; the printable rest of an escape sequence
// stays, as in "[31m".
TEST(FeedMenu, ControlCharactersNeverReachTheTerminal) {
    struct Case {
        std::string text, plain;
    };
    const std::vector<Case> cases = {
        {"plain text", "plain text"},
        {"a\x1b]0;title\x07z", "a]0;titlez"},
        {"red \x1b[31mX\x1b[0m", "red [31mX[0m"},
        {"line\none\ttab\r\n", "line\none\ttab\n"},
        {"del\x7f", "del"},
        {"c1 \xc2\x9b" "31m", "c1 31m"},
        {"utf8 \xc3\xa9 \xc2\xa0", "utf8 \xc3\xa9 \xc2\xa0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(plainFeedText(c.text)), c.plain);
    }
}

// Each case gives the kind, the item fields and the exact text expected with colours off, with
// <cyan> tags marking the labels. "updates" adds a Date line, "description" is used when there is
// no "content-body", and an item with neither gives empty text.
TEST(FeedMenu, ItemTexts) {
    struct Case {
        std::string label, kind;
        std::vector<std::pair<std::string, std::string>> item;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"news", "news", {{"identifier", "N1"}, {"title", "T"}, {"content-body", "Body"}, {"created", "D"}},
         "<cyan>News</cyan>:  N1\n<cyan>Title</cyan>: T\n\nBody"},
        {"updates add the date", "updates",
         {{"identifier", "U1"}, {"title", "T"}, {"content-body", "Body"}, {"created", "2019-05-01"}},
         "<cyan>News</cyan>:  U1\n<cyan>Title</cyan>: T\n<cyan>Date</cyan>:  2019-05-01\n\nBody"},
        {"description stands in for the body", "apps",
         {{"identifier", "A"}, {"title", "T"}, {"description", "Desc"}},
         "<cyan>News</cyan>:  A\n<cyan>Title</cyan>: T\n\nDesc"},
        {"no body, nothing to show", "news", {{"identifier", "N"}, {"title", "T"}}, ""},
        {"escapes removed", "upgrades", {{"identifier", "X\x1b[2J"}, {"title", "T"}, {"content-body", "B\x1b"}},
         "<cyan>News</cyan>:  X[2J\n<cyan>Title</cyan>: T\n\nB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StringMap item;
        for (const auto& [key, value] : c.item) item[key] = value;
        EXPECT_EQ(std::string(feedItemText(c.kind, item)), c.text);
    }
}

// inputEnded has to tell "no data yet" from "end of file". If it blocked on an open pipe with
// nothing written, the first check would hang the test.
TEST(FeedMenu, EndOfInputIsToldApartFromAnEmptyLine) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_FALSE(inputEnded(ends[0])) << "writer still open, nothing written";
    ASSERT_EQ(write(ends[1], "\n", 1), 1);
    EXPECT_FALSE(inputEnded(ends[0])) << "a line is waiting";
    close(ends[1]);
    // After the writer has closed, a waiting byte still counts as input, so the end is reported
    // only once that byte has been read.
    EXPECT_FALSE(inputEnded(ends[0])) << "writer gone, but a line is left";
    char byte;
    ASSERT_EQ(read(ends[0], &byte, 1), 1);
    // Now the pipe is drained and its writer is gone, so a read would return 0, which counts as
    // the end.
    EXPECT_TRUE(inputEnded(ends[0]));
    close(ends[0]);
    // A closed descriptor also counts as ended rather than as an empty line.
    EXPECT_TRUE(inputEnded(ends[0])) << "a closed descriptor";

    TempDir dir;
    const int file = open(dir.write("input", "ab").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    // A regular file reports its end only after its last byte ("ab" takes two reads), and
    // /dev/null is at its end from the start.
    EXPECT_FALSE(inputEnded(file));
    ASSERT_EQ(read(file, &byte, 1), 1);
    EXPECT_FALSE(inputEnded(file));
    ASSERT_EQ(read(file, &byte, 1), 1);
    EXPECT_TRUE(inputEnded(file));
    close(file);

    const int null = open("/dev/null", O_RDONLY);
    EXPECT_TRUE(inputEnded(null));
    close(null);
}

// ------------------------------------------------------------ feed documents

struct Item {
    // The field order matters because tests build items positionally: {id, title, body,
    // description, created, link, advisory}. For example, {"U1","Update","Body","","2019-03-04"}
    // sets "created".
    std::string identifier{}, title{}, body{}, description{}, created{}, link{}, advisory{};
};

std::string element(const std::string& name, const std::string& text) {
    // An empty value yields no element at all, so absent fields are left out of the item rather
    // than written as empty tags.
    return text.empty() ? std::string() : "<" + name + ">" + text + "</" + name + ">\n";
}

// Builds an RSS 2.0 channel with one <item> per entry. Text fields are inserted unescaped, so a
// title such as "Second & more" reaches the feed as written. The body goes inside CDATA, so markup
// in it reaches the reader verbatim.
std::string feedXml(const std::vector<Item>& items) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n"
                      "<title>Corvel::OS</title>\n<link>http://www.corvelos.org/</link>\n";
    for (const auto& item : items) {
        xml += "<item>\n" + element("identifier", item.identifier) + element("title", item.title) +
               element("created", item.created) + element("content-location", item.link) +
               element("advisory", item.advisory) + element("description", item.description);
        if (!item.body.empty()) xml += "<content-body><![CDATA[" + item.body + "]]></content-body>\n";
        xml += "</item>\n";
    }
    return xml + "</channel>\n</rss>\n";
}

// Item i (from 1 to n) has id "N-i", title "Title i" and body "Body i"; these match what menu()
// and the expected texts in the menu tests build. When n is 0 or less, the list is empty.
std::vector<Item> numberedItems(int n) {
    std::vector<Item> items;
    for (int i = 1; i <= n; ++i)
        items.push_back({"N-" + std::to_string(i), "Title " + std::to_string(i), "Body " + std::to_string(i)});
    return items;
}

// The menu line of item `n` with colours off.
std::string menuLine(int n, const std::string& identifier, const std::string& title) {
    char number[16];
    // Pads to two digits without truncating: 7 gives "07" and 25 gives "25", so menuLine(1, "N1",
    // "First") is "[01] N1 First\n".
    std::snprintf(number, sizeof number, "%02d", n);
    return "[" + std::string(number) + "] " + identifier + " " + title + "\n";
}

// A served tree below one HTTP server and two signing keys for the suite;
// an application object whose "distfiles" location is that server.
class Feeds : public ::testing::Test {
protected:
    // Suite-wide resources are created once and shared by every test in this fixture and the
    // fixtures derived from it. The served root is made readable to other users, the same as the
    // folders that serve() creates.
    static void SetUpTestSuite() {
        served = new TempDir;
        ::chmod(served->path().c_str(), 0755);
        http = new HttpServer(served->path());
        trusted = new GpgHome("Tolvan Feeds <feeds@test.invalid>");
        stranger = new GpgHome("Someone Else <else@test.invalid>");
    }
    // Deleted in reverse order of creation, so the server stops before the directory it serves is
    // removed.
    static void TearDownTestSuite() {
        delete stranger;
        delete trusted;
        delete http;
        delete served;
    }

    void SetUp() override {
        // If the shared server or either keyring failed to start, each test stops here instead of
        // failing later in confusing ways.
        ASSERT_TRUE(http->ok());
        ASSERT_TRUE(trusted->ok());
        ASSERT_TRUE(stranger->ok());
        // Documents served by an earlier test are removed, so one test never sees another's feed.
        fs::remove_all(served->path() + "/mirror");
        // An empty JSON object resets any per-path answers set by an earlier behave() call.
        http->behave("{}");
        http->clearRequests();
        test::handToService(cache.path());
        // The space and single quotes in this folder name make any shell command built from the
        // cache path fail unless it quotes the path.
        news = cache.path() + "/news 'cache'/";  // quoting matters
        fs::create_directories(news);
        test::handToService(news);
        test::handToService(tools.path());
        app.setColors(false);
        app.curlTool = "/usr/bin/curl";
        app.wgetTool = "/usr/bin/wget";
        app.pgpTool = "/usr/bin/gpg";
        app.targetRoot = cache.path() + "/target";  // gpg gets --homedir
        // Signatures are checked against the "trusted" keyring only, which is why documents signed
        // by "stranger" fail verification.
        app.keyringFolder = trusted->path();
        app.newsCache = news;
        // Locations are tried in list order, and tests push_front a failing location to make it
        // the first one tried.
        app.distfiles.push_back(String(http->url("/mirror")));
        app.distroName = "slackware";
        app.arch = "amd64";
        app.releaseVersion = "1.3";
        app.releaseBranch = "stable";
        app.verbosity = 1;
        // With the pager off and assume-yes on, runQuery lists the menu once and reads no input
        // unless a test changes these settings.
        app.pagerEnabled = false;
        app.pagerMaxLines = 20;
        app.assumeYes = true;
    }

    // Remote path of a document below the "distfiles" location.
    static std::string remote(const std::string& name) { return "/mirror/distfiles/slackware/" + name; }

    // Places a document (and, with a key, its detached signature) on the server.
    static void serve(const std::string& name, const std::string& content, const GpgHome* key) {
        // remote() starts with '/', so substr(1) makes the path relative to the served root:
        // "news-2019.xml" is written at "mirror/distfiles/slackware/news-2019.xml".
        const std::string path = served->write(remote(name).substr(1), content);
        ::chmod(path.c_str(), 0644);
        // Walks up from the document's folder and opens each one to others, stopping when the path
        // shrinks to the served root itself.
        for (fs::path folder = fs::path(path).parent_path(); folder.string().size() > served->path().size();
             folder = folder.parent_path())
            ::chmod(folder.c_str(), 0755);
        // Without a key, no .asc is written, and any signature left from an earlier serve() of the
        // same name stays beside the new content.
        if (key) {
            ASSERT_TRUE(key->sign(path, path + ".asc"));
            ::chmod((path + ".asc").c_str(), 0644);
        }
    }

    // Requests the server saw for a remote document.
    size_t requestsFor(const std::string& name) const {
        // The closing quote in the pattern makes "news-2019.xml" match only that exact path and
        // not "news-2019.xml.asc".
        return count(http->requests(), "\"path\": \"" + remote(name) + "\"");
    }

    bool run(const std::string& kind, const std::string& year, std::string& out) {
        // Descriptor 1 is captured only while the query runs; the result is runQuery's own success
        // flag.
        OutputCapture capture(1);
        const bool ok = app.runQuery(kind, year);
        out = capture.text();
        return ok;
    }

    // A shell script in the tools folder; answers its path.
    std::string script(const std::string& name, const std::string& body) const {
        // The name may contain a subfolder, as in "bin/clear". The file starts with a shell line
        // and is made executable so it can be run directly by path.
        const std::string path = tools.write(name, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // These stay null until SetUpTestSuite and are shared by all fixture instances.
    static TempDir* served;
    static HttpServer* http;
    static GpgHome* trusted;
    static GpgHome* stranger;

    // gtest builds a fresh fixture for each test, so the cache, the tools folder and the Tolvan
    // object start clean every time.
    TempDir cache;
    TempDir tools;
    std::string news;
    Tolvan app;
};

TempDir* Feeds::served = nullptr;
HttpServer* Feeds::http = nullptr;
GpgHome* Feeds::trusted = nullptr;
GpgHome* Feeds::stranger = nullptr;

TEST_F(Feeds, NewsOfAYearIsFetchedVerifiedAndListed) {
    // The positional fields are id, title and body.
    const std::string xml = feedXml({{"N-2019-01", "First", "Body one"}, {"N-2019-02", "Second & more", "Two"}});
    serve("news-2019.xml", xml, trusted);
    std::string out;
    ASSERT_TRUE(run("news", "2019", out)) << out;
    // The saved copy must be byte-identical to the served document.
    EXPECT_EQ(readText(news + "news-2019.xml"), xml);
    EXPECT_NE(out.find("Checking for available news ...\n"), std::string::npos) << out;
    // The menu is framed by blank lines, with one line per item in feed order.
    EXPECT_NE(out.find("\n" + menuLine(1, "N-2019-01", "First") + menuLine(2, "N-2019-02", "Second & more") + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Select an item#"), std::string::npos) << "assume-yes asks nothing";
    // The Accept header went with the feed request only; nothing of it stays.
    const std::string log = http->requests();
    // The server log records header names and values apart, so only the part of feedAcceptHeader
    // after its first eight characters is searched for.
    EXPECT_NE(log.find(std::string("\"Accept\": \"") + std::string(feedAcceptHeader).substr(8) + "\""), std::string::npos)
        << log;
    EXPECT_EQ(requestsFor("news-2019.xml.asc"), 1u);
    // Both settings must be empty again once the run is over, so nothing set for one fetch carries
    // into the next.
    EXPECT_TRUE(app.extraHeader.empty());
    EXPECT_TRUE(app.headerDumpFile.empty());
}

// Each kind has its own remote path, but the local copy is named by the last path part only:
// "amd64/1.3/updates.xml" is saved as "updates.xml". The year is ignored for "updates" and
// "upgrades".
TEST_F(Feeds, EachKindAsksForItsOwnDocument) {
    struct Case {
        std::string kind, year, remote, local;
    };
    const std::vector<Case> cases = {
        {"news", "2020", "news-2020.xml", "news-2020.xml"},
        {"advisories", "2020", "advisory-2020.xml", "advisory-2020.xml"},
        {"updates", "2020", "amd64/1.3/updates.xml", "updates.xml"},
        {"upgrades", "2020", "upgrades.xml", "upgrades.xml"},
        {"apps", "", "amd64/apps.xml", "apps.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string xml = feedXml({{"ID-" + c.kind, "About " + c.kind, "Body"}});
        serve(c.remote, xml, trusted);
        std::string out;
        EXPECT_TRUE(run(c.kind, c.year, out)) << out;
        EXPECT_EQ(readText(news + c.local), xml);
        EXPECT_NE(out.find(menuLine(1, "ID-" + c.kind, "About " + c.kind)), std::string::npos) << out;
    }
}

TEST_F(Feeds, ExcludeShowFetchesWithoutTheMenu) {
    serve("news-2019.xml", feedXml({{"N1", "First", "Body"}}), trusted);
    // With Show excluded, the feed is still fetched and saved, but no item is listed.
    app.excludeBits = exclude::Show;
    std::string out;
    ASSERT_TRUE(run("news", "2019", out));
    EXPECT_TRUE(fs::exists(news + "news-2019.xml"));
    EXPECT_EQ(out.find("N1"), std::string::npos) << out;
}

TEST_F(Feeds, TheNextLocationIsTriedWhenOneFails) {
    // The "/missing" location has nothing, so exactly one request goes there before the next
    // location supplies the feed.
    app.distfiles.push_front(String(http->url("/missing")));
    serve("news-2019.xml", feedXml({{"N1", "First", "Body"}}), trusted);
    std::string out;
    ASSERT_TRUE(run("news", "2019", out)) << out;
    EXPECT_EQ(count(http->requests(), "\"path\": \"/missing/distfiles/slackware/news-2019.xml\""), 1u);
    EXPECT_NE(out.find(menuLine(1, "N1", "First")), std::string::npos);
}

TEST_F(Feeds, FailedFetchesEndWithNoUpdate) {
    struct Case {
        std::string label;
        std::string format;  // database format tag: v2 checks signatures
        std::function<void()> prepare;
        bool keepsFile;  // the local copy is still there afterwards
        std::string message;
    };
    const std::string xml = feedXml({{"N1", "First", "Body"}});
    // Makes the server give the named kind of answer, such as "300" or "304", for the feed path
    // only.
    const auto answer = [](const std::string& kind) {
        http->behave("{\"" + remote("news-2019.xml") + "\": {\"kind\": \"" + kind + "\"}}");
    };
    // In every case the run returns false and prints the no-update message. The signature cases
    // also print their own message, and only the 304 cases keep a local copy.
    const std::vector<Case> cases = {
        {"nothing served", "v2", [] {}, false, ""},
        {"signature missing", "v2", [&] { serve("news-2019.xml", xml, nullptr); }, false,
         "GnuPG signature of 'news-2019.xml' was not found !"},
        {"signature by another key", "v2", [&] { serve("news-2019.xml", xml, stranger); }, false,
         "Could not verify GnuPG signature of 'news-2019.xml' !"},
        {"signature of other content", "v2",
         [&] {
             // The signature made here stays on the server after the content below is replaced, so
             // it no longer matches.
             serve("news-2019.xml", xml, trusted);
             serve("news-2019.xml", xml + "<!-- changed -->\n", nullptr);
         },
         false, "Could not verify GnuPG signature of 'news-2019.xml' !"},
        {"signature is an HTML page", "v2",
         [&] {
             serve("news-2019.xml", xml, trusted);
             // The .asc request gets an HTML page instead of a signature, which counts as the
             // signature not being found.
             http->behave("{\"" + remote("news-2019.xml.asc") + "\": {\"kind\": \"html\"}}");
         },
         false, "GnuPG signature of 'news-2019.xml' was not found !"},
        {"300 Multiple Choices, signed", "v2",
         [&] {
             serve("news-2019.xml", xml, trusted);
             answer("300");
         },
         false, ""},
        {"300 Multiple Choices, unsigned format", "v1",
         [&] {
             serve("news-2019.xml", xml, nullptr);
             answer("300");
         },
         false, ""},
        {"304 Not Modified keeps the copy", "v2",
         [&] {
             serve("news-2019.xml", xml, trusted);
             // A saved copy that exists before the 304 answer has to survive the failed run.
             writeText(news + "news-2019.xml", xml);
             answer("304");
         },
         true, ""},
        {"304 Not Modified, unsigned format", "v1",
         [&] {
             serve("news-2019.xml", xml, nullptr);
             writeText(news + "news-2019.xml", xml);
             answer("304");
         },
         true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from an empty mirror, no local copy and default answers before its own
        // preparation runs.
        fs::remove_all(served->path() + "/mirror");
        fs::remove(news + "news-2019.xml");
        http->behave("{}");
        app.formatTag = c.format;
        c.prepare();
        std::string out;
        EXPECT_FALSE(run("news", "2019", out));
        EXPECT_NE(out.find("No updated news are currently available !"), std::string::npos) << out;
        if (!c.message.empty()) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        EXPECT_EQ(fs::exists(news + "news-2019.xml"), c.keepsFile);
        EXPECT_EQ(out.find("[01]"), std::string::npos) << "nothing is listed";
        EXPECT_TRUE(app.headerDumpFile.empty());
        EXPECT_TRUE(app.extraHeader.empty());
    }
    // The unsigned format takes a plain document.
    app.formatTag = "v1";
    http->behave("{}");
    http->clearRequests();
    fs::remove(news + "news-2019.xml");
    std::string out;
    EXPECT_TRUE(run("news", "2019", out)) << out;
    EXPECT_EQ(requestsFor("news-2019.xml.asc"), 0u);
}

TEST_F(Feeds, UnchangedUpdatesAnswerNotModifiedAndFail) {
    serve("amd64/1.3/updates.xml", feedXml({{"U1", "Update", "Body", "", "2019-03-04"}}), trusted);
    std::string out;
    // The first run saves the copy; the second run sends If-Modified-Since with that copy's time.
    ASSERT_TRUE(run("updates", "2019", out)) << out;
    // The copy is now newer than the served one: the server answers 304.
    ASSERT_FALSE(run("updates", "2019", out));
    EXPECT_NE(out.find("No updated updates are currently available !"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(news + "updates.xml"));
    EXPECT_NE(http->requests().find("If-Modified-Since"), std::string::npos);
    // At verbosity 0, the failed run prints nothing at all.
    app.verbosity = 0;
    ASSERT_FALSE(run("updates", "2019", out));
    EXPECT_EQ(out, "") << "quiet: no trace and no warning";
}

TEST_F(Feeds, OldAdvisoriesAreShownWithForceCmd) {
    const std::string xml = feedXml({{"A1", "Advisory", "Fix it"}});
    serve("advisory-2019.xml", xml, trusted);
    std::string out;
    ASSERT_TRUE(run("advisory", "2019", out));
    // The second fetch is answered 304 and so fails like any unchanged feed.
    ASSERT_FALSE(run("advisory", "2019", out)) << "not modified";
    // With force::Cmd, the unchanged advisory feed is read from the saved copy after a notice, and
    // the run succeeds.
    app.forceBits = force::Cmd;
    ASSERT_TRUE(run("advisory", "2019", out));
    EXPECT_NE(out.find("No updated advisory are currently available !\nRetrieving old advisory ...\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(menuLine(1, "A1", "Advisory")), std::string::npos) << out;
    // Only advisories fall back to the old copy.
    ASSERT_TRUE(run("news", "2019", out) == false);
}

TEST_F(Feeds, TheQueryWordAndYearAreChecked) {
    std::string out;
    // The kind is checked before anything else, then the year. Both a non-digit year and a
    // path-like year are refused before any request is made.
    EXPECT_FALSE(run("weather", "2019", out));
    EXPECT_NE(out.find("Invalid query option 'weather' !"), std::string::npos);
    EXPECT_FALSE(run("news", "20x9", out));
    EXPECT_NE(out.find("Invalid year argument '20x9' !"), std::string::npos);
    EXPECT_FALSE(run("news", "../../x", out));
    EXPECT_EQ(http->requests(), "") << "nothing was fetched";
}

// ------------------------------------------------------------ the menu

class FeedMenuRun : public Feeds {
protected:
    void SetUp() override {
        // Assume-yes is switched off so the menu reads its answers from descriptor 0. The fake
        // "clear" sits first on PATH, and TearDown puts the old PATH back.
        Feeds::SetUp();
        app.assumeYes = false;
        file = news + "news-2019.xml";
        // A "clear" that leaves a mark: it must not run without a terminal.
        script("bin/clear", "touch " + test::quoted(tools.file("cleared")) + "\nexit 0\n");
        fs::permissions(tools.file("bin"), fs::perms(0755));
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (tools.file("bin") + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

    // showFeed on a written feed with `input` on descriptor 0; the output,
    // and the input left unread in `rest`.
    std::string show(const std::vector<Item>& items, const std::string& input, std::string* rest = nullptr,
                     const std::string& kind = "news") {
        // The feed is written straight to its local path, so showFeed only reads it and fetches
        // nothing.
        writeText(file, feedXml(items));
        InputFeed feed(input);
        EXPECT_TRUE(feed.ok());
        OutputCapture capture(1);
        // showFeed returns true whether the user picked items, quit or ran out of input.
        EXPECT_TRUE(app.showFeed(kind, file));
        // The unread input shows that the menu stops reading at "q" and never reads ahead.
        if (rest) *rest = feed.rest();
        return capture.text();
    }

    // Builds the lines for items from..n with the names that numberedItems gives them.
    static std::string menu(int n, int from = 1) {
        std::string text;
        for (int i = from; i <= n; ++i) text += menuLine(i, "N-" + std::to_string(i), "Title " + std::to_string(i));
        return text;
    }

    std::string file;
    std::string oldPath;
};

// The first prompt follows a full page when more items remain; the second follows the last page.
constexpr const char* continueQuestion = "\nSelect an item#, type <Q> to quit, or <ENTER> to continue: ";
constexpr const char* selectQuestion = "\nSelect an item# or type <Q> to quit: ";

// With 25 items and 10 lines per page, the pages are 1-10, 11-20 and 21-25. An empty answer goes
// on to the next page, and "q" stops right away. A page size below ten acts as ten (3 gives the
// same output as 10). At end of input, the rest is listed once with no more prompts.
TEST_F(FeedMenuRun, PagesStopAfterEachFullPage) {
    struct Case {
        std::string label;
        int maxLines;
        std::string input, output, rest;
    };
    const std::string page1 = menu(10), page2 = menu(20, 11), page3 = menu(25, 21);
    const std::vector<Case> cases = {
        {"empty answers go on", 10, "\n\nq\nleft\n",
         "\n" + page1 + continueQuestion + page2 + continueQuestion + page3 + "\n" + selectQuestion, "left\n"},
        {"q on the first page", 10, "q\nleft\n", "\n" + page1 + continueQuestion + "\n", "left\n"},
        {"pages below ten lines count as ten", 3, "\n\nQ\n",
         "\n" + page1 + continueQuestion + page2 + continueQuestion + page3 + "\n" + selectQuestion, ""},
        {"one page of twenty", 20, "q\n", "\n" + menu(20) + continueQuestion + "\n", ""},
        {"end of input lists the rest once and ends", 10, "",
         "\n" + page1 + continueQuestion + page2 + page3 + "\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        app.pagerMaxLines = c.maxLines;
        std::string rest;
        EXPECT_EQ(show(numberedItems(25), c.input, &rest), c.output);
        EXPECT_EQ(rest, c.rest);
    }
    // Exactly one page: no continue question before the last item.
    app.pagerMaxLines = 10;
    // With exactly ten items, the only page is also the last, so the select prompt follows it
    // directly.
    EXPECT_EQ(show(numberedItems(10), "q\n"), "\n" + menu(10) + "\n" + selectQuestion);
}

// A valid number shows that item and lists the menu again. 0, words, numbers above the last item
// and empty answers just list the menu again. "q" ends at once and leaves the remaining input
// unread.
TEST_F(FeedMenuRun, AnswersSelectAnItemOrShowNothing) {
    struct Case {
        std::string label, input;
        int listings;         // times the menu was listed
        std::string shown;    // item text printed, if any
        std::string rest;
    };
    // Colours are off, so the item text carries no colour sequences.
    const std::string second = "News:  N-2\nTitle: Title 2\n\nBody 2\n\n";
    const std::vector<Case> cases = {
        {"an item number", "2\nq\nleft", 2, second, "left"},
        {"a padded number", "02\nQ\n", 2, second, ""},
        {"zero", "0\nq\n", 2, "", ""},
        {"a word", "abc\nq\n", 2, "", ""},
        {"above the last item", "4\nq\n", 2, "", ""},
        {"an empty answer", "\nq\n", 2, "", ""},
        {"q at once", "q\n2\n", 1, "", "2\n"},
        {"an item, then end of input", "2\n", 2, second, ""},
        {"end of input at once", "", 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string rest;
        const std::string out = show(numberedItems(3), c.input, &rest);
        // Each listing is counted as a whole menu block, and each listing is followed by exactly
        // one select prompt.
        EXPECT_EQ(count(out, menu(3)), static_cast<size_t>(c.listings)) << out;
        EXPECT_EQ(count(out, selectQuestion), static_cast<size_t>(c.listings)) << out;
        EXPECT_EQ(count(out, "Body 2"), c.shown.empty() ? 0u : 1u) << out;
        if (!c.shown.empty()) {
            EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        }
        EXPECT_EQ(rest, c.rest);
    }
    // The captured output is not a terminal, so the "clear" script must never have left its mark.
    EXPECT_FALSE(fs::exists(tools.file("cleared"))) << "clear runs only on a terminal";
}

TEST_F(FeedMenuRun, AssumeYesListsOnceAndReadsNothing) {
    app.assumeYes = true;
    std::string rest;
    // With assume-yes, all 25 items are listed without pages or prompts, and no input is consumed.
    EXPECT_EQ(show(numberedItems(25), "1\nq\n", &rest), "\n" + menu(25) + "\n");
    EXPECT_EQ(rest, "1\nq\n");
}

TEST_F(FeedMenuRun, EmptyOrUnreadableFeedsShowNothing) {
    std::string rest;
    // An empty feed and a missing file both print only a newline, and showFeed still succeeds.
    EXPECT_EQ(show({}, "1\n", &rest), "\n");
    EXPECT_EQ(rest, "1\n");
    fs::remove(file);
    OutputCapture capture(1);
    EXPECT_TRUE(app.showFeed("news", file));
    EXPECT_EQ(capture.text(), "\n");
}

TEST_F(FeedMenuRun, FeedTextReachesTheTerminalWithoutEscapes) {
    // With colours on, <b> markup becomes the bold and reset sequences and the body's entities
    // become characters. Any escape bytes carried by the feed itself are removed.
    app.setColors(true);
    const std::string out =
        show({{"N\x1b[2J", "T\x1b]0;x\x07", "<b>Bold</b> &lt;tag&gt;\x1b[31m"}}, "1\nq\n");
    EXPECT_EQ(count(out, "\x1b[2J"), 0u);
    EXPECT_EQ(count(out, "\x1b]0;"), 0u);
    EXPECT_EQ(count(out, "\x1b[31m"), 0u);
    EXPECT_NE(out.find(std::string(app.colors.bold) + "Bold" + std::string(app.colors.reset) + " <tag>"),
              std::string::npos)
        << out;
}

TEST_F(FeedMenuRun, TheTextPagerGetsTheRenderedItemAsTheServiceUser) {
    const std::string result = tools.file("result");
    fs::create_directories(result);
    test::handToService(result);
    // The path of the pager script contains a space and an apostrophe. The script records the text
    // it was given, its argument and its uid in the result folder.
    const std::string pager = script("my pager's.sh", "cat \"$1\" > " + test::quoted(result + "/text") +
                                                          "\necho \"$1\" > " + test::quoted(result + "/args") +
                                                          "\nid -u > " + test::quoted(result + "/uid") + "\n");
    app.pagerEnabled = true;
    app.pagerText = shellQuote(pager);
    // If the title or body went through a shell, the $(…) and backtick parts would create files
    // named "pwned".
    const std::string out = show({{"N-1", "$(touch pwned)", "Body `touch pwned2`"}}, "1\nq\n");
    EXPECT_EQ(readText(result + "/text"), "News:  N-1\nTitle: $(touch pwned)\n\nBody `touch pwned2`");
    // The pager gets one argument: the feed path plus ".txt", where the rendered item is written
    // and left behind.
    EXPECT_EQ(readText(result + "/args"), file + ".txt\n");
    // The pager ran as uid 317 rather than as root, and root is checked again at the end.
    EXPECT_EQ(readText(result + "/uid"), "317\n");
    EXPECT_EQ(readText(file + ".txt"), readText(result + "/text"));
    EXPECT_EQ(out.find("Body"), std::string::npos) << "the pager shows it, not the terminal";
    for (const auto& entry : fs::recursive_directory_iterator(cache.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("pwned", 0), std::string::npos);
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_EQ(geteuid(), 0u) << "the identity was restored";
}

TEST_F(FeedMenuRun, AFailingPagerKeepsTheMenuRunning) {
    app.pagerEnabled = true;
    app.pagerText = shellQuote(script("fail.sh", "exit 3\n"));
    const std::string out = show(numberedItems(2), "1\n2\nq\n");
    // A pager exiting with status 3 does not end the menu: it is listed at the start and again
    // after each of the two answers, three times in all.
    EXPECT_EQ(count(out, menu(2)), 3u) << out;
}

// Advisories without a body: the HTML page named by the item's advisory.
class AdvisoryPages : public FeedMenuRun {
protected:
    void SetUp() override {
        FeedMenuRun::SetUp();
        // The feed under test is the advisory feed, and two pages are served unsigned for the
        // links to point at.
        file = news + "advisory-2019.xml";
        serve("advisories/CVSA-2019-001.html", page, nullptr);
        serve("advisories/a&b.html", page, nullptr);
    }
    std::string link() const { return http->url(remote("advisories/CVSA-2019-001.html")); }
    // The saved page is named from the advisory id, not from the link.
    std::string pageFile() const { return news + "advisory-2019-CVSA_2019_001.html"; }

    const std::string page = "<html><body><h1>CVSA:2019:001</h1><p>openssl fixed</p></body></html>\n";
};

TEST_F(AdvisoryPages, ThePageIsFetchedOnceAndShownInTheHtmlPager) {
    const std::string result = tools.file("result");
    fs::create_directories(result);
    test::handToService(result);
    app.pagerEnabled = true;
    app.pagerHtml = shellQuote(script("html pager", "cat \"$1\" >> " + test::quoted(result + "/seen") +
                                                       "\necho \"$1\" >> " + test::quoted(result + "/args") + "\n"));
    // The link is written with an entity, as feeds carry it.
    const std::vector<Item> items = {
        {"CVSA-1", "OpenSSL", "", "", "", http->url(remote("advisories/a&amp;b.html")), "CVSA:2019:001"}};
    show(items, "1\n1\nq\n", nullptr, "advisory");
    EXPECT_EQ(readText(pageFile()), page);
    // The pager appends what it sees, so two viewings give the page twice, both from the same
    // saved file.
    EXPECT_EQ(readText(result + "/seen"), page + page);
    EXPECT_EQ(readText(result + "/args"), pageFile() + "\n" + pageFile() + "\n");
    EXPECT_EQ(requestsFor("advisories/a&b.html"), 1u) << "the saved page is used the second time";
}

TEST_F(AdvisoryPages, WithoutPagerThePageIsPrinted) {
    const std::vector<Item> items = {{"CVSA-1", "OpenSSL", "", "", "", link(), "CVSA:2019:001"}};
    const std::string out = show(items, "1\nq\n", nullptr, "advisory");
    // With no pager, the saved HTML is printed as it is, followed by a blank line.
    EXPECT_NE(out.find("<html><body><h1>CVSA:2019:001</h1><p>openssl fixed</p></body></html>\n\n"), std::string::npos)
        << out;
}

TEST_F(AdvisoryPages, AdvisoriesWithABodyAreShownAsText) {
    // The fourth field is the description; because it is there, the item is shown as text and its
    // link is ignored.
    const std::vector<Item> items = {{"CVSA-2", "Kernel", "", "Update the kernel", "", link(), "CVSA:2019:002"}};
    const std::string out = show(items, "1\nq\n", nullptr, "advisory");
    EXPECT_NE(out.find("News:  CVSA-2\nTitle: Kernel\n\nUpdate the kernel\n\n"), std::string::npos) << out;
    // SetUp's serve() only writes files, so an empty log means no request at all.
    EXPECT_EQ(http->requests(), "") << "no page fetched";
}

// Each case uses a bad advisory name, a non-network link or a link with no page behind it. The
// menu is listed before and after the selection, and nothing from a page or the local secret file
// is printed or saved.
TEST_F(AdvisoryPages, UnsafeNamesAndLinksAreNeverFollowed) {
    const std::string secret = tools.write("secret.html", "top secret text\n");
    struct Case {
        std::string label, link, advisory;
    };
    const std::vector<Case> cases = {
        {"a name leaving the cache", link(), "../../escape"},
        {"no name", link(), ""},
        {"a local file link", "file://" + secret, "CVSA:2019:009"},
        {"a path link", secret, "CVSA:2019:009"},
        {"no page at the link", http->url("/nothing-here.html"), "CVSA:2019:009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out =
            show({{"CVSA-9", "Bad", "", "", "", c.link, c.advisory}}, "1\nq\n", nullptr, "advisory");
        EXPECT_EQ(count(out, menuLine(1, "CVSA-9", "Bad")), 2u) << out;
        EXPECT_EQ(out.find("<html>"), std::string::npos) << out;
        EXPECT_EQ(out.find("top secret"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(cache.path() + "/escape.html"));
        EXPECT_FALSE(fs::exists(news + "advisory-2019-CVSA_2019_009.html"));
    }
    // The two cases with a valid link but a bad name were refused before any request was made.
    EXPECT_EQ(requestsFor("advisories/CVSA-2019-001.html"), 0u);
}

// ------------------------------------------------------------ the clear command

// Runs showFeed in a child whose standard output is a terminal; answers
// what appeared on the terminal.
std::string onTerminal(const std::function<bool()>& body) {
    // A pseudo-terminal is used so that the child's output counts as a terminal. Without one, "no
    // terminal" is returned and the caller's checks fail.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
    const std::string slaveName = ptsname(master);
    // Buffers are flushed before fork, so nothing waiting in them is written twice by parent and
    // child.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // O_NOCTTY keeps the slave side from becoming the child's controlling terminal.
        const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) _exit(2);
        dup2(slave, 1);
        close(master);
        const bool ok = body();
        std::fflush(nullptr);
        // _exit skips the destructors and atexit handlers that the child shares with the test
        // process.
        _exit(ok ? 0 : 1);
    }
    std::string out;
    char buffer[4096];
    // The parent holds no slave descriptor, so once the child has exited, reading the master fails
    // and the loop ends.
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child has gone
        out.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    // A signal or a non-zero exit marks the output, so the caller's check sees it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "[child failed]";
    return out;
}

TEST_F(FeedMenuRun, OnATerminalTheScreenIsClearedBetweenMenus) {
    struct Case {
        std::string label;
        int status;
        bool message;
    };
    // The fake clear records each run and exits with the case's status. A failing clear prints a
    // message each time, and the menu goes on.
    for (const Case& c : std::vector<Case>{{"clear works", 0, false}, {"clear fails", 1, true}}) {
        SCOPED_TRACE(c.label);
        fs::remove(tools.file("cleared"));
        script("bin/clear", "echo run >> " + test::quoted(tools.file("cleared")) + "\nexit " +
                                std::to_string(c.status) + "\n");
        writeText(file, feedXml(numberedItems(2)));
        // The input is set up before the fork, and the child inherits it on descriptor 0: 5 is
        // above the two items, 1 shows an item, and "q" quits.
        InputFeed feed("5\n1\nq\n");
        ASSERT_TRUE(feed.ok());
        const std::string out = onTerminal([&] { return app.showFeed("news", file); });
        EXPECT_EQ(out.find("[child failed]"), std::string::npos) << out;
        // clear runs after "5" and after "1" but not after "q", so it leaves two marks.
        EXPECT_EQ(readText(tools.file("cleared")), "run\nrun\n") << "once after each answer but q";
        EXPECT_EQ(count(out, "The terminal clear command failed !"), c.message ? 2u : 0u) << out;
    }
}

}  // namespace
}  // namespace corvel
