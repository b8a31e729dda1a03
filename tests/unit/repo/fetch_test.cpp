// File transfers: the command lines of the download tools, and real fetches
// with curl, wget, aria2c, rsync and tftp from servers on the loopback
// interface, judged by exit status and by the file that arrived.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/repo/fetch.h"
#include "app/stdio-redirect.h"
#include "app/tolvan.h"
#include "core/i-environ.h"
#include "repo/servers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::readText;
using test::RsyncDaemon;
using test::TempDir;
using test::TftpServer;
using test::writeText;

// ------------------------------------------------------------ pure helpers

TEST(FetchHelpers, UrlsAreClassifiedEscapedAndMappedToPaths) {
    // Each row pairs one URL with the three answers the helpers must give for it: whether it
    // counts as network, the local path it maps to, and its escaped form.
    struct Case {
        std::string url;
        bool network;
        std::string localPath;
        std::string escaped;
    };
    const std::vector<Case> cases = {
        {"http://h/a#b+c$d", true, "http://h/a#b+c$d", "http://h/a%23b%2Bc%24d"},
        {"https://h/x", true, "https://h/x", "https://h/x"},
        {"ftp://h/x", true, "ftp://h/x", "ftp://h/x"},
        {"rsync://h/x", true, "rsync://h/x", "rsync://h/x"},
        {"tftp://h/x", true, "tftp://h/x", "tftp://h/x"},
        {"file:///srv/repo/p.tkg", false, "/srv/repo/p.tkg", "file:///srv/repo/p.tkg"},
        {"cdrom:/mnt/cd/p.tkg", false, "/mnt/cd/p.tkg", "cdrom:/mnt/cd/p.tkg"},
        {"usb:media/p.tkg", false, "/media/p.tkg", "usb:media/p.tkg"},
        {"/plain/path", false, "/plain/path", "/plain/path"},
        {"gopher://h/x", false, "gopher://h/x", "gopher://h/x"},
    };
    // SCOPED_TRACE puts the URL into any failure message, so a failing row can be told apart from
    // the nine others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(isNetworkUrl(c.url), c.network);
        EXPECT_EQ(std::string(localUrlPath(c.url)), c.localPath);
        EXPECT_EQ(std::string(escapeUrl(c.url)), c.escaped);
    }
}

TEST(FetchHelpers, TftpHostAndRsyncSource) {
    EXPECT_EQ(std::string(tftpHost("tftp://10.0.0.1:6969/pub/f", "tftp")), "10.0.0.1 6969");
    EXPECT_EQ(std::string(tftpHost("tftp://boot.example.org/f", "tftp")), "boot.example.org");
    EXPECT_EQ(std::string(tftpHost("tftp://a/f", "tftp://10.1.1.1:70")), "10.1.1.1 70");
    EXPECT_EQ(std::string(rsyncSource("rsync://mirror.example.org:873/pub/f")),
              "rsync://mirror.example.org:873/pub/f");
    EXPECT_EQ(std::string(rsyncSource("http://mirror.example.org/pub/f")), "rsync://mirror.example.org/pub/f");
    // No dotted host: the rest is taken as a path.
    EXPECT_EQ(std::string(rsyncSource("rsync://localhost/pub/f")), "localhost/pub/f");
}

// ------------------------------------------------------------ command lines

struct LineCase {
    // Shown by SCOPED_TRACE, so the failing row is named in the test output.
    std::string name;
    std::string url, mode, option;
    // Verbosity 1 is the quiet level: curl gets -s and wget gets --quiet.
    int verbosity = 1;
    // Each flag is copied onto the matching member of the Tolvan object. When destinationExists is
    // set, "old" is written to the destination first, which is what makes curl add -z.
    bool aria2c = false, ownAgent = false, randomAgent = false, destinationExists = false;
    // Compared with cmd::Replicate: only that command adds the Content-Length and
    // X-Replication-Date headers to an upload.
    uint32_t command = 0;
    std::string expected;  // "%D" stands for the destination
};

// Replaces every "%D" with the destination. The next search starts after the inserted text, so a
// destination that itself holds "%D" cannot be matched again or loop forever. Example: "-z '%D' -o
// '%D'" with /t/f.tkg becomes "-z '/t/f.tkg' -o '/t/f.tkg'".
std::string expand(std::string text, const std::string& destination) {
    for (size_t at = text.find("%D"); at != std::string::npos; at = text.find("%D", at + destination.size()))
        text.replace(at, 2, destination);
    return text;
}

