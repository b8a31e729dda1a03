// The sources list: line fields, the accepted-scheme rule, loading the list
// and the user agents, generating the list for a country from the factory
// mirror list (with its country prompt and five attempts), the factory list
// fallbacks, location lines and the repository paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "app/repo/sources.h"
#include "app/stdio-redirect.h"
#include "app/tolvan.h"
#include "repo/source-fixture.h"
#include "test-support.h"

namespace corvel {
namespace {

using test::InputFeed;
using test::readAll;

// Copies a StringList into a std::vector so EXPECT_EQ can compare it with the expected fields and
// print both on failure.
std::vector<std::string> asVector(const StringList& list) { return std::vector<std::string>(list.begin(), list.end()); }

// ------------------------------------------------------------ pure helpers

TEST(SourceLines, FieldsAreSplitAtBlankRunsAndEscapedBlanksStayInside) {
    struct Case {
        const char* line;
        std::vector<std::string> fields;
    };
    // Runs of spaces and tabs separate fields, and leading or trailing blanks add none. A
    // backslash before a blank keeps the blank inside the field and is itself dropped, while a
    // backslash before any other character stays, as in a\b. Empty and blank-only lines give no
    // fields.
    const std::vector<Case> cases = {
        {"http://a.example /slackware us stable amd64 slackware gpg",
         {"http://a.example", "/slackware", "us", "stable", "amd64", "slackware", "gpg"}},
        {"  https://b.example\t\t/pub  de   current amd64 salix nogpg nocert  ",
         {"https://b.example", "/pub", "de", "current", "amd64", "salix", "nogpg", "nocert"}},
        {"file:/mnt/My\\ Disk /repo\\\tx local", {"file:/mnt/My Disk", "/repo\tx", "local"}},
        {"a\\b c", {"a\\b", "c"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(asVector(sourceLineFields(c.line)), c.fields) << c.line;

    const String line = "https://m.example /pub/ de stable amd64 corvelos gpg";
    // The named columns pick fields by position. FetchOption answers empty on this line, and so
    // does index 0.
    EXPECT_EQ(sourceLineField(line, column::Variant), "corvelos");
    EXPECT_EQ(sourceLineField(line, column::FetchOption), "");
    EXPECT_EQ(sourceLineField(line, 0), "");
    EXPECT_EQ(sourceBaseUrl(line), "https://m.example/pub");
}

TEST(SourceLines, SchemesAndTheOwnRepository) {
    // Schemes come back lowercased, and a scheme needs only a colon, as in usb:/dev/sdb1; a plain
    // path has none.
    EXPECT_EQ(sourceScheme("HTTPS://x"), "https");
    EXPECT_EQ(sourceScheme("usb:/dev/sdb1"), "usb");
    EXPECT_EQ(sourceScheme("/plain/path"), "");
    for (const char* scheme : {"http", "https", "ftp", "tftp", "rsync"}) EXPECT_TRUE(isNetworkScheme(scheme)) << scheme;
    for (const char* scheme : {"file", "cdrom", "dvd", "usb", "zip", "media", "drive", "disk"}) {
        EXPECT_TRUE(isLocalScheme(scheme)) << scheme;
        EXPECT_FALSE(isNetworkScheme(scheme)) << scheme;
    }
    EXPECT_FALSE(isLocalScheme("http"));

    // The own variant matches corvel and corvelos in any case, but not a longer name that starts
    // with one of them.
    EXPECT_TRUE(isOwnVariant("corvel"));
    EXPECT_TRUE(isOwnVariant("CorvelOS"));
    EXPECT_FALSE(isOwnVariant("corvelos-extra"));
    // A line counts as the own repository by its variant field or by its site's domain. The word
    // appearing only in the archive path does not count.
    EXPECT_TRUE(isOwnRepositoryLine("https://m.example /x us stable amd64 corvelos gpg"));
    EXPECT_TRUE(isOwnRepositoryLine("https://www.CORVELOS.org /x us stable amd64 slackware gpg"));
    EXPECT_FALSE(isOwnRepositoryLine("https://m.example /corvelos us stable amd64 slackware gpg"));
}

TEST(SourceLines, AcceptedSchemePatternFollowsTheForceBits) {
    struct Case {
        uint32_t bits;
        const char* pattern;
    };
    // Plain http and https are accepted with every bit set. The Ftp bit adds both tftp and ftp,
    // the Rsync bit adds rsync and the Cmd bit adds nothing, with the schemes in the same order in
    // each case.
    const std::vector<Case> cases = {
        {0, "^(http|https)[:]//"},
        {force::Ftp, "^(http|https|tftp|ftp)[:]//"},
        {force::Rsync, "^(http|https|rsync)[:]//"},
        {force::Ftp | force::Rsync | force::Cmd, "^(http|https|tftp|ftp|rsync)[:]//"},
    };
    for (const Case& c : cases) EXPECT_EQ(acceptedSchemePattern(c.bits), c.pattern) << c.bits;
}

TEST(SourceLines, RegexEscapingKeepsTextLiteral) {
    // With the metacharacters escaped, the anchored pattern matches only the exact text.
    // Unescaped, the . would accept axb and the | would let e alone match.
    const Regexpr pattern("^" + regexEscaped("a.b(c)+d|e") + "$");
    EXPECT_TRUE(pattern.search("a.b(c)+d|e"));
    EXPECT_FALSE(pattern.search("axb(c)+d|e"));
    EXPECT_FALSE(pattern.search("e"));
}

// ------------------------------------------------------------ loading

class LoadSources : public test::SourceFixture {
protected:
    // One line per scheme, an uppercase scheme, a file line, a commented line and an indented
    // line. The expected host lists show the indented line is never loaded.
    const std::string sources =
        "# Sources of this installation\n"
        "WEBSYNC=https://www.corvelos.org/websync\n"
        "COUNTRY=de\n"
        "http://h.example /slackware de stable amd64 slackware gpg\n"
        "HTTPS://s.example /slackware de stable amd64 slackware gpg\n"
        "ftp://f.example /slackware de stable amd64 slackware gpg\n"
        "tftp://t.example /slackware de stable amd64 slackware gpg\n"
        "rsync://r.example /slackware de stable amd64 slackware gpg\n"
        "file:/srv/repo /slackware local stable amd64 slackware gpg\n"
        "# http://commented.example /slackware de stable amd64 slackware gpg\n"
        " http://indented.example /slackware de stable amd64 slackware gpg\n";
};

TEST_F(LoadSources, OnlyLinesOfTheAcceptedSchemesAreLoaded) {
    struct Case {
        uint32_t bits;
        std::vector<std::string> hosts;
    };
    // tftp lines come in with the Ftp bit, the uppercase HTTPS line is loaded in every case, and
    // the file line is loaded under none of these bits.
    const std::vector<Case> cases = {
        {0, {"http://h.example", "HTTPS://s.example"}},
        {force::Ftp, {"http://h.example", "HTTPS://s.example", "ftp://f.example", "tftp://t.example"}},
        {force::Rsync, {"http://h.example", "HTTPS://s.example", "rsync://r.example"}},
    };
    writeConf("sources.lst", sources);
    for (const Case& c : cases) {
        app.forceBits = c.bits;
        ASSERT_TRUE(app.loadSources(false)) << c.bits;
        std::vector<std::string> hosts;
        for (const String& line : app.mirrorLines) hosts.push_back(sourceLineField(line, column::Site));
        EXPECT_EQ(hosts, c.hosts) << c.bits;
        EXPECT_EQ(app.sourcesPath, conf() + "sources.lst");
        EXPECT_EQ(app.websyncUrl, "https://www.corvelos.org/websync");
    }
    // Loading again replaces the list rather than adding to it.
    app.forceBits = 0;
    ASSERT_TRUE(app.loadSources(false));
    // With bits 0, the three lines of the preceding Rsync load give way to the two http and https
    // lines.
    EXPECT_EQ(app.mirrorLines.count(), 2);
}

TEST_F(LoadSources, OnlyFtpLinesNeedForceFtp) {
    writeConf("sources.lst",
              "COUNTRY=fr\nftp://f.example /slackware fr stable amd64 slackware gpg\n"
              "tftp://t.example /slackware fr stable amd64 slackware gpg\n");
    bool loaded = true;
    const std::string out = stdoutOf([&] { loaded = app.loadSources(false); });
    EXPECT_FALSE(loaded);
    EXPECT_NE(out.find("No valid mirrors were found !"), std::string::npos) << out;
    EXPECT_TRUE(app.mirrorLines.empty());

    app.forceBits = force::Ftp;
    EXPECT_TRUE(app.loadSources(false));
    EXPECT_EQ(app.mirrorLines.count(), 2);
    // This list has no WEBSYNC line, so the URL stays empty once the Ftp bit lets both lines load.
    EXPECT_EQ(app.websyncUrl, "");
}

TEST_F(LoadSources, UserAgentsAreReadOncePerLineAndAMissingListLeavesNone) {
    writeConf("sources.lst", sources);
    ASSERT_TRUE(app.loadSources(false));
    EXPECT_TRUE(app.httpAgents.empty());

    // Comments and empty lines are skipped, and the CR of a CRLF line and surrounding blanks are
    // trimmed, which leaves three agents.
    writeConf("http-agents.lst",
              "# one agent per line\ntolvan/2.3.0 Gnu/Linux\n\nWget/1.21.3 (linux-gnu)\r\n  curl/7.88.1  \n");
    ASSERT_TRUE(app.loadSources(false));
    const std::vector<String> expected = {"tolvan/2.3.0 Gnu/Linux", "Wget/1.21.3 (linux-gnu)", "curl/7.88.1"};
    EXPECT_EQ(app.httpAgents, expected);

    // A list already held is not read again.
    writeConf("http-agents.lst", "other/1.0\n");
    ASSERT_TRUE(app.loadSources(false));
    EXPECT_EQ(app.httpAgents, expected);
}

// ------------------------------------------------------------ generation

class GenerateSources : public test::SourceFixture {
protected:
    void SetUp() override {
        SourceFixture::SetUp();
        writeConf("factory/MIRRORS.txt", factory);
    }

    // Feeds `input` as standard input, captures what the prompts print, and keeps the unread input
    // in `rest`, so a test can tell how many answers were consumed.
    bool generate(const std::string& input, std::string* out = nullptr) {
        InputFeed feed(input);
        EXPECT_TRUE(feed.ok());
        bool result = false;
        const std::string text = stdoutOf([&] { result = app.writeSourcesFromMirrors(); });
        if (out) *out = text;
        rest = feed.rest();
        return result;
    }

    std::string generated() const { return readAll(conf() + "sources.lst"); }

    // The block the generator writes after the factory head: the COUNTRY line, two comment lines
    // around a rule of 70 dashes, and a blank line.
    static std::string block(const std::string& country) {
        return "COUNTRY=" + country +
               "\n# Site       Archive    Locale    Repository    Arch    Variant\n#" + std::string(70, '-') +
               "\n# www.corvelos.org must be the 1st entry, your default entry should be 2nd.\n\n";
    }

    const std::string head =
        "# Corvel::OS factory mirror list.\n"
        "WEBSYNC=https://www.corvelos.org/websync\n";
    const std::string own = "https://www.corvelos.org /distro/slackware us stable amd64 corvelos gpg";
    const std::string deSecure = "https://m.de.example /slackware de stable amd64 slackware gpg";
    const std::string dePlain = "http://m.de.example /pub/slackware de stable amd64 slackware gpg";
    const std::string deFtp = "ftp://f.de.example /slackware de stable amd64 slackware gpg";
    const std::string frPlain = "http://m.fr.example /slackware fr stable amd64 slackware gpg";
    const std::string salix = "https://salix.example /salix fr stable amd64 salix nogpg";
    const std::string sbo = "https://sbo.example /sbo nl stable amd64 slackbuilds gpg nocert";
    const std::string usPlain = "http://m.us.example /slackware us stable amd64 slackware gpg";
    const std::string usDebian = "http://deb.us.example /devuan us stable amd64 devuan gpg";
    // The factory list mixes the own site, de lines of three schemes, fr, salix, slackbuilds, us
    // and devuan lines, and a local file line. Each test can then see which of them a country
    // picks.
    const std::string factory = head + "COUNTRY=\n\n" + own + "\n" + deSecure + "\n" + dePlain + "\n" + deFtp + "\n" +
                                frPlain + "\n" + salix + "\n" + sbo + "\n" + usPlain + "\n" + usDebian + "\n" +
                                "file:/srv/repo /slackware de stable amd64 slackware gpg\n";
    // Without the own site (which every country takes twice) a country can
    // come up empty.
    void useForeignMirrorsOnly() {
        // Keeps only de and fr lines, so any other country finds no mirror and the retry prompts
        // can be exercised.
        writeConf("factory/MIRRORS.txt", head + "COUNTRY=\n" + deSecure + "\n" + dePlain + "\n" + frPlain + "\n");
    }

    std::string rest;
};

TEST_F(GenerateSources, CountryFromThePromptSelectsItsMirrors) {
    std::string out;
    ASSERT_TRUE(generate("DE\n", &out));
    EXPECT_NE(out.find("Please enter a two-letter code for country: "), std::string::npos) << out;
    // https lines first (own domain, then the country), then every network
    // line of either kind, then the extra families.
    const std::string expected = head + block("de") + own + "\n" + deSecure + "\n" + own + "\n" + deSecure + "\n" +
                                 dePlain + "\n" + deFtp + "\n" + salix + "\n" + sbo + "\n";
    // For de: own and deSecure as the https lines, then own, deSecure, dePlain and deFtp, then
    // salix and sbo. frPlain, usPlain, the devuan line and the file line are left out.
    EXPECT_EQ(generated(), expected);
    EXPECT_EQ(app.mirrorCountry, "de");

    // Loaded, only the http and https lines remain.
    app.mirrorLines.clear();
    ASSERT_TRUE(app.loadSources(false));
    // Seven of the eight lines remain; deFtp is dropped because forceBits is 0.
    EXPECT_EQ(app.mirrorLines.count(), 7);
    EXPECT_EQ(app.websyncUrl, "https://www.corvelos.org/websync");
}

TEST_F(GenerateSources, TheUsCountryAlsoAddsEveryUsNetworkLine) {
    ASSERT_TRUE(generate("us\n"));
    // The us list reads own, own, usPlain, salix, sbo, then own, usPlain and usDebian. The us
    // extra repeats every us network line, and only there does the devuan line appear.
    const std::string expected = head + block("us") + own + "\n" + own + "\n" + usPlain + "\n" + salix + "\n" + sbo +
                                 "\n" + own + "\n" + usPlain + "\n" + usDebian + "\n";
    EXPECT_EQ(generated(), expected);
}

TEST_F(GenerateSources, AssumeYesTakesTheSettingThenTheDefaultCountries) {
    app.assumeYes = true;
    app.settings.set("default-mirrors", " FR ");
    std::string out;
    ASSERT_TRUE(generate("de\n", &out));
    EXPECT_EQ(out.find("Please enter"), std::string::npos) << out;
    // With assumeYes there is no prompt, so the fed answer stays unread. The setting " FR " is
    // trimmed and lowercased to fr.
    EXPECT_EQ(rest, "de\n");
    EXPECT_NE(generated().find("COUNTRY=fr\n"), std::string::npos);
    EXPECT_NE(generated().find(frPlain), std::string::npos);
    EXPECT_EQ(generated().find(dePlain), std::string::npos);

    app.mirrorCountry.clear();
    app.settings.erase(String("default-mirrors"));
    // Without the setting, the built-in default countries are used, and here they bring in both de
    // and us lines.
    ASSERT_TRUE(generate(""));
    EXPECT_NE(generated().find(std::string("COUNTRY=") + defaultMirrorCountries + "\n"), std::string::npos);
    EXPECT_NE(generated().find(dePlain), std::string::npos);
    EXPECT_NE(generated().find(usPlain), std::string::npos);
}

TEST_F(GenerateSources, AnEmptyAnswerFallsBackToTheSetting) {
    app.settings.set("default-mirrors", "de");
    // A bare Enter counts as no answer and takes the country from the setting.
    ASSERT_TRUE(generate("\n"));
    EXPECT_NE(generated().find("COUNTRY=de\n"), std::string::npos);
}

TEST_F(GenerateSources, FiveFailedAttemptsWriteAListWithoutMirrors) {
    useForeignMirrorsOnly();
    std::string out;
    // The answers are read in order: xx, y, xx, y, yy, Y (accepted as yes), xx, y, zz. After the
    // fifth failure no continue question is asked, so the final y and the last line stay unread.
    EXPECT_FALSE(generate("xx\ny\nxx\ny\nyy\nY\nxx\ny\nzz\ny\nleft over\n", &out));
    EXPECT_EQ(countOf(out, "Please enter a two-letter code for country: "), 5) << out;
    EXPECT_EQ(countOf(out, "No mirrors were found for ["), 5) << out;
    EXPECT_NE(out.find("No mirrors were found for [zz] !"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "Continue (n/y) [n]: "), 4) << out;
    EXPECT_EQ(rest, "y\nleft over\n");
    // The list is still written, with the head and an empty COUNTRY block but no mirror lines,
    // while the call answers false.
    EXPECT_EQ(generated(), head + block(""));
    EXPECT_TRUE(app.mirrorCountry.empty());
}

TEST_F(GenerateSources, ANoAnswerStopsWithoutWritingAndAYesTriesAgain) {
    useForeignMirrorsOnly();
    std::string out;
    EXPECT_FALSE(generate("xx\nn\n", &out));
    EXPECT_EQ(countOf(out, "No mirrors were found for [xx] !"), 1) << out;
    // A no answer returns before anything is written, so sources.lst does not exist.
    EXPECT_NE(access((conf() + "sources.lst").c_str(), F_OK), 0);

    ASSERT_TRUE(generate("xx\ny\nde\n", &out));
    EXPECT_NE(generated().find("COUNTRY=de\n"), std::string::npos);
}

TEST_F(GenerateSources, AssumeYesAnswersTheContinueQuestionWithNo) {
    useForeignMirrorsOnly();
    app.assumeYes = true;
    app.settings.set("default-mirrors", "xx");
    std::string out;
    // With assumeYes, the continue question is answered no without reading input. Only one attempt
    // is made, and the fed y remains.
    EXPECT_FALSE(generate("y\n", &out));
    EXPECT_EQ(countOf(out, "No mirrors were found for [xx] !"), 1) << out;
    EXPECT_EQ(rest, "y\n");
}

TEST_F(GenerateSources, LoadSourcesGeneratesAMissingOrEmptyListAndOnRequest) {
    // Loads with `input` on standard input; the prompts are kept out of the
    // test log.
    const auto load = [&](bool regenerate, const std::string& input) {
        InputFeed feed(input);
        bool result = false;
        stdoutOf([&] { result = app.loadSources(regenerate); });
        return result;
    };
    // An existing but empty list counts as missing and is generated from the answer de.
    writeConf("sources.lst", "");
    ASSERT_TRUE(load(false, "de\n"));
    EXPECT_NE(generated().find("COUNTRY=de\n"), std::string::npos);

    // An existing list is kept unless regeneration is asked for.
    ASSERT_TRUE(load(false, "fr\n"));
    // The fr answer is not used, because the de list exists and regeneration was not asked for.
    EXPECT_NE(generated().find("COUNTRY=de\n"), std::string::npos);
    app.mirrorCountry.clear();
    ASSERT_TRUE(load(true, "fr\n"));
    EXPECT_NE(generated().find("COUNTRY=fr\n"), std::string::npos);
    EXPECT_EQ(app.mirrorLines.front(), own);

    // A failed generation fails the load.
    useForeignMirrorsOnly();
    app.mirrorCountry.clear();
    EXPECT_FALSE(load(true, "xx\nn\n"));
}

TEST(SourcesText, AListWithoutCountryLineKeepsOnlyItsHead) {
    StringList factory;
    for (const char* line : {"# head", "WEBSYNC=x", "http://a.example /s de stable amd64 slackware gpg", "# tail"})
        factory.push_back(line);
    StringList mirrors;
    mirrors.push_back("http://a.example /s de stable amd64 slackware gpg");
    // The factory has no COUNTRY line, so COUNTRY follows its leading comment and WEBSYNC lines
    // and the given mirrors follow the block. The factory's own mirror line and later lines such
    // as # tail are dropped.
    const String text = sourcesListText(factory, "de", mirrors);
    EXPECT_TRUE(text.startsWith("# head\nWEBSYNC=x\nCOUNTRY=de\n")) << text;
    EXPECT_TRUE(text.endsWith("2nd.\n\nhttp://a.example /s de stable amd64 slackware gpg\n")) << text;
    EXPECT_EQ(text.find("# tail"), -1);
}

// ------------------------------------------------------------ factory list

TEST_F(GenerateSources, FactoryListFallsBackToTheDistributionCopyThenTheFactorySources) {
    const std::string mirrors = conf() + "factory/MIRRORS.txt";
    EXPECT_EQ(app.factoryMirrorsPath(true), mirrors);

    writeConf("factory/MIRRORS.txt", "");
    // An empty list still answers its own path when fallback is not asked for; with fallback, the
    // factory sources list is answered instead.
    EXPECT_EQ(app.factoryMirrorsPath(false), mirrors);
    EXPECT_EQ(app.factoryMirrorsPath(true), conf() + "factory/sources.lst");

    writeConf("factory/slackware/MIRRORS.txt", "COUNTRY=\n" + frPlain + "\n" + salix + "\n");
    // A copy under factory/slackware is copied over the empty list, and the list's path is
    // answered.
    EXPECT_EQ(app.factoryMirrorsPath(true), mirrors);
    EXPECT_EQ(readAll(mirrors), "COUNTRY=\n" + frPlain + "\n" + salix + "\n");

    // A link does not count as a present list; it is replaced, not
    // written through.
    const std::string elsewhere = target.write("elsewhere.txt", "keep\n");
    ::unlink(mirrors.c_str());
    ASSERT_EQ(::symlink(elsewhere.c_str(), mirrors.c_str()), 0);
    // The link is replaced by a regular file holding the distribution copy, and the file it
    // pointed to keeps its text.
    EXPECT_EQ(app.factoryMirrorsPath(true), mirrors);
    EXPECT_EQ(readAll(elsewhere), "keep\n");
    struct stat record {};
    ASSERT_EQ(::lstat(mirrors.c_str(), &record), 0);
    EXPECT_TRUE(S_ISREG(record.st_mode));
    EXPECT_EQ(readAll(mirrors), "COUNTRY=\n" + frPlain + "\n" + salix + "\n");
}

TEST_F(GenerateSources, AnEmptyFactoryListMakesTheFactorySourcesTheSourceOfMirrors) {
    const std::string frSecure = "https://m.fr.example /slackware fr stable amd64 slackware gpg";
    writeConf("factory/MIRRORS.txt", "");
    writeConf("factory/sources.lst", "COUNTRY=\n" + frPlain + "\n" + frSecure + "\n" + dePlain + "\n");
    ASSERT_TRUE(generate("fr\n"));
    // The factory sources list has no head before COUNTRY=, so the output starts with the block.
    // For fr the https line comes first, then both fr lines, and dePlain is left out.
    EXPECT_EQ(generated(), block("fr") + frSecure + "\n" + frPlain + "\n" + frSecure + "\n");
}

TEST_F(GenerateSources, TheOwnSiteIsTakenForEveryCountryAndCountsTwice) {
    ASSERT_TRUE(generate("jp\n"));
    // jp has no lines of its own, yet the own site twice plus salix and sbo make a non-empty list,
    // so generation succeeds.
    EXPECT_EQ(generated(), head + block("jp") + own + "\n" + own + "\n" + salix + "\n" + sbo + "\n");
}

// ------------------------------------------------------------ locations and paths

TEST_F(LoadSources, LocationLinesForNetworkAndFolderLocations) {
    struct Case {
        const char* location;
        const char* folder;
        const char* url;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"http://repo.example/corvelos", "", "http://repo.example/corvelos/distfiles/slackware",
         "http://repo.example/corvelos /archives local stable amd64 corvel gpg"},
        {"repo.example/c", "", "http://repo.example/c/distfiles/slackware", "repo.example/c /archives local stable amd64 corvel gpg"},
        {"/srv/repo", "/srv/repo", "file:///srv/repo/distfiles/", "file:/srv/repo / local stable amd64 corvel gpg"},
        {"/srv/my repo", "/srv/my repo", "file:///srv/my repo/distfiles/",
         "file:/srv/my\\ repo / local stable amd64 corvel gpg"},
        {"https://other.example", "/srv/repo", "https://other.example/distfiles/slackware",
         "https://other.example /archives local stable amd64 corvel gpg"},
    };
    for (const Case& c : cases) {
        app.folderLocation = c.folder;
        EXPECT_EQ(app.locationLine(c.location), c.url) << c.location;
        EXPECT_EQ(app.locationSource, c.line) << c.location;
        EXPECT_EQ(sourceLineField(app.locationSource, column::Repository), "stable");
    }

    // Without a location the first "distfiles" entry is used.
    app.folderLocation = "";
    app.distfiles.push_back("ftp://first.example");
    app.distfiles.push_back("http://second.example");
    app.releaseBranch = "current";
    // With an empty location the first distfiles entry is taken, and the branch, now set to
    // current, shows in the line.
    EXPECT_EQ(app.locationLine(""), "ftp://first.example/distfiles/slackware");
    EXPECT_EQ(app.locationSource, "ftp://first.example /archives local current amd64 corvel gpg");
}

TEST_F(LoadSources, ReleaseAndMetadataPaths) {
    EXPECT_EQ(app.releasePath(), "amd64/1.3");
    // The slackware variant takes sourceRelease and other variants take sourceVersion, with the
    // variant name matched in any case.
    EXPECT_EQ(app.sourceReleasePath("slackware"), "slackware64-14.2");
    EXPECT_EQ(app.sourceReleasePath("salix"), "14.2");
    EXPECT_EQ(app.sourceReleasePath("SlackBuilds"), "14.2");

    struct Case {
        const char* variant;
        const char* url;
    };
    // Own variants use distfiles/slackware plus the release path, and slackbuilds adds only the
    // version. salix maps amd64 to x86_64 before the version, and every other variant, slacky
    // included, uses sourceRelease.
    const std::vector<Case> cases = {
        {"corvelos", "http://m.example/distfiles/slackware/amd64/1.3"},
        {"corvel", "http://m.example/distfiles/slackware/amd64/1.3"},
        {"slackbuilds", "http://m.example/14.2"},
        {"salix", "http://m.example/x86_64/14.2"},
        {"slackware", "http://m.example/slackware64-14.2"},
        {"slacky", "http://m.example/slackware64-14.2"},
    };
    for (const Case& c : cases) EXPECT_EQ(app.metadataUrl(c.variant, "http://m.example"), c.url) << c.variant;

    // A location folder inside the base keeps the own metadata at distfiles.
    app.folderLocation = "/srv/repo";
    // The own metadata sits directly under distfiles only when the base is the location folder;
    // another base keeps the full path.
    EXPECT_EQ(app.metadataUrl("corvelos", "/srv/repo"), "/srv/repo/distfiles");
    EXPECT_EQ(app.metadataUrl("corvelos", "http://m.example"), "http://m.example/distfiles/slackware/amd64/1.3");

    // Old i486 installations on a moving branch use the branch name.
    app.arch = "i486";
    app.releaseVersion = "1.2";
    app.releaseBranch = "current";
    app.sourceRelease = "slackware-current";
    app.sourceVersion = "15.0";
    // An i486 release 1.2 on the current branch uses the branch name in its release path.
    EXPECT_EQ(app.releasePath(), "i486/current");
    EXPECT_EQ(app.sourceReleasePath("salix"), "15.0");
    EXPECT_EQ(app.sourceReleasePath("slackware"), "slackware-current");
    EXPECT_EQ(app.metadataUrl("salix", "b"), "b/i486/15.0");
    app.releaseBranch = "testing";
    EXPECT_EQ(app.releasePath(), "i486/testing");
    // On testing, salix takes the name current instead of sourceVersion.
    EXPECT_EQ(app.sourceReleasePath("salix"), "current");
    app.releaseVersion = "1.3";
    // Release 1.3 uses its version again, even on the testing branch.
    EXPECT_EQ(app.releasePath(), "i486/1.3");
}

}  // namespace
}  // namespace corvel
