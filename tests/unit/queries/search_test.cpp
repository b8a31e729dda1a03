// Resolution of names, listings and searches, selectors and the status pass
// of a release upgrade, on the sample databases and on a small distribution
// of awkward package names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "queries-support.h"

namespace corvel {
namespace {

using test::left;
using test::QueryFixture;

// The lines of `text` in byte order (for results whose order is the query
// planner's).
std::string sortedLines(const std::string& text) {
    // Each piece keeps its own newline, so the sort compares whole lines. For example "b\na\n"
    // gives "b\n" and "a\n", which are rejoined as "a\nb\n".
    std::vector<std::string> lines;
    size_t start = 0;
    // The loop ends when no further newline is found. At that point `start` points just past the
    // last newline, or stays 0 if the text has none.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end + 1 - start));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line;
    // A trailing fragment without a newline is appended after the sorted lines and is not sorted
    // with them. An empty text returns empty.
    return out + text.substr(start);
}

// "%-16s %-10s %-8s %s\n" (verbosity 1, colours off).
std::string row1(const std::string& name, const std::string& status, const std::string& priority,
                 const std::string& title) {
    // The widths follow the format in the comment above: 16 for the name, 10 for the status and 8
    // for the priority, each followed by one blank. `left` never cuts a longer value, so a long
    // name pushes the later columns to the right.
    return left(name, 16) + " " + left(status, 10) + " " + left(priority, 8) + " " + title + "\n";
}

// ---- Listings ------------------------------------------------------------------------

class Listings : public QueryFixture {
protected:
    // The base SetUp must run first, because it opens the databases and sets the info command.
    // `useCommand` then replaces that command with the list command.
    void SetUp() override {
        QueryFixture::SetUp();
        useCommand(cmd::List);
    }
    // The argument comes first and the kind second in `searchPackages`, the reverse of this
    // helper's order. The helper returns only the captured output. The boolean result is reported
    // through `result` when the caller passes one, and null means it is not needed.
    std::string list(const std::string& kind, const std::string& argument, bool* result = nullptr) {
        bool answer = false;
        // `answer` is captured by reference so the value assigned inside the capture survives
        // after `output` returns.
        std::string text = output([&] { answer = app.searchPackages(argument, kind); });
        if (result) *result = answer;
        return text;
    }
};

TEST_F(Listings, AllByIdentifierWithColours) {
    // With colours on, each status and priority is wrapped in its own escape pair. The padding
    // sits inside the pair, so the visible widths match the uncoloured rows.
    app.setColors(true);
    bool result = false;
    EXPECT_EQ(list("all", "gtk", &result),
              left("gtk3", 16) + " \033[1;31m" + left("inactive", 10) + "\033[0m \033[1;34m" + left("optional", 8) +
                  "\033[0m GIMP toolkit version 3\n");
    EXPECT_TRUE(result);
    // Each package is listed once per run.
    EXPECT_EQ(list("all", "GTK", &result), "");
    // This call prints nothing yet still succeeds. gtk3 is already in `listedPackages` from the
    // first call, and the match on "GTK" ignores case, as this expectation shows.
    EXPECT_TRUE(result);
    EXPECT_EQ(list("all", "cronie"), left("cronie", 16) + " \033[1;32m" + left("installed", 10) +
                                         "\033[0m \033[1;36m" + left("standard", 8) +
                                         "\033[0m Periodic command scheduler\n");
    EXPECT_EQ(list("all", "curl"), left("curl", 16) + " \033[1;36m" + left("updated", 10) + "\033[0m \033[1;36m" +
                                       left("standard", 8) + "\033[0m URL transfer tool\n");
    EXPECT_EQ(list("all", "zlib"), left("zlib", 16) + " \033[1;32m" + left("installed", 10) + "\033[0m \033[1;33m" +
                                       left("required", 8) + "\033[0m Compression library\n");
    // "essential" is nine characters, one more than the width of 8. `left` adds no blanks and does
    // not cut it, which is why the expected text spells it out without padding.
    EXPECT_EQ(list("all", "aaa"), left("aaa_base", 16) + " \033[1;32m" + left("installed", 10) + "\033[0m \033[1;31m" +
                                      "essential\033[0m Basic file system layout\n");
}

TEST_F(Listings, PriorityStatusAndSectionAtVerbosityZero) {
    // At verbosity 0 each match prints only name_version on its own line, without the status,
    // priority or title columns.
    app.verbosity = 0;
    // The expected "required+" list includes zlib, shown elsewhere in this file as required. It
    // also includes aaa_base and bash (essential) and openssl (important), so higher ranks are
    // taken in as well.
    EXPECT_EQ(list("priority", "required+"),
              "aaa_base_1.3\nglibc_2.30\nbash_5.0\nreadline_8.0\nncurses_6.1\ncoreutils_8.31\nzlib_1.2.11\n"
              "xz_5.2.4\nopenssl_1.1.1d\nkernel-generic_4.19.98\ngcc_9.2.0\n");
    // `listedPackages` remembers every package printed so far. Clearing it lets the next listing
    // print packages that an earlier one already showed.
    app.listedPackages.clear();
    EXPECT_EQ(list("status", "installed"),
              "aaa_base_1.3\nglibc_2.30\nbash_5.0\nreadline_8.0\nncurses_6.1\ncoreutils_8.31\nzlib_1.2.11\n"
              "xz_5.2.4\nless_551\nopenssl_1.1.1d\nopenssh_8.1p1\nvim_8.2.0\ncronie_1.5.5\n");
    app.listedPackages.clear();
    EXPECT_EQ(list("section", "x11"), "pango_1.44.7\ngtk3_3.24.13\nadwaita-icon-theme_3.34.3\n");
    app.listedPackages.clear();
    EXPECT_EQ(list("priority", "important"), "openssl_1.1.1d\nkernel-generic_4.19.98\n");
}

TEST_F(Listings, NumericAndPatternConditions) {
    // bash passes ">3000": the Resolution tests give its download size as 3150 and its footprint
    // as 3112.
    EXPECT_EQ(list("size", ">3000"),
              row1("bash", "installed", "essential", "GNU Bourne-Again shell") +
                  row1("openssh", "installed", "standard", "Secure shell client and server"));
    app.listedPackages.clear();
    // The same condition is written as "column operator value" under the "all" kind. It is only
    // checked to be non-empty, then used as the reference for the spaced form below.
    const std::string viaAll = list("all", "size > 3000");
    EXPECT_FALSE(viaAll.empty());
    app.listedPackages.clear();
    // Extra blanks between the operator and the value must not change the rows printed.
    EXPECT_EQ(list("size", ">  3000"), viaAll);
    app.listedPackages.clear();
    // In the "like" form, `*` stands for any text on both sides, so "text editor" is matched
    // anywhere in the title.
    EXPECT_EQ(list("title", "like *text editor*"),
              row1("vim", "installed", "standard", "Vi IMproved text editor") +
                  row1("nano", "inactive", "extra", "Small text editor"));
    app.listedPackages.clear();
    EXPECT_EQ(list("identifier", "aaa_*"), row1("aaa_base", "installed", "essential", "Basic file system layout"));
    app.listedPackages.clear();
    EXPECT_EQ(list("all", "3_s"), "");  // "_" is no wildcard: python3-setuptools does not match
    // `listedPackages` is not cleared after "3_s". That query printed nothing, so no package is
    // suppressed here.
    EXPECT_EQ(list("all", "python3*"),
              row1("python3", "inactive", "standard", "Python programming language") +
                  row1("python3-pip", "inactive", "optional", "Python package installer") +
                  row1("python3-setuptools", "inactive", "optional", "Python packaging tools"));
}

TEST_F(Listings, VerbosityTwoNamesCarryTheVersionAndLongTitlesAreShortened) {
    // At verbosity 2 the name column holds name_version and is padded to 25 instead of 16.
    app.verbosity = 2;
    EXPECT_EQ(list("all", "xfce4-session"),
              left("xfce4-session_4.14.0", 25) + " " + left("inactive", 10) + " " + left("optional", 8) +
                  " Xfce session manager\n");
    // 66 - max(25, 27) - 8 = 31 columns for the title.
    EXPECT_EQ(list("all", "adwaita"), "adwaita-icon-theme_3.34.3 " + left("inactive", 10) + " " + left("optional", 8) +
                                          " Adwaita icon theme\n");
    // "python3-setuptools_44.0.0" is 18 + 7 = 25 characters, as is "adwaita-icon-theme_3.34.3".
    // Both fill the name column exactly and are followed by one blank.
    EXPECT_EQ(list("all", "python3-setuptools"),
              "python3-setuptools_44.0.0 " + left("inactive", 10) + " " + left("optional", 8) +
                  " Python packaging tools\n");
}

TEST_F(Listings, VerbosityThreeUsesTheLineForm) {
    // Verbosity 3 prints one "key = value" line per field, with the keys right-aligned.
    // `rfind(..., 0) == 0` checks that the text starts with these lines.
    app.verbosity = 3;
    const std::string text = list("all", "nano");
    EXPECT_EQ(text.rfind("identifier = nano\n      type = binary\n     title = Small text editor\n", 0), 0u) << text;
    // For the tags kind only the presence of the openssh block is checked, because other tagged
    // packages may appear around it.
    const std::string tags = list("tags", "ssh");
    EXPECT_NE(tags.find("identifier = openssh\n   version = 8.1p1\n      tags = net ssh\n"), std::string::npos) << tags;
}

TEST_F(Listings, SexprAndCsvForms) {
    // With `force::Sexpr` a listing prints one parenthesised record holding every column of the
    // package.
    app.forceBits = force::Sexpr;
    const std::string text = list("section", "fonts");
    // The signature value varies, so the test compares only the prefix up to it and, below, the
    // fixed tail after it.
    EXPECT_EQ(text.rfind("(package\n(list (identifier dejavu-fonts-ttf) (type binary) (title 'DejaVu TrueType fonts') "
                         "(version 2.37) (section fonts) (priority optional) (source dejavu-fonts-ttf-2.37.tar.xz) "
                         "(repository stable) (filepath All/dejavu-fonts-ttf_2.37#1_amd64.tkg) (algorithm sha256) "
                         "(signature ",
                         0),
              0u)
        << text;
    const std::string tail = ") (footprint 4159) (size 2260) (status inactive))\n)\n";
    // This guard keeps `substr` from receiving a start position past the end, which would throw
    // `std::out_of_range`.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The assignment replaces Sexpr rather than adding to it. The csv form prints a header of
    // column names, then one quoted tuple per package.
    app.forceBits = force::Csv;
    EXPECT_EQ(list("section", "x11"),
              "(csv\n(identifier title priority status)\n"
              "('pango' 'Text layout library' 'optional' 'inactive')\n"
              "('gtk3' 'GIMP toolkit version 3' 'optional' 'inactive')\n"
              "('adwaita-icon-theme' 'Adwaita icon theme' 'optional' 'inactive')\n)\n");
}

TEST_F(Listings, TagsAndTextKeywords) {
    // Both ssh packages come back in the query planner's order, so the lines are sorted before
    // comparing.
    EXPECT_EQ(sortedLines(list("tags", "ssh")),
              row1("dropbear", "purged", "optional", "Small SSH server") +
                  row1("openssh", "installed", "standard", "Secure shell client and server"));
    app.listedPackages.clear();
    // "descr" arrives as "text": tags or description text.
    EXPECT_EQ(list("text", "lossless"), row1("zlib", "installed", "required", "Compression library"));
    app.listedPackages.clear();
    // "lossless" occurs in zlib's description but not in its tags, so the tags kind finds nothing
    // even after the clear above.
    EXPECT_EQ(list("tags", "lossless"), "");
    // After the language is switched to de_DE, the tag search for "werkzeug" is expected to find
    // gtk3.
    app.language = "de_DE";
    EXPECT_EQ(list("tags", "werkzeug"), row1("gtk3", "inactive", "optional", "GIMP toolkit version 3"));
}

TEST_F(Listings, TheSearchCommand) {
    // Both searches below share `listedPackages`, so gtk3, printed by the identifier pass, is
    // skipped by the text pass.
    useCommand(cmd::Search);
    std::string text = output([&] {
        EXPECT_TRUE(app.searchPackages("gtk", "all"));
        EXPECT_TRUE(app.searchPackages("gtk", "text"));
    });
    // The identifier search first, then the description search without gtk3 again.
    const std::string first = row1("gtk3", "inactive", "optional", "GIMP toolkit version 3");
    // gtk3 must come first, from the identifier pass. The remaining rows come from the text pass
    // in planner order, so they are sorted before comparing.
    ASSERT_EQ(text.rfind(first, 0), 0u) << text;
    EXPECT_EQ(sortedLines(text.substr(first.size())),
              row1("adwaita-icon-theme", "inactive", "optional", "Adwaita icon theme") +
                  row1("glib2", "inactive", "standard", "GLib library of C routines"));
    app.listedPackages.clear();
    app.verbosity = 0;
    // The search kind takes a "section/second-part" selector. The second part may be `*`, a
    // priority ("required") or a status ("installed").
    EXPECT_EQ(list("search", "x11/*"), "pango_1.44.7\ngtk3_3.24.13\nadwaita-icon-theme_3.34.3\n");
    EXPECT_EQ(list("search", "base/required"), "xz_5.2.4\n");
    EXPECT_EQ(list("search", "net/installed"), "openssh_8.1p1\n");
    EXPECT_EQ(list("search", "devel/*"), "hello_2.12\ngit_2.24.1\ngcc_9.2.0\n");  // not the build of hello
}

TEST_F(Listings, BadConditionsAreRefusedBeforeAnyStatement) {
    // Each case pairs an invalid kind or condition with the exact one-line message expected.
    // `searchPackages` must return false for every one.
    struct Case {
        const char* kind;
        const char* argument;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"size", ">", "Missing value in the condition '>' !"},
        {"size", "> 'x' OR 1=1", "Not a number in the condition '> 'x' OR 1=1' !"},
        {"size", "=< 5", "Invalid operator '=<' in the condition '=< 5' !"},
        {"colour", "red", "No such column 'colour' in the package database !"},
        {"installed-by", "x", "No such column 'installed-by' in the package database !"},
        {"all", "nosuch > 5", "No such column 'nosuch' in the package database !"},
        {"all", "x' or '1'='1", "Invalid condition 'x' or '1'='1' !"},
        {"title", "like", "Missing pattern in the condition 'like' !"},
    };
    // Digests taken before and after the calls show that neither the refused conditions nor the
    // odd plain texts changed any database file.
    const auto before = test::databaseDigests();
    for (const Case& c : cases) {
        bool result = true;
        // Only the message and its newline may be printed, so no partial listing comes out before
        // a condition is refused.
        EXPECT_EQ(list(c.kind, c.argument, &result), std::string(c.message) + "\n") << c.argument;
        EXPECT_FALSE(result) << c.argument;
    }
    // Quotes and wildcards in plain text stay text.
    for (const char* argument : {"x'; DROP TABLE packages; --", "o'brien", "größe", "\\", "two words"}) {
        // Each text must print nothing and still succeed, under both the all kind and the title
        // kind.
        bool result = false;
        EXPECT_EQ(list("all", argument, &result), "") << argument;
        EXPECT_TRUE(result);
        EXPECT_EQ(list("title", argument, &result), "") << argument;
        EXPECT_TRUE(result);
    }
    EXPECT_EQ(test::databaseDigests(), before);
}

// ---- Resolution -------------------------------------------------------------------------------

class Resolution : public QueryFixture {};

TEST_F(Resolution, ExactMatchFillsTheCurrentPackageAndTheSizeMaps) {
    // 99 is a sentinel, so a call that never assigns `answer` is noticed.
    int answer = 99;
    // A single exact match prints nothing and returns 0.
    EXPECT_EQ(output([&] { answer = app.resolvePackage("bash", "exact", "", ""); }), "");
    EXPECT_EQ(answer, 0);
    // `currentPackage` holds the matched row's columns as strings, including "archive-redirect"
    // stored as "0".
    EXPECT_EQ(app.currentPackage.get("version"), "5.0");
    EXPECT_EQ(app.currentPackage.get("status"), "installed");
    EXPECT_EQ(app.currentPackage.get("filepath"), "All/bash_5.0#2_amd64.tkg");
    EXPECT_EQ(app.currentPackage.get("archive-redirect"), "0");
    // The download size and footprint maps are keyed by package name and filled from the resolved
    // row.
    EXPECT_EQ(app.downloadSizes["bash"], 3150);
    EXPECT_EQ(app.footprints["bash"], 3112);
    EXPECT_TRUE(app.archiveSources.contains("bash"));
    // No statement is left current after a successful resolve.
    EXPECT_FALSE(app.database->hasStatement());

    // A version and a section narrow the match, so zlib 1.2.11 in libs resolves to a single row.
    EXPECT_EQ(app.resolvePackage("zlib", "exact", "1.2.11", "libs"), 0);
    EXPECT_EQ(app.downloadSizes["zlib"], 412);
}

TEST_F(Resolution, NotFoundCases) {
    int answer = 0;
    EXPECT_EQ(output([&] { answer = app.resolvePackage("nosuch", "exact", "", ""); }),
              "Package [nosuch] is not in our database !\n");
    EXPECT_EQ(answer, -1);
    // A known name without the asked version gets its own message, also returns -1, and leaves
    // `currentPackage` empty.
    EXPECT_EQ(output([&] { answer = app.resolvePackage("bash", "exact", "9.9", ""); }),
              "Package [bash] with version [9.9] is not in our database !\n");
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(app.currentPackage.get("version"), "");
    // With `force::Cmd` and a pending version set, the same miss prints nothing but still returns
    // -1.
    app.forceBits = force::Cmd;
    app.pendingVersion = "9.9";
    EXPECT_EQ(output([&] { answer = app.resolvePackage("bash", "exact", "9.9", ""); }), "");
    EXPECT_EQ(answer, -1);
    // The "approx" mode prints nothing on a miss.
    EXPECT_EQ(output([&] { answer = app.resolvePackage("nosuch", "approx", "", ""); }), "");
    EXPECT_EQ(answer, -1);
}

TEST_F(Resolution, SeveralVersions) {
    int answer = 0;
    // Two rows of one name return -2 with a choice list. Each entry is a blank, the name padded to
    // 15, the bracketed version and the title, and the list ends with an empty line. 1.1.1g is
    // listed before 1.1.1d.
    EXPECT_EQ(output([&] { answer = app.resolvePackage("openssl", "exact", "", ""); }),
              "Package [openssl] has more than one version !\n"
              "Select one of the following package(s):\n " +
                  left("openssl", 15) + " [1.1.1g] Secure Sockets Layer toolkit\n " + left("openssl", 15) +
                  " [1.1.1d] Secure Sockets Layer toolkit\n\n");
    EXPECT_EQ(answer, -2);
    EXPECT_EQ(app.currentPackage.get("version"), "");
    // Under the update command only the first line is printed, and the answer is -1 instead of -2.
    useCommand(cmd::Update);
    EXPECT_EQ(output([&] { answer = app.resolvePackage("openssl", "exact", "", ""); }),
              "Package [openssl] has more than one version !\n");
    EXPECT_EQ(answer, -1);
}

TEST_F(Resolution, BuildsAndBinariesOfOneName) {
    // Info without the build attribute sees both.
    int answer = 0;
    // The info command sees both the binary and the build row of hello, so the name is ambiguous.
    output([&] { answer = app.resolvePackage("hello", "exact", "", ""); });
    EXPECT_EQ(answer, -2);
    // The install command keeps to the binary package.
    useCommand(cmd::Install);
    app.currentArgument = "hello";
    EXPECT_EQ(app.resolvePackage("hello", "exact", "", ""), 0);
    EXPECT_EQ(app.currentPackage.get("type"), "binary");
    // A source version named on the command line selects the build and sets
    // the build-from-source bit.
    app.packageArgs.push_back("hello_2.12-src");
    // The "-src" version picks the build row. The call leaves `force::Build` set in `forceBits`.
    EXPECT_EQ(app.resolvePackage("hello", "exact", "2.12-src", ""), 0);
    EXPECT_EQ(app.currentPackage.get("type"), "build");
    EXPECT_TRUE(app.forceBits & force::Build);
}

TEST_F(Resolution, TheInstallRetryClearsTheBuildBitWhenNothingIsFound) {
    // An install that finds nothing prints the not-found message exactly once and returns with
    // `force::Build` clear.
    useCommand(cmd::Install);
    app.currentArgument = "nosuch";
    int answer = 0;
    EXPECT_EQ(output([&] { answer = app.resolvePackage("nosuch", "exact", "", ""); }),
              "Package [nosuch] is not in our database !\n");
    EXPECT_EQ(answer, -1);
    EXPECT_FALSE(app.forceBits & force::Build);
}

TEST_F(Resolution, Blacklist) {
    // A blacklisted name returns -2 with its own message. Once `blacklistActive` is false, the
    // same name resolves to 0.
    app.blacklist.insert("pulseaudio");
    int answer = 0;
    EXPECT_EQ(output([&] { answer = app.resolvePackage("pulseaudio", "exact", "", ""); }),
              "Package [pulseaudio] has been blacklisted !\n");
    EXPECT_EQ(answer, -2);
    app.blacklistActive = false;
    EXPECT_EQ(app.resolvePackage("pulseaudio", "exact", "", ""), 0);
}

TEST_F(Resolution, ApproximateSearch) {
    int answer = 0;
    // "penss" occurs inside both openssh and openssl. A return of 1 means a choice list was
    // printed.
    EXPECT_EQ(output([&] { answer = app.approximateSearch("penss", ""); }),
              "Searching our package database for partial matches ...\n"
              "Select one of the following package(s):\n " +
                  left("openssh", 15) + " [8.1p1] Secure shell client and server\n " + left("openssl", 15) +
                  " [1.1.1g] Secure Sockets Layer toolkit\n " + left("openssl", 15) +
                  " [1.1.1d] Secure Sockets Layer toolkit\n\n");  // versions descending, as text
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(output([&] { answer = app.approximateSearch("zzz", ""); }),
              "Searching our package database for partial matches ...\n"
              "No partial matches found using pattern 'zzz' !\n");
    EXPECT_EQ(answer, -1);
    // "_" is no wildcard in partial matches.
    output([&] { answer = app.approximateSearch("a_b", ""); });
    // "a_b" matches literally inside "aaa_base".
    EXPECT_EQ(answer, 1);
    // python3-setuptools holds "3-s", not "3_s", so nothing matches.
    output([&] { answer = app.approximateSearch("3_s", ""); });
    EXPECT_EQ(answer, -1);
    // Under the build command the not-found message speaks of a build package and names
    // `currentArgument`.
    useCommand(cmd::Build);
    app.currentArgument = "zzz";
    EXPECT_EQ(output([&] { app.approximateSearch("zzz", ""); }),
              "Searching our package database for partial matches ...\n"
              "No matches for build package [zzz] was found in our database !\n");
}

TEST_F(Resolution, Selectors) {
    useCommand(cmd::Install);
    // `expandSelector` fills the map with name → version for every package the selector picks.
    StringMap found;
    EXPECT_TRUE(app.expandSelector("x11/*", found));
    StringMap expected;
    expected.set("adwaita-icon-theme", "3.34.3");
    expected.set("gtk3", "3.24.13");
    expected.set("pango", "1.44.7");
    EXPECT_EQ(found, expected);
    // `found` is reused without clearing and afterwards holds only openssl, so each call replaces
    // the earlier content.
    EXPECT_TRUE(app.expandSelector("libs/important", found));
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(found.get("openssl"), "1.1.1g");  // the later row wins
    // A selector without matches returns false, prints a message and leaves the map empty.
    EXPECT_EQ(output([&] { EXPECT_FALSE(app.expandSelector("x11/nothing", found)); }),
              "No results found for [x11/nothing] !\n");
    EXPECT_TRUE(found.empty());
    // An empty second part is refused as an invalid argument, with a pointer to the man page.
    EXPECT_EQ(output([&] { EXPECT_FALSE(app.expandSelector("x11/", found)); }),
              "Invalid argument 'x11/' !\n\nSee man page for detailed information !\n");
}

TEST_F(Resolution, FileOwnerOfAPackageNameListsItsFiles) {
    // Given a package name, `findFileOwner` prints that package's files, one path per line at
    // verbosity 0.
    app.verbosity = 0;
    EXPECT_EQ(output([&] { EXPECT_TRUE(app.findFileOwner("nano", "")); }), "/etc/nanorc\n/usr/bin/nano\n");
    // A near-miss name prints the not-found line, then the partial-match search, and returns
    // false.
    EXPECT_EQ(output([&] { EXPECT_FALSE(app.findFileOwner("nan", "")); }),
              "Package [nan] is not in our database !\n"
              "Searching our package database for partial matches ...\n"
              "Select one of the following package(s):\n " +
                  left("nano", 15) + " [4.7] Small text editor\n\n");
}

TEST_F(Resolution, StatusPassOfAReleaseUpgrade) {
    // The set holds the names to check with offered versions and builds. `checkPackageStatus`
    // fills `missing` and `updates` and appends to `names`.
    Tolvan::StatusCheckSet set;
    // Six names go in, with bash twice and one name the database lacks; five remain afterwards.
    for (const char* name : {"bash", "bash", "nosuch", "wget", "vim", "zlib"}) set.packages.push_back(name);
    set.versions.set("bash", "5.1");
    set.versions.set("vim", "8.2.0");
    set.builds.set("vim", "2");
    set.versions.set("wget", "9.0");
    set.versions.set("zlib", "1.2.11");
    set.builds.set("zlib", "1");
    StringList names;
    names.push_back("vim");
    app.verbosity = 0;
    // At verbosity 0 the pass prints only a single newline.
    EXPECT_EQ(output([&] { app.checkPackageStatus(set, names); }), "\n");
    EXPECT_EQ(set.packages.count(), 5);
    // `StringList("nosuch", ",")` builds the list by splitting on commas.
    EXPECT_EQ(set.missing, StringList("nosuch", ","));
    StringMap updates;
    updates.set("bash", "5.1");
    updates.set("vim", "8.2.0");
    // bash (5.0 installed, 5.1 offered) and vim are recorded. zlib, offered at its installed
    // version, is not. wget, which is not among the installed packages listed earlier, is not
    // recorded either.
    EXPECT_EQ(set.updates, updates);
    // bash is appended after the existing vim, and vim is not added a second time.
    EXPECT_EQ(names.join(","), "vim,bash");

    // Force "upgrade" records the unchanged installed packages too.
    app.forceBits = force::Upgrade;
    // The result containers are emptied so only the forced pass's results are checked.
    set.updates.clear();
    set.missing.clear();
    output([&] { app.checkPackageStatus(set, names); });
    EXPECT_TRUE(set.updates.contains("zlib"));
    EXPECT_FALSE(set.updates.contains("wget"));
    // At verbosity 1 the pass also prints a progress line.
    app.verbosity = 1;
    const std::string text = output([&] { app.checkPackageStatus(set, names); });
    EXPECT_NE(text.find("Checking package status ["), std::string::npos);
}

TEST_F(Resolution, QueryCatalogueUsesTheFilters) {
    // "prio-section" and "brief" reach the filters of this area through the
    // catalogue's hooks.
    useCommand(cmd::Install);
    // With the install command, `*` and section "fonts" find the font package and leave its row in
    // `queryRecord`.
    EXPECT_EQ(app.queryPackage("*", "", "prio-section", false, "fonts"), 0);
    EXPECT_EQ(app.queryRecord.get("identifier"), "dejavu-fonts-ttf");
    EXPECT_EQ(app.queryPackage("hello", "", "brief", false), 0);
    EXPECT_EQ(app.currentPackage.get("version"), "2.12");
}

// ---- Awkward names ------------------------------------------------------------------------------

class AwkwardNames : public ::testing::Test {
protected:
    // Runs once for the suite: it writes a JSON description of six packages and has the generator
    // build a distribution from it. `dir` and `ready` are shared by all tests of the suite.
    static void SetUpTestSuite() {
        dir = new test::TempDir();
        chmod(dir->path().c_str(), 0755);
        // `write` returns the path of the written file, which is passed to the generator as its
        // description.
        const std::string description = dir->write(
            "names.json",
            R"({"distribution": {"version": "1.3", "arch": "amd64", "distro": "slackware", "source_version": "14.2",
                "branch": "stable", "checksum": "sha256", "domain": "corvelos.org", "country": "us", "date": 1577836800},
               "packages": [
                {"name": "widget", "version": "1.0-src", "type": "build", "section": "devel",
                 "title": "Widget built from source", "files": ["widget/widget.SlackBuild"]},
                {"name": "o'brien", "version": "1.0", "section": "misc", "title": "A name with a quote"},
                {"name": "100%_pure", "version": "1.0", "section": "misc", "title": "Wildcards in the name"},
                {"name": "1000xpure", "version": "1.0", "section": "misc", "title": "A pattern match of 100%_pure"},
                {"name": "two words", "version": "1.0", "section": "misc", "title": "A blank in the name"},
                {"name": "größe", "version": "2.0", "section": "misc",
                 "title": "Ein Paket mit Umlauten im Namen, dessen Titel recht lang ist und gekürzt werden muss"}
               ]})");
        const std::string command = std::string("python3 ") + TOLVAN_SOURCE_DIR +
                                    "/tools/gendistro/gendistro.py --quiet --out '" + dir->path() +
                                    "' --description '" + description + "'";
        // A failed generator run only sets `ready` to false. Each test's SetUp then stops on the
        // assertion.
        ready = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        // The pointer is set to null after the delete so it does not point at freed memory.
        delete dir;
        dir = nullptr;
    }

    // Works like `QueryFixture::SetUp` on this distribution, without the time zone, the package
    // cache or the manifests check.
    void SetUp() override {
        ASSERT_TRUE(ready);
        app.patterns.compile();
        app.setColors(false);
        app.arch = "amd64";
        app.configRoot = dir->path();
        app.command = app.givenCommand = cmd::List;
        // Whatever opening the databases prints is captured and dropped.
        test::CaptureStdout quiet;
        ASSERT_TRUE(app.openDatabases(true, false));
    }
    void TearDown() override { app.shutdown(); }

    static std::string output(const std::function<void()>& body) {
        test::CaptureStdout capture;
        body();
        return capture.text();
    }

    static test::TempDir* dir;
    static bool ready;
    Tolvan app;
};