TEST(FetchCommand, BuildsTheLineOfEachTool) {
    // The curl prefix ends in a space, unlike the wget and aria2c prefixes. Verbosity chooses what
    // comes first (-s at 1, nothing at 2, -v at 3), and the verbosity-2 row appends "--fail"
    // straight after the space.
    const std::string curl = "'/usr/bin/curl' ";
    const std::string wget = "'/usr/bin/wget' --tries 2 --waitretry 5 --connect-timeout 15";
    const std::string aria = "'/usr/bin/aria2c' --max-tries=2 --retry-wait=5 --connect-timeout=15";
    // The curl line at verbosity 1, used by every "sync" row.
    const std::string quietCurl = curl + "-s --fail --connect-timeout 15 -L --max-redirs 8";
    const std::vector<LineCase> cases = {
        {"curl sync", "http://h/f", "sync", "", 1, false, false, false, false, 0,
         quietCurl + " -o '%D' 'http://h/f'"},
        {"curl verbosity 2", "http://h/f", "curl", "", 2, false, false, false, false, 0,
         curl + "--fail --connect-timeout 15 -L --max-redirs 8 -o '%D' 'http://h/f'"},
        {"curl verbosity 3", "http://h/f", "curl", "", 3, false, false, false, false, 0,
         curl + "-v --fail --connect-timeout 15 -L --max-redirs 8 -o '%D' 'http://h/f'"},
        {"curl existing destination", "http://h/f", "sync", "", 1, false, false, false, true, 0,
         quietCurl + " -z '%D' -o '%D' 'http://h/f'"},
        {"curl own agent, nocert https", "https://h/f", "sync", "nocert", 1, false, true, false, false, 0,
         quietCurl + " --header 'User-Agent: tolvan/2.3.0 Gnu/Linux' -k -o '%D' 'https://h/f'"},
        {"curl nocert on http adds nothing", "http://h/f", "sync", "nocert", 1, false, false, false, false, 0,
         quietCurl + " -o '%D' 'http://h/f'"},
        {"curl upload during replication", "http://h/r", "upload", "nocert", 1, false, false, false, true,
         cmd::Replicate,
         quietCurl + " --header 'Content-Length: 42' --header 'X-Replication-Date: 2024-01-02T03:04+0000'"
                     " --upload-file '%D' 'http://h/r'"},
        {"curl upload outside replication", "https://h/r", "upload", "nocert", 1, false, false, false, true, 0,
         quietCurl + " --upload-file '%D' -k 'https://h/r'"},
        {"wget", "http://h/f", "http", "", 1, false, false, false, false, 0,
         wget + " --quiet -O '%D' 'http://h/f'"},
        {"wget verbose, nocert https, own agent", "https://h/f", "https", "nocert", 3, false, true, false, false, 0,
         wget + " --no-check-certificate -U 'tolvan/2.3.0 Gnu/Linux' --verbose -O '%D' 'https://h/f'"},
        {"wget random agent", "http://h/f", "http", "", 1, false, false, true, false, 0,
         wget + " -U 'Agent/1.0 (x; \"y\")' --quiet -O '%D' 'http://h/f'"},
        {"wget-sync sends no random agent", "http://h/f", "wget-sync", "", 1, false, false, true, false, 0,
         wget + " --quiet -O '%D' 'http://h/f'"},
        {"other text in the fetch option", "https://h/f", "https", "cert", 1, false, false, false, false, 0,
         wget + " --quiet -O '%D' 'https://h/f'"},
        {"aria2c", "https://h/f", "https", "nocert", 1, true, false, false, false, 0,
         aria + " --check-certificate=false --quiet --allow-overwrite --dir '%P' --out 'f.tkg' 'https://h/f'"},
        {"aria2c verbose", "http://h/f", "http", "", 3, true, false, false, false, 0,
         aria + " --quiet=false --allow-overwrite --dir '%P' --out 'f.tkg' 'http://h/f'"},
        {"curl mode wins over aria2c", "http://h/f", "curl", "", 1, true, false, false, false, 0,
         quietCurl + " -o '%D' 'http://h/f'"},
        {"rsync by mode", "http://mirror.example.org/pub/f", "rsync", "", 1, false, false, false, false, 0,
         "'/usr/bin/rsync' -lptgoD 'rsync://mirror.example.org/pub/f' '%D'"},
        {"rsync by url, verbosity 3", "rsync://m.example.org:873/pub/f", "http", "", 3, false, false, false, false,
         0, "'/usr/bin/rsync' -lptgoD -v -v 'rsync://m.example.org:873/pub/f' '%D'"},
        {"tftp", "tftp://10.0.0.1:6969/pub/f", "tftp", "", 1, false, false, false, false, 0,
         "'/usr/bin/tftp' -v -m binary '10.0.0.1' '6969' -c get '/pub/f' '%D'"},
        {"option-like url", "-o/etc/passwd", "http", "", 1, false, false, false, false, 0, ""},
    };
    // One folder serves all rows; the real destination path has to be put into every expected
    // line.
    TempDir dir;
    const std::string destination = dir.file("f.tkg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so no setting carries over from the row before.
        Tolvan app;
        app.curlTool = "/usr/bin/curl";
        app.wgetTool = "/usr/bin/wget";
        app.aria2cTool = "/usr/bin/aria2c";
        app.rsyncTool = "/usr/bin/rsync";
        app.tftpTool = "/usr/bin/tftp";
        app.verbosity = c.verbosity;
        app.useAria2c = c.aria2c;
        app.ownHttpAgent = c.ownAgent;
        app.randomHttpAgent = c.randomAgent;
        // With only one listed agent, a row that asks for a random agent knows which text to
        // expect.
        app.httpAgents = {"Agent/1.0 (x; \"y\")"};
        app.command = c.command;
        // Set on every row, but only the Replicate upload row shows these values in its line.
        app.uploadLength = "42";
        app.replicationDate = "2024-01-02T03:04+0000";
        // All rows share one path; removing it first means only destinationExists decides whether
        // the file is there.
        fs::remove(destination);
        if (c.destinationExists) writeText(destination, "old");
        // Holds descriptor 1 for the rest of the row, so anything printed while the line is built
        // stays out of the test log.
        test::OutputCapture quiet(1);
        std::string expected = expand(c.expected, destination);
        // %P stands for the destination's folder, which aria2c gets through --dir.
        for (size_t at = expected.find("%P"); at != std::string::npos; at = expected.find("%P"))
            expected.replace(at, 2, dir.path());
        EXPECT_EQ(std::string(app.fetchCommand(c.url, destination, c.mode, c.option)), expected);
    }
}

// A default object has no tool paths: wget for http, curl for sync and rsync for an rsync URL all
// give an empty command.
TEST(FetchCommand, MissingToolGivesNoCommand) {
    Tolvan app;
    TempDir dir;
    EXPECT_TRUE(app.fetchCommand("http://h/f", dir.file("f"), "http", "").empty());
    EXPECT_TRUE(app.fetchCommand("http://h/f", dir.file("f"), "sync", "").empty());
    EXPECT_TRUE(app.fetchCommand("rsync://h.example.org/f", dir.file("f"), "rsync", "").empty());
}

// With extraHeader set, the curl line gains --dump-header into headerDumpFile, followed by -H with
// the header. Building the line already creates that file, owned by the service user.
TEST(FetchCommand, ExtraHeaderDumpsResponseHeadersIntoAServiceOwnedFile) {
    Tolvan app;
    app.curlTool = "/usr/bin/curl";
    app.extraHeader = "If-None-Match: \"abc\"";
    TempDir dir;
    const std::string line = app.fetchCommand("http://h/feed", dir.file("feed"), "curl", "");
    ASSERT_FALSE(app.headerDumpFile.empty());
    EXPECT_NE(line.find(" --dump-header '" + std::string(app.headerDumpFile) + "' -H 'If-None-Match: \"abc\"'"),
              std::string::npos)
        << line;
    // The stat runs before any transfer, so the file must exist as soon as the line is built.
    struct stat st {};
    ASSERT_EQ(::stat(app.headerDumpFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, test::serviceUser);
    ::unlink(app.headerDumpFile.c_str());
}

// ------------------------------------------------------------ real transfers

// Servers shared by the transfer tests; every test gets its own output
// folder, handed to the service identity, and runs with it as the current
// folder so that a command injected through a name would leave its marker
// file there.
class Transfers : public ::testing::Test {
protected:
    // Runs once for the suite. The three servers share one folder, and 0755 lets users other than
    // its owner enter and read it.
    static void SetUpTestSuite() {
        served = new TempDir;
        ::chmod(served->path().c_str(), 0755);
        http = new HttpServer(served->path());
        rsync = new RsyncDaemon(served->path());
        tftp = new TftpServer(served->path());
    }
    // Deleted in the reverse order of creation: the servers go before the folder they serve.
    static void TearDownTestSuite() {
        delete tftp;
        delete rsync;
        delete http;
        delete served;
    }

    void SetUp() override {
        // If a server failed to start, every test stops here and does not report misleading
        // transfer failures.
        ASSERT_TRUE(http->ok());
        ASSERT_TRUE(rsync->ok());
        ASSERT_TRUE(tftp->ok());
        // "{}" clears per-path rules left by an earlier test, and clearRequests empties the log so
        // the test sees only its own requests.
        http->behave("{}");
        http->clearRequests();
        // Hands the test's folder to the service identity; the downloads written there are later
        // checked with ownedByService.
        test::handToService(out.path());
        // The old folder is saved for TearDown, and the current folder becomes the output folder,
        // where stray "pwned" files would land.
        oldCwd = fs::current_path();
        fs::current_path(out.path());
        app.curlTool = "/usr/bin/curl";
        app.wgetTool = "/usr/bin/wget";
        app.aria2cTool = "/usr/bin/aria2c";
        app.rsyncTool = "/usr/bin/rsync";
        app.tftpTool = "/usr/bin/tftp";
        // Verbosity 0 by default; tests that read printed lines raise it themselves.
        app.verbosity = 0;
    }
    // Restores the folder before the member out, and with it the output folder, is destroyed.
    void TearDown() override { fs::current_path(oldCwd); }

    // Places a file on the servers and answers its name.
    static std::string serve(const std::string& name, const std::string& content) {
        // 0644 lets the servers read the file; the bare name is returned so each tool can build
        // its own URL from it.
        const std::string path = served->write(name, content);
        ::chmod(path.c_str(), 0644);
        return name;
    }

    // URL of a served file for a tool, and the mode a source line would give.
    struct Route {
        std::string url, mode;
    };
    // Maps a tool to its server and mode. curl goes through "sync", the mode that selects curl in
    // the command lines. wget and aria2c both use "http", and useAria2c, reset on every call,
    // decides between them.
    Route route(const std::string& tool, const std::string& name) {
        const std::string path = "/" + name;
        app.useAria2c = tool == "aria2c";
        if (tool == "curl") return {http->url(path), "sync"};
        if (tool == "rsync") return {rsync->url(path), "rsync"};
        if (tool == "tftp") return {tftp->url(path), "tftp"};
        return {http->url(path), "http"};
    }

    static bool ownedByService(const std::string& path) {
        struct stat st {};
        // lstat does not follow a symbolic link, so a link cannot pass on its target's owner.
        return ::lstat(path.c_str(), &st) == 0 && st.st_uid == test::serviceUser;
    }

    // No file of the current folder other than the expected downloads.
    std::vector<std::string> markers() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(out.path())) {
            const std::string name = entry.path().filename();
            // rfind with position 0 is a prefix test: only names beginning with "pwned" are
            // collected.
            if (name.rfind("pwned", 0) == 0) found.push_back(name);
        }
        return found;
    }

    // Suite-wide and null until SetUpTestSuite creates them.
    static TempDir* served;
    static HttpServer* http;
    static RsyncDaemon* rsync;
    static TftpServer* tftp;

    // Built with each test, so every test gets its own folder and a new Tolvan object.
    TempDir out;
    fs::path oldCwd;
    Tolvan app;
};