test::TempDir* AwkwardNames::dir = nullptr;
bool AwkwardNames::ready = false;

TEST_F(AwkwardNames, NamesWithQuotesWildcardsBlanksAndUmlautsResolveExactly) {
    app.command = app.givenCommand = cmd::Info;
    // Each name holds a quote, `%` and `_`, a blank or non-ASCII letters. Every one must resolve
    // as an exact match with no output.
    for (const char* name : {"o'brien", "100%_pure", "two words", "größe"}) {
        app.currentArgument = name;
        int answer = 99;
        EXPECT_EQ(output([&] { answer = app.resolvePackage(name, "exact", "", ""); }), "") << name;
        EXPECT_EQ(answer, 0) << name;
    }
    // The info command lower-cases the name (UTF-8) first.
    bool off = false;
    // The mixed-case arguments find the lower-case rows größe and o'brien.
    std::string text = output([&] { EXPECT_TRUE(app.showInfo("Größe", "summary", off)); });
    EXPECT_NE(text.find("identifier = größe\n"), std::string::npos) << text;
    text = output([&] { EXPECT_TRUE(app.showInfo("O'Brien", "meta", off)); });
    EXPECT_NE(text.find("identifier = o'brien\n"), std::string::npos) << text;
}

TEST_F(AwkwardNames, WildcardsInNamesAreLiteralUnlessAPatternIsAsked) {
    app.verbosity = 0;
    // `%` and `_` are taken literally and only `*` is a wildcard, so "100%_*" matches 100%_pure
    // but not 1000xpure.
    EXPECT_EQ(output([&] { app.searchPackages("100%_*", "all"); }), "100%_pure_1.0\n");
    app.listedPackages.clear();
    EXPECT_EQ(output([&] { app.searchPackages("100%_", "all"); }), "");  // a pattern ending in "_"
    app.listedPackages.clear();
    // "100*" covers both names, which are printed in the order shown.
    EXPECT_EQ(output([&] { app.searchPackages("100*", "identifier"); }), "100%_pure_1.0\n1000xpure_1.0\n");
    app.listedPackages.clear();
    EXPECT_EQ(output([&] { app.searchPackages("o'b", "all"); }), "o'brien_1.0\n");
    app.listedPackages.clear();
    EXPECT_EQ(output([&] { app.searchPackages("two words", "identifier"); }), "two words_1.0\n");
    app.listedPackages.clear();
    // A substring made of non-ASCII letters matches inside the UTF-8 name.
    EXPECT_EQ(output([&] { app.searchPackages("öß", "all"); }), "größe_2.0\n");
}

// `left` pads by bytes. "größe" is 7 bytes in UTF-8, so it gets 9 blanks, and the expected line
// relies on the same padding.
TEST_F(AwkwardNames, ListingTitlesAreShortenedByCharacters) {
    // 66 - 25 - 8 = 33 columns: 29 characters and " ...".
    EXPECT_EQ(output([&] { app.searchPackages("größe", "all"); }),
              left("größe", 16) + " " + left("inactive", 10) + " " + left("optional", 8) +
                  " Ein Paket mit Umlauten im Nam ...\n");
}

// widget exists only as a build. An install resolves it silently to the "-src" version and sets
// `force::Build`.
TEST_F(AwkwardNames, AnInstallOfABuildOnlyPackageRetriesFromSource) {
    app.command = app.givenCommand = cmd::Install;
    app.currentArgument = "widget";
    int answer = 99;
    EXPECT_EQ(output([&] { answer = app.resolvePackage("widget", "exact", "", ""); }), "");
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(app.forceBits & force::Build);
    EXPECT_EQ(app.currentPackage.get("version"), "1.0-src");
}

}  // namespace
}  // namespace corvel