// Out-of-class definitions that the static members need.
TempDir* Transfers::served = nullptr;
HttpServer* Transfers::http = nullptr;
RsyncDaemon* Transfers::rsync = nullptr;
TftpServer* Transfers::tftp = nullptr;

// Every transfer test loops over these five tools in this order.
const std::vector<std::string> allTools = {"curl", "wget", "aria2c", "rsync", "tftp"};

TEST_F(Transfers, EachToolFetchesARealFileAsTheServiceUser) {
    // The trailing "end" shows that the last bytes arrived as well as the first.
    const std::string content(70000, 'x');
    const std::string name = serve("pool/pkg-1.0-x86_64-1.tkg", content + "end");
    for (const auto& tool : allTools) {
        SCOPED_TRACE(tool);
        const Route r = route(tool, name);
        // Each tool writes its own file, so one tool's result cannot stand in for another's.
        const std::string destination = out.file(tool + ".tkg");
        EXPECT_TRUE(app.fetchFile(r.url, destination, r.mode));
        EXPECT_EQ(app.lastCommandStatus, 0);
        EXPECT_EQ(readText(destination), content + "end");
        EXPECT_TRUE(ownedByService(destination));
    }
}

TEST_F(Transfers, ShellMetacharactersInNamesArriveIntactAndRunNothing) {
    // The served name holds quotes, ";", "$(...)" and backquotes; the
    // commands would write "pwned*" files into the current folder.
    const std::string name = serve("q'b;c$(id>pwned1)`id>pwned2`\"d.txt", "payload");
    for (const auto& tool : allTools) {
        SCOPED_TRACE(tool);
        const Route r = route(tool, name);
        // The destination name also holds a quote, a space, ';', $(...), backquotes and a double
        // quote.
        const std::string destination = out.file(tool + " it's;$(id>pwned3) `id>pwned4`\".bin");
        EXPECT_TRUE(app.fetchFile(r.url, destination, r.mode));
        EXPECT_EQ(readText(destination), "payload");
        EXPECT_TRUE(ownedByService(destination));
    }
    // Checked once, after all five tools ran; any marker file would fail the test.
    EXPECT_TRUE(markers().empty());
}

TEST_F(Transfers, PlusAndHashAreEscapedForUrlToolsOnly) {
    const std::string name = serve("a#b+c$d.txt", "special");
    for (const auto& tool : allTools) {
        SCOPED_TRACE(tool);
        const Route r = route(tool, name);
        const std::string destination = out.file(tool + ".txt");
        EXPECT_TRUE(app.fetchFile(r.url, destination, r.mode));
        EXPECT_EQ(readText(destination), "special");
    }
    // The HTTP tools asked for the escaped name, which the server decoded.
    const std::string log = http->requests();
    // The server logs the decoded path, so finding the literal name means the escaped request
    // decoded back to it.
    EXPECT_NE(log.find("\"path\": \"/a#b+c$d.txt\""), std::string::npos) << log;
}

// fetched is what fetchFile must return, and statusFails is whether lastCommandStatus must be
// nonzero. Together they tell the tool's own failure apart from fetchFile rejecting the file, as
// with an empty body at status 0.
struct FailureCase {
    std::string tool;
    std::string behaviour;  // JSON rule for the path, empty for a missing file
    bool fetched;
    bool statusFails;  // the tool itself reported the failure
};

// Both files hold the same sixteen bytes; the redirect rows end at real.tkg.
TEST_F(Transfers, EachFailureKindIsJudgedByStatusAndFile) {
    serve("kind/file.tkg", "0123456789abcdef");
    serve("kind/real.tkg", "0123456789abcdef");
    // Rows for the same behaviour show how the tools differ: after a 304, curl exits 0 while wget
    // fails. Empty bodies are rejected at status 0 by curl, wget and aria2c. The 7-hop redirect
    // arrives and the 8-hop one fails, against --max-redirs 8 in the curl line.
    const std::vector<FailureCase> cases = {
        {"curl", "", false, true},
        {"wget", "", false, true},
        {"aria2c", "", false, true},
        {"rsync", "", false, true},
        // tftp-hpa reports a missing file with status 0 and an empty file.
        {"tftp", "", false, false},
        {"curl", R"({"kind": "status", "code": 500})", false, true},
        {"curl", R"({"kind": "empty"})", false, false},
        {"wget", R"({"kind": "empty"})", false, false},
        {"aria2c", R"({"kind": "empty"})", false, false},
        // A 304 without a local copy leaves nothing behind.
        {"curl", R"({"kind": "304"})", false, false},
        {"wget", R"({"kind": "304"})", false, true},
        {"curl", R"({"kind": "truncated"})", false, true},
        {"wget", R"({"kind": "truncated"})", false, true},
        // HTML in place of the file, or a 300 page: the transfer succeeds and
        // the callers judge the content.
        {"curl", R"({"kind": "html"})", true, false},
        {"wget", R"({"kind": "html"})", true, false},
        {"curl", R"({"kind": "300"})", true, false},
        {"curl", R"({"kind": "redirect", "hops": 7, "target": "/kind/real.tkg"})", true, false},
        {"curl", R"({"kind": "redirect", "hops": 8, "target": "/kind/real.tkg"})", false, true},
        {"curl", R"({"kind": "slow", "pieces": 4, "delay": 0.3})", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.behaviour);
        // An empty behaviour asks for a file that was never served; every other row uses file.tkg
        // with a rule.
        const std::string name = c.behaviour.empty() ? "kind/missing.tkg" : "kind/file.tkg";
        // Rules are keyed by path, and "{}" clears the previous row's rule.
        http->behave(c.behaviour.empty() ? "{}" : R"({"/kind/file.tkg": )" + c.behaviour + "}");
        const Route r = route(c.tool, name);
        const std::string destination = out.file("result.tkg");
        // All rows share one destination, so it is removed to keep an earlier row's file from
        // counting.
        fs::remove(destination);
        EXPECT_EQ(app.fetchFile(r.url, destination, r.mode), c.fetched);
        EXPECT_EQ(app.lastCommandStatus != 0, c.statusFails);
        // Content is checked only for slow and redirect rows: html and 300 rows arrive with a body
        // that is not the served file.
        if (c.fetched && (c.behaviour.find("slow") != std::string::npos || c.behaviour.find("redirect") != std::string::npos)) {
            EXPECT_EQ(readText(destination), "0123456789abcdef");
        }
    }
}

TEST_F(Transfers, SyncModeKeepsACurrentCopyAndReplacesAnOldOne) {
    const std::string name = serve("sync/list.txt", "server copy");
    const std::string served_path = served->file(name);
    const std::string destination = out.file("list.txt");

    // The local copy is newer than the server's: a 304, the copy stays.
    // (Earlier downloads left it owned by the service user.)
    writeText(destination, "local copy");
    test::handToService(destination);
    // The server copy is made 48 hours old, so the local copy is newer.
    fs::last_write_time(served_path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    EXPECT_TRUE(app.fetchFile(http->url("/" + name), destination, "sync"));
    EXPECT_EQ(readText(destination), "local copy");
    // The request asked If-Modified-Since, which shows the -z path was taken.
    EXPECT_NE(http->requests().find("If-Modified-Since"), std::string::npos);

    // The server's copy is newer: it replaces the local one.
    fs::last_write_time(destination, fs::file_time_type::clock::now() - std::chrono::hours(96));
    // The local copy is made 96 hours old, now older than the server's 48-hour copy.
    EXPECT_TRUE(app.fetchFile(http->url("/" + name), destination, "sync"));
    EXPECT_EQ(readText(destination), "server copy");
}

TEST_F(Transfers, SyncModeAcceptsAnOlderFileWrittenAfterTheOldOne) {
    // rsync keeps the server's modification time, so in "sync" mode the new
    // file can be older than the one it replaces; it was written later.
    const std::string name = serve("sync/older.txt", "older server copy");
    fs::last_write_time(served->file(name), fs::file_time_type::clock::now() - std::chrono::hours(240));
    const std::string destination = out.file("older.txt");
    writeText(destination, "newer local copy");
    test::handToService(destination);
    // An rsync URL in "sync" mode: rsync does the transfer.
    EXPECT_TRUE(app.fetchFile(rsync->url("/" + name), destination, "sync"));
    EXPECT_EQ(readText(destination), "older server copy");
    // Set 240 hours back on the server; anything older than 200 hours shows the server's time was
    // kept.
    EXPECT_LT(fs::last_write_time(destination), fs::file_time_type::clock::now() - std::chrono::hours(200));
}

TEST_F(Transfers, NoCertificateCheckOnlyForHttpsWhenAsked) {
    // Nothing listens on port 1: the transfers fail, the lines tell.
    app.verbosity = 3;
    struct Case {
        std::string url;
        bool noCert;
        std::string lineOption;
        bool present;
    };
    const std::vector<Case> cases = {
        {"https://127.0.0.1:1/f", true, " -k ", true},
        {"https://127.0.0.1:1/f", false, " -k ", false},
        {"http://127.0.0.1:1/f", true, " -k ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + (c.noCert ? " nocert" : ""));
        test::OutputCapture capture(1);
        // Keeps the tool's connection errors on descriptor 2 out of the test log.
        test::OutputCapture errors(2);
        EXPECT_FALSE(app.fetchFileNoCert(c.url, out.file("f"), "curl", c.noCert));
        EXPECT_EQ(capture.text().find(c.lineOption) != std::string::npos, c.present) << capture.text();
    }
}

TEST_F(Transfers, AnEmptyDestinationIsDeletedBeforeTheTransfer) {
    const std::string name = serve("empty/dest.txt", "fresh");
    const std::string destination = out.file("dest.txt");
    writeText(destination, "");
    // Without the deletion curl would ask with -z for a newer file than the
    // empty one and keep it.
    EXPECT_TRUE(app.fetchFile(http->url("/" + name), destination, "sync"));
    EXPECT_EQ(readText(destination), "fresh");
    // No If-Modified-Since header means curl was not given -z.
    EXPECT_EQ(http->requests().find("If-Modified-Since"), std::string::npos);

    // A failed transfer leaves no empty file behind for the next attempt.
    writeText(destination, "");
    // The path was never served, so the transfer fails after the empty file was deleted.
    EXPECT_FALSE(app.fetchFile(http->url("/empty/none.txt"), destination, "sync"));
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(Transfers, LocalSourcesAreCopiedWithoutAnyTool) {
    const std::string source = served->write("local/p-1.tkg", "local package");
    // All tool paths are blank, so any attempt to run a tool would fail the copies.
    app.curlTool = app.wgetTool = app.aria2cTool = app.rsyncTool = app.tftpTool = "";
    for (const std::string& url : {"file://" + source, "cdrom:" + source, source}) {
        SCOPED_TRACE(url);
        const std::string destination = out.file("copy.tkg");
        fs::remove(destination);
        // The mode is "file"; the copy happens with no tool path set at all.
        EXPECT_TRUE(app.fetchFile(url, destination, "file"));
        EXPECT_EQ(readText(destination), "local package");
    }
    // A local path that does not exist is handed to the download tool as it is.
    app.wgetTool = "/usr/bin/wget";
    EXPECT_FALSE(app.fetchFile(out.file("none.tkg"), out.file("copy2.tkg"), "http"));
    // A nonzero status shows that a tool really ran.
    EXPECT_NE(app.lastCommandStatus, 0);
}

TEST_F(Transfers, CopyFailureNamesTheSourceAndTheSystemError) {
    test::OutputCapture capture(1);
    EXPECT_FALSE(app.copyFile(out.file("missing.tkg"), out.file("x.tkg")));
    // The message holds the source path and the system text for ENOENT, ending in " !".
    EXPECT_NE(capture.text().find("Failed to copy '" + out.file("missing.tkg") + "' -- No such file or directory !"),
              std::string::npos)
        << capture.text();
}

TEST_F(Transfers, FetchIntoCacheReusesAPresentFileUnlessAskedNotTo) {
    const std::string name = serve("cache/p-2.tkg", "from server");
    struct Case {
        std::string label;
        std::string present;
        uint32_t command, force;
        std::string expected;
    };
    // A present non-empty file is kept for Install. It is fetched again when the command is Fetch
    // or the Retr force bit is set. An empty file is always fetched.
    const std::vector<Case> cases = {
        {"present file reused", "cached", cmd::Install, 0, "cached"},
        {"fetch command fetches again", "cached", cmd::Fetch, 0, "from server"},
        {"--force retr fetches again", "cached", cmd::Install, force::Retr, "from server"},
        {"empty file is fetched", "", cmd::Install, 0, "from server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string destination = out.file("p-2.tkg");
        // The last row writes "", an empty file, not a missing one.
        writeText(destination, c.present);
        app.command = c.command;
        app.forceBits = c.force;
        // Cleared per row, so a size of one counts only this call; even a reused file is recorded.
        app.retrievedFiles.clear();
        EXPECT_EQ(app.fetchIntoCache("p", http->url("/" + name), destination, "http"), 0);
        EXPECT_EQ(readText(destination), c.expected);
        ASSERT_EQ(app.retrievedFiles.size(), 1u);
        EXPECT_EQ(std::string(app.retrievedFiles.front()), destination);
    }
    app.retrievedFiles.clear();
    app.command = cmd::Fetch;
    // A failed fetch answers -1 and records nothing.
    EXPECT_EQ(app.fetchIntoCache("p", http->url("/cache/none.tkg"), out.file("none.tkg"), "http"), -1);
    EXPECT_TRUE(app.retrievedFiles.empty());
}

TEST_F(Transfers, SignatureFileIsFetchedBesideTheFileQuietly) {
    const std::string name = serve("sig/p-3.tkg", "package");
    serve("sig/p-3.tkg.asc", "signature");
    app.verbosity = 3;
    test::OutputCapture capture(1);
    // The signature URL and destination are the file's own, with ".asc" added.
    EXPECT_TRUE(app.fetchSignatureFile("p", http->url("/" + name), out.file("p-3.tkg"), "http"));
    EXPECT_EQ(readText(out.file("p-3.tkg.asc")), "signature");
    // Verbosity is back at 3 after the call, although the transfer itself ran at 0.
    EXPECT_EQ(app.verbosity, 3);
    // The transfer ran at verbosity 0: no command line, no return code.
    EXPECT_EQ(capture.text().find("fetch-file return code"), std::string::npos);
    // A missing ".asc" makes the call answer false.
    EXPECT_FALSE(app.fetchSignatureFile("p", http->url("/sig/none.tkg"), out.file("none.tkg"), "http"));
}

TEST_F(Transfers, HighVerbosityShowsTheCommandAndItsReturnCode) {
    const std::string name = serve("verbose/f.txt", "v");
    app.verbosity = 3;
    test::OutputCapture capture(1);
    test::OutputCapture errors(2);
    EXPECT_TRUE(app.fetchFile(http->url("/" + name), out.file("f.txt"), "http"));
    const std::string text = capture.text();
    // Mode "http" with no useAria2c runs wget; its line is printed at verbosity 3.
    EXPECT_NE(text.find("'/usr/bin/wget' --tries 2"), std::string::npos) << text;
    EXPECT_NE(text.find("fetch-file return code=0\n"), std::string::npos) << text;
}

TEST_F(Transfers, UserAgentsReachTheServer) {
    const std::string name = serve("agent/f.txt", "a");
    struct Case {
        std::string tool, mode;
        bool own, random;
        std::string agent;
    };
    // Own agent for curl and wget, the listed agent when random is asked, and wget's own default
    // under "wget-sync". That last one is matched by the prefix "Wget/", since a version follows
    // it.
    const std::vector<Case> cases = {
        {"curl", "sync", true, false, "tolvan/2.3.0 Gnu/Linux"},
        {"wget", "http", true, false, "tolvan/2.3.0 Gnu/Linux"},
        {"wget", "http", false, true, "Test-Agent/9 (listed)"},
        {"aria2c", "http", false, true, "Test-Agent/9 (listed)"},
        {"wget", "wget-sync", false, true, "Wget/"},
    };
    app.httpAgents = {"Test-Agent/9 (listed)"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.mode);
        http->clearRequests();
        app.ownHttpAgent = c.own;
        app.randomHttpAgent = c.random;
        // Reset on every row, so only the aria2c row uses it.
        app.useAria2c = c.tool == "aria2c";
        EXPECT_TRUE(app.fetchFile(http->url("/" + name), out.file("agent.txt"), c.mode));
        EXPECT_NE(http->requests().find("\"User-Agent\": \"" + c.agent), std::string::npos) << http->requests();
    }
}

TEST_F(Transfers, ExtraHeaderIsSentAndResponseHeadersAreKept) {
    const std::string name = serve("feed/news.xml", "<rss/>");
    app.extraHeader = "X-Feed-Check: yes";
    EXPECT_TRUE(app.fetchFile(http->url("/" + name), out.file("news.xml"), "curl"));
    EXPECT_NE(http->requests().find("\"X-Feed-Check\": \"yes\""), std::string::npos);
    ASSERT_FALSE(app.headerDumpFile.empty());
    // The dump file holds the response headers, which include the 200 status line.
    EXPECT_NE(readText(app.headerDumpFile).find("200"), std::string::npos);
    ::unlink(app.headerDumpFile.c_str());
}

TEST_F(Transfers, UploadSendsTheRecordWithReplicationHeaders) {
    const std::string record = out.write("host.desktop", "replication record\n");
    test::handToService(record);
    app.command = cmd::Replicate;
    app.replicationDate = "2024-05-06T07:08+0000";
    // The record is a file in the output folder, already handed to the service identity.
    EXPECT_TRUE(app.uploadFile(http->url("/etc/tolvan/syncing/2024.desktop"), record));
    // uploadLength is set from the file's size: "replication record\n" is 11 + 1 + 6 + 1 = 19
    // bytes.
    EXPECT_EQ(std::string(app.uploadLength), "19");
    const std::string log = http->requests();
    EXPECT_NE(log.find("\"method\": \"PUT\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"X-Replication-Date\": \"2024-05-06T07:08+0000\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"Content-Length\": \"19\""), std::string::npos) << log;
    // The server stored the body under the URL's path in the served folder.
    EXPECT_EQ(readText(served->file("etc/tolvan/syncing/2024.desktop")), "replication record\n");
}

TEST_F(Transfers, UploadFailuresAreReported) {
    test::OutputCapture capture(1);
    // A missing record fails before any transfer and names the path.
    EXPECT_FALSE(app.uploadFile(http->url("/up/x"), out.file("absent.desktop")));
    EXPECT_NE(capture.text().find("No such file -- " + out.file("absent.desktop") + " !"), std::string::npos);

    const std::string record = out.write("r.desktop", "record");
    test::handToService(record);
    // The server answers 403 to the PUT.
    http->behave(R"({"/up/x": {"kind": "reject", "code": 403}})");
    EXPECT_FALSE(app.uploadFile(http->url("/up/x"), record));
    // One capture spans both calls, so the second message is looked for after the first.
    EXPECT_NE(capture.text().find("Could not upload " + http->url("/up/x") + " !"), std::string::npos)
        << capture.text();
}

}  // namespace
}  // namespace corvel
