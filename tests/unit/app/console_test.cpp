/*
 * Tests the console side of Tolvan: colour escapes, message substitution of %s and %s1, verbosity,
 * ask and confirm prompts, the progress line, markup rendering, operation verbs, the current year
 * and flushAll. Every ConsoleTest starts from a Tolvan with colours on. stdoutOf captures
 * descriptor 1 while a call runs. runPrompt also feeds standard input and reports what the prompt
 * left unread, so tests check both what a call writes and how much input it consumes. Most tests
 * run a table of cases in a loop and tag each failure with the case that produced it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/tolvan.h"
#include "app/stdio-redirect.h"

namespace corvel {
namespace {

using test::InputFeed;
using test::OutputCapture;

// Expected escapes written out by hand. Red and Cyan are the bright forms held by colors.error and
// colors.info, not by colors.red and colors.cyan. Green is the plain form held by colors.green.
const std::string Bold = "\033[1;37m";
const std::string Red = "\033[1;31m";
const std::string Cyan = "\033[1;36m";
const std::string Green = "\033[0;32m";
const std::string Reset = "\033[0m";

// Standard output written while `body` runs.
std::string stdoutOf(const std::function<void()>& body) {
    // If descriptor 1 cannot be captured, the marker text is returned so the comparison fails
    // visibly instead of running the body uncaptured.
    OutputCapture capture(1);
    if (!capture.ok()) return "<capture failed>";
    body();
    return capture.text();
}

class ConsoleTest : public ::testing::Test {
protected:
    // Each test starts with escapes on. Tests that need them off call setColors(false) themselves.
    void SetUp() override { app.setColors(true); }

    Tolvan app;
};

// ---- Colours ----

TEST_F(ConsoleTest, ColoursOnHoldTheEscapesAndOffEmptiesAllThirteen) {
    // Case holds a pointer to a Colors member, so one loop reads all thirteen fields by the same
    // code.
    struct Case {
        String Colors::*member;
        const char* escape;
    };
    const std::vector<Case> cases = {
        {&Colors::error, "\033[1;31m"},  {&Colors::success, "\033[1;32m"}, {&Colors::warning, "\033[1;33m"},
        {&Colors::blue, "\033[1;34m"},   {&Colors::notice, "\033[1;35m"},  {&Colors::info, "\033[1;36m"},
        {&Colors::bold, "\033[1;37m"},   {&Colors::red, "\033[0;31m"},     {&Colors::green, "\033[0;32m"},
        {&Colors::cyan, "\033[0;36m"},   {&Colors::yellow, "\033[0;33m"},  {&Colors::trace, "\033[1;29m"},
        {&Colors::reset, "\033[0m"},
    };
    // The count guard makes a dropped or added row fail the test.
    ASSERT_EQ(cases.size(), 13u);
    // The failure note streams escape + 1, skipping the leading ESC byte so the code prints
    // readably.
    for (const Case& c : cases) EXPECT_EQ(app.colors.*c.member, c.escape) << c.escape + 1;

    app.setColors(false);
    for (const Case& c : cases) EXPECT_EQ(app.colors.*c.member, "") << c.escape + 1;

    // Switching back on must restore every escape, so turning colours off does not lose them.
    app.setColors(true);
    for (const Case& c : cases) EXPECT_EQ(app.colors.*c.member, c.escape) << c.escape + 1;
}

// ---- Messages ----

TEST_F(ConsoleTest, MessageSubstitutesArgumentsAndWritesOneColouredLine) {
    // arg fills "%s", extra fills "%s1", and text is the expected line without colour.
    struct Case {
        const char* format;
        const char* arg;
        const char* extra;
        const char* text;
    };
    // A format with no placeholder gets a non-empty argument appended as " 'arg' !", as the
    // "Invalid argument" row shows. An empty argument leaves any "%s" as it is, as the "Left alone
    // %s" row shows.
    const std::vector<Case> cases = {
        {"No such package list '%s' !", "x.lst", "", "No such package list 'x.lst' !"},
        {"Invalid argument", "x", "", "Invalid argument 'x' !"},
        {"Failed to copy '%s' -- %s1 !", "/var/tmp/a b", "No space left on device",
         "Failed to copy '/var/tmp/a b' -- No space left on device !"},
        {"%s1 comes first, then %s", "arg", "extra", "extra comes first, then arg"},
        {"Twice %s and %s", "v", "", "Twice v and v"},
        {"Only %s1 here", "", "E", "Only E here"},
        {"Nothing to fill", "", "", "Nothing to fill"},
        {"Left alone %s", "", "", "Left alone %s"},
        // Without an extra, the "%s" inside "%s1" takes the argument.
        {"Value %s1", "v", "", "Value v1"},
        // An argument holding "%s" is inserted once, never substituted again.
        {"Keep %s", "%s%s", "", "Keep %s%s"},
        // A "%" in the text is printed as it is.
        {"100%d done %s", "now", "", "100%d done now"},
    };
    for (const Case& c : cases) {
        const std::string out = stdoutOf([&] { app.message(app.colors.warning, c.format, c.arg, c.extra); });
        // Each message is the warning escape 1;33, the substituted text, Reset and one newline.
        EXPECT_EQ(out, "\033[1;33m" + std::string(c.text) + Reset + "\n") << c.format;
    }
}

// Each shorthand must print the same substituted line as message does, wrapped only in its own
// colour.
TEST_F(ConsoleTest, ShorthandsUseTheirColour) {
    using Printer = void (Tolvan::*)(const String&, const String&);
    struct Case {
        Printer print;
        const char* escape;
    };
    const std::vector<Case> cases = {
        {&Tolvan::printError, "\033[1;31m"},  {&Tolvan::printSuccess, "\033[1;32m"},
        {&Tolvan::printWarning, "\033[1;33m"}, {&Tolvan::printInfo, "\033[1;36m"},
        {&Tolvan::printNotice, "\033[1;35m"},  {&Tolvan::printTrace, "\033[1;29m"},
    };
    for (const Case& c : cases) {
        const std::string out = stdoutOf([&] { (app.*c.print)("Retrieving %s ...", "x"); });
        EXPECT_EQ(out, std::string(c.escape) + "Retrieving x ..." + Reset + "\n") << c.escape + 1;
    }
}

TEST_F(ConsoleTest, ColoursOffLeaveNoEscape) {
    app.setColors(false);
    const std::string out = stdoutOf([&] {
        app.printError("Invalid argument", "x");
        app.printSuccess("Done");
    });
    // With colours off the quoted-argument rule still applies, and each line is bare text and a
    // newline.
    EXPECT_EQ(out, "Invalid argument 'x' !\nDone\n");
}

TEST_F(ConsoleTest, NegativeVerbositySilencesMessagesOnly) {
    app.setColors(false);
    struct Case {
        int verbosity;
        const char* expected;
    };
    // Verbosity below zero silences both printInfo and message. Zero and above prints each once.
    const std::vector<Case> cases = {{-1, ""}, {-5, ""}, {0, "shown\n"}, {1, "shown\n"}, {3, "shown\n"}};
    for (const Case& c : cases) {
        app.verbosity = c.verbosity;
        const std::string out = stdoutOf([&] {
            app.printInfo("shown");
            app.message(app.colors.error, "shown");
        });
        // Two calls ran, so the expected text is the one-call output twice, or empty when
        // silenced.
        EXPECT_EQ(out, std::string(c.expected) + c.expected) << c.verbosity;
    }
}

// printPlain fills every "%s" with the same argument and adds no escape. Unlike message, it drops
// the argument when the format has no placeholder.
TEST_F(ConsoleTest, PrintPlainReplacesEveryPlaceholderWithoutColour) {
    struct Case {
        const char* format;
        const char* arg;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Use the command '%s' !", "tolvan -u", "Use the command 'tolvan -u' !\n"},
        {"%s and %s", "a", "a and a\n"},
        {"gone: [%s]", "", "gone: []\n"},
        {"no placeholder", "ignored", "no placeholder\n"},
    };
    for (const Case& c : cases) {
        const std::string out = stdoutOf([&] { app.printPlain(c.format, c.arg); });
        EXPECT_EQ(out, c.expected) << c.format;
    }
}

// ---- Prompts ----

struct PromptRun {
    // written is what the prompt printed and unread is the part of the fed input it did not
    // consume.
    bool result = false;
    std::string answer;
    std::string written;
    std::string unread;
};

// Runs `prompt` (ask or confirm) with `input` waiting on standard input.
PromptRun runPrompt(const std::string& input, const std::function<bool(String&)>& prompt) {
    PromptRun run;
    // InputFeed puts the given bytes on standard input for the duration of the run.
    InputFeed feed(input);
    if (!feed.ok()) {
        run.written = "<input feed failed>";
        return run;
    }
    // The answer starts as "stale" so a case can tell whether the prompt assigned it at all.
    String answer = "stale";
    run.written = stdoutOf([&] { run.result = prompt(answer); });
    run.answer = answer;
    run.unread = feed.rest();
    return run;
}

// The prompt text picks the rule. A "(y/n) [y]" prompt accepts an empty line or end of input,
// giving defaultAnswer, and exactly "y" or "Y". A prompt with "[n]" accepts only "y" or "Y". A
// prompt with a bracketed word made of letters, digits, '.', '-' or '_' uses that word on an empty
// answer. Any other prompt needs typed text.
TEST_F(ConsoleTest, AskFollowsThePromptKind) {
    const char* yesPrompt = "Proceed (y/n) [y] ? ";
    const char* noPrompt = "Proceed (n/y) [n] ? ";
    const char* otherNoPrompt = "Delete the folder (y/n) [n] ? ";
    const char* textPrompt = "Select your login manager [cvldm]: ";
    const char* zonePrompt = "Please enter a timezone [America/New_York]: ";
    struct Case {
        const char* prompt;
        const char* input;  // "" is end of input at once
        const char* defaultAnswer;
        bool result;
        const char* answer;
    };
    // Default yes: " y" and "yes" fail because only the exact letter counts, and an empty answer
    // keeps defaultAnswer. On a no-prompt an empty answer clears it.
    const std::vector<Case> cases = {
        // Default yes.
        {yesPrompt, "\n", "", true, ""},
        {yesPrompt, "\n", "keep", true, "keep"},
        {yesPrompt, "", "keep", true, "keep"},
        {yesPrompt, "y\n", "keep", true, "y"},
        {yesPrompt, "Y\n", "", true, "Y"},
        {yesPrompt, "yes\n", "", false, "yes"},
        {yesPrompt, "n\n", "", false, "n"},
        {yesPrompt, " y\n", "", false, " y"},
        // Default no, both spellings.
        {noPrompt, "\n", "keep", false, ""},
        {noPrompt, "", "keep", false, ""},
        {noPrompt, "y\n", "", true, "y"},
        {noPrompt, "Y\n", "", true, "Y"},
        {noPrompt, "yes\n", "", false, "yes"},
        {otherNoPrompt, "\n", "", false, ""},
        {otherNoPrompt, "Y\n", "", true, "Y"},
        // An answer cut by end of input still counts.
        {noPrompt, "y", "", true, "y"},
        // "[n]" as the very first characters does not make a no-prompt.
        {"[n]ext step (y/n) [y] ? ", "\n", "", true, ""},
        // Free text with a bracketed default.
        {textPrompt, "slim\n", "", true, "slim"},
        {textPrompt, "\n", "", true, "cvldm"},
        {textPrompt, "", "", true, "cvldm"},
        {"Pick [a.b-c_1] or [other]: ", "\n", "", true, "a.b-c_1"},
        // A bracket that is not a default word gives no default.
        {zonePrompt, "\n", "", false, ""},
        {zonePrompt, "", "", false, ""},
        {zonePrompt, "Europe/Oslo\n", "", true, "Europe/Oslo"},
        {"Your name: ", "\n", "dflt", false, ""},
        {"Your name: ", "Ann Lee\n", "", true, "Ann Lee"},
    };
    for (const Case& c : cases) {
        const PromptRun run =
            runPrompt(c.input, [&](String& answer) { return app.ask(c.prompt, answer, c.defaultAnswer); });
        const std::string label = std::string(c.prompt) + " <- '" + c.input + "'";
        EXPECT_EQ(run.result, c.result) << label;
        EXPECT_EQ(run.answer, c.answer) << label;
        // The prompt is written with Reset after it and no newline, and the typed answer is not
        // echoed.
        EXPECT_EQ(run.written, std::string(c.prompt) + Reset) << label;
    }
}

// The second line must stay on standard input for whatever reads next.
TEST_F(ConsoleTest, AskReadsExactlyOneLine) {
    const PromptRun run =
        runPrompt("y\nsecond line\n", [&](String& answer) { return app.ask("Proceed (n/y) [n] ? ", answer); });
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.answer, "y");
    EXPECT_EQ(run.unread, "second line\n");
}

// With colours off no Reset follows the prompt.
TEST_F(ConsoleTest, AskWithColoursOffWritesThePromptAlone) {
    app.setColors(false);
    const PromptRun run = runPrompt("\n", [&](String& answer) { return app.ask("Proceed (y/n) [y] ? ", answer); });
    EXPECT_EQ(run.written, "Proceed (y/n) [y] ? ");
}

// When autoYes or assumeYes is set, confirm returns true at once without writing or reading. It
// replaces the answer only when defaultAnswer is non-empty, otherwise "stale" survives.
TEST_F(ConsoleTest, ConfirmAnswersAtOnceWhenYesIsAssumed) {
    struct Case {
        bool autoYes;
        bool assumeYes;
        const char* defaultAnswer;
        const char* answer;  // the answer starts as "stale"
    };
    const std::vector<Case> cases = {
        {true, false, "", "stale"},
        {false, true, "", "stale"},
        {true, true, "cvldm", "cvldm"},
        {false, true, "keep", "keep"},
    };
    for (const Case& c : cases) {
        app.autoYes = c.autoYes;
        app.assumeYes = c.assumeYes;
        // The same result holds for yes, no and free-text prompts, so the prompt kind is not
        // consulted here.
        for (const char* prompt : {"Proceed (n/y) [n] ? ", "Proceed (y/n) [y] ? ", "Select [cvldm]: "}) {
            const PromptRun run =
                runPrompt("n\n", [&](String& answer) { return app.confirm(prompt, answer, c.defaultAnswer); });
            const std::string label = std::string(prompt) + " auto=" + std::to_string(c.autoYes) +
                                      " assume=" + std::to_string(c.assumeYes);
            EXPECT_TRUE(run.result) << label;
            EXPECT_EQ(run.answer, c.answer) << label;
            EXPECT_EQ(run.written, "") << label;
            // The "n" line must remain unread, showing nothing was taken from input.
            EXPECT_EQ(run.unread, "n\n") << label;
        }
    }
}

// Without assumed yes, confirm behaves like ask on confirmNo. Only "y" passes, and an empty line
// or end of input gives false.
TEST_F(ConsoleTest, ConfirmAsksWhenYesIsNotAssumed) {
    struct Case {
        const char* input;
        bool result;
    };
    const std::vector<Case> cases = {{"n\n", false}, {"y\n", true}, {"\n", false}, {"", false}};
    for (const Case& c : cases) {
        const PromptRun run =
            runPrompt(c.input, [&](String& answer) { return app.confirm(app.confirmNo, answer); });
        EXPECT_EQ(run.result, c.result) << c.input;
        EXPECT_EQ(run.written, app.confirmNo + Reset) << c.input;
        // The single fed line is consumed in every case.
        EXPECT_EQ(run.unread, "") << c.input;
    }
}

// The one-argument confirm follows the same rules. Under assumeYes it leaves the "n" line unread
// and still returns true.
TEST_F(ConsoleTest, OneArgumentConfirm) {
    struct Case {
        bool assumeYes;
        const char* prompt;
        const char* input;
        bool result;
        const char* unread;
    };
    const std::vector<Case> cases = {
        {false, "Proceed (y/n) [y] ? ", "\n", true, ""},
        {false, "Proceed (y/n) [y] ? ", "n\n", false, ""},
        {false, "Proceed (n/y) [n] ? ", "", false, ""},
        {true, "Proceed (n/y) [n] ? ", "n\n", true, "n\n"},
    };
    for (const Case& c : cases) {
        app.assumeYes = c.assumeYes;
        const PromptRun run = runPrompt(c.input, [&](String&) { return app.confirm(c.prompt); });
        EXPECT_EQ(run.result, c.result) << c.prompt << c.input;
        EXPECT_EQ(run.unread, c.unread) << c.prompt << c.input;
    }
}

// ---- Progress line ----

TEST_F(ConsoleTest, ProgressBarDrawsOneOverwritableLine) {
    struct Case {
        const char* label;
        const char* text;
        int width;
        double done;
        double total;
        std::string expected;
    };
    // Each line is the label, a bracketed bar of exactly width cells, the text padded or cut to 25
    // characters, and a carriage return instead of a newline so the next call overwrites it.
    // Filled cells are done * 100 / total * width / 100. For example, 5 of 10 at width 20 gives 50
    // * 20 / 100 = 10 hashes.
    const std::string blanks22(22, ' ');
    // Done above total fills the bar, while a zero total or a negative done leaves it empty. The
    // text is always padded to 25 characters.
    const std::vector<Case> cases = {
        {"Updating journal", "abc", 20, 5, 10,
         "Updating journal [##########          ] abc" + blanks22 + "\r"},
        {"Checking package status", "glibc", 27, 0, 10,
         "Checking package status [" + std::string(27, ' ') + "] glibc" + std::string(20, ' ') + "\r"},
        {"L", "x", 10, 10, 10, "L [##########] x" + std::string(24, ' ') + "\r"},
        // 1 * 100 / 3 * 34 / 100 = 11.33: truncated to 11.
        {"L", "", 34, 1, 3, "L [" + std::string(11, '#') + std::string(23, ' ') + "] " + std::string(25, ' ') + "\r"},
        // The text is cut to 25 characters.
        {"L", "abcdefghijklmnopqrstuvwxyz0123", 4, 1, 4, "L [#   ] abcdefghijklmnopqrstuvwxy\r"},
        // Characters, not bytes: three two-byte letters take three columns.
        {"L", "\xc3\x85\xc3\x84\xc3\x96", 2, 1, 2, "L [# ] \xc3\x85\xc3\x84\xc3\x96" + blanks22 + "\r"},
        // A label with a percent sign is printed as it is.
        {"50% done", "t", 2, 2, 2, "50% done [##] t" + std::string(24, ' ') + "\r"},
        // Degenerate counts stay inside the field.
        {"L", "t", 4, 1, 0, "L [    ] t" + std::string(24, ' ') + "\r"},
        {"L", "t", 4, 9, 3, "L [####] t" + std::string(24, ' ') + "\r"},
        {"L", "t", 4, -2, 3, "L [    ] t" + std::string(24, ' ') + "\r"},
    };
    for (const Case& c : cases) {
        const std::string out = stdoutOf([&] { app.progressBar(c.label, c.text, c.width, c.done, c.total); });
        EXPECT_EQ(out, c.expected) << c.label << " " << c.done << "/" << c.total;
    }
}

// ---- Markup ----

TEST_F(ConsoleTest, RenderMarkupTurnsTagsIntoEscapes) {
    // Surrounding whitespace is trimmed and "&lt;" and "&gt;" are decoded before tags are
    // converted. Known tags become escapes, "<i>" gives the plain green, and unknown tags such as
    // "<u>" stay as text.
    struct Case {
        const char* text;
        std::string coloured;
        const char* plain;
    };
    const std::vector<Case> cases = {
        {"  <b>Note</b>: a &lt; b \n", Bold + "Note" + Reset + ": a < b", "Note: a < b"},
        {"<red>x</red> <cyan>y</cyan> <i>z</i>", Red + "x" + Reset + " " + Cyan + "y" + Reset + " " + Green + "z" + Reset,
         "x y z"},
        // Escaped tags become tags first, and then escapes.
        {"&lt;b&gt;bold&lt;/b&gt; &gt; 1", Bold + "bold" + Reset + " > 1", "bold > 1"},
        {"<u>kept</u>", "<u>kept</u>", "<u>kept</u>"},
        {"\t\n ", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(app.renderMarkup(c.text), c.coloured) << c.text;
    app.setColors(false);
    // With colours off the same tags are removed rather than converted, and the decoded text
    // remains.
    for (const Case& c : cases) EXPECT_EQ(app.renderMarkup(c.text), c.plain) << c.text;
}

// ---- Operation verbs ----

TEST_F(ConsoleTest, OperationVerbFollowsTheCurrentCommand) {
    // Only Update and Websync change with the summary flag, giving "retrieved, if updated" in both
    // tenses. Build's past form is "installed". Commands outside the table, including 0, give
    // "unknown".
    struct Case {
        uint32_t command;
        const char* present;
        const char* past;
        const char* summary;  // present and past with the summary flag
    };
    const std::vector<Case> cases = {
        {cmd::Purge, "purge", "purged", "purged"},
        {cmd::Remove, "remove", "removed", "removed"},
        {cmd::List, "list", "listed", "listed"},
        {cmd::Info, "query", "queried", "queried"},
        {cmd::Install, "install", "installed", "installed"},
        {cmd::Update, "update", "updated", "retrieved, if updated"},
        {cmd::Websync, "update", "updated", "retrieved, if updated"},
        {cmd::Upgrade, "upgrade", "upgraded", "upgraded"},
        {cmd::Build, "build", "installed", "installed"},
        {cmd::Fetch, "download", "downloaded", "downloaded"},
        {cmd::Extra1, "download", "downloaded", "downloaded"},
        {cmd::Extra2, "download", "downloaded", "downloaded"},
        {cmd::Search, "unknown", "unknown", "unknown"},
        {cmd::Clean, "unknown", "unknown", "unknown"},
        {0, "unknown", "unknown", "unknown"},
    };
    for (const Case& c : cases) {
        app.command = c.command;
        EXPECT_EQ(app.operationVerb(true), c.present) << std::hex << c.command;
        EXPECT_EQ(app.operationVerb(false), c.past) << std::hex << c.command;
        EXPECT_EQ(app.operationVerb(false, true), c.summary) << std::hex << c.command;
        // The present-tense summary form equals the summary only for the two update commands, and
        // the plain present form otherwise.
        const bool summarised = std::string(c.summary) == "retrieved, if updated";
        EXPECT_EQ(app.operationVerb(true, true), summarised ? c.summary : c.present) << std::hex << c.command;
    }
}

// ---- Current year ----

class CurrentYearTest : public ConsoleTest {
protected:
    // TZ is saved before each test and restored or unset afterwards, with tzset, so later tests
    // see the zone they started with.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        if (tz) savedTz = tz;
    }
    void TearDown() override {
        if (savedTz)
            setenv("TZ", savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    std::optional<std::string> savedTz;
};

// The year at `offsetHours` east of UTC, computed without the TZ variable.
std::string yearAtOffset(long offsetHours) {
    // Shifting the epoch by the offset and reading it with gmtime_r gives the year at that offset
    // without depending on TZ.
    const std::time_t shifted = std::time(nullptr) + offsetHours * 3600;
    std::tm utc {};
    gmtime_r(&shifted, &utc);
    return std::to_string(utc.tm_year + 1900);
}

// currentYear must take the zone from app.timeZone and leave TZ set to it.
TEST_F(CurrentYearTest, FollowsTheConfiguredZoneAndKeepsTz) {
    struct Case {
        const char* zone;
        long offsetHours;
    };
    // POSIX zone strings count hours west of UTC: "XYZ-14" is 14 hours east.
    const std::vector<Case> cases = {{"UTC", 0}, {"XYZ-14", 14}, {"ABC+11", -11}};
    for (const Case& c : cases) {
        app.timeZone = c.zone;
        // TZ is reset to UTC for each case, so the check after the call shows currentYear set it
        // to the case's zone.
        setenv("TZ", "UTC", 1);
        const std::string before = yearAtOffset(c.offsetHours);
        // Years taken before and after the call bracket it, so a year boundary passing mid-call
        // still matches one of them.
        const std::string year = app.currentYear();
        const std::string after = yearAtOffset(c.offsetHours);
        EXPECT_TRUE(year == before || year == after) << c.zone << ": " << year << " vs " << before;
        ASSERT_NE(std::getenv("TZ"), nullptr);
        EXPECT_STREQ(std::getenv("TZ"), c.zone);
    }
}

// ---- Flushing ----

TEST(FlushAll, PushesBufferedOutputOut) {
    // Both writes lack a newline and sit in their stream buffers, so they reach the captured
    // descriptor only if flushAll flushes both C stdio and std::cout.
    std::string seen;
    {
        OutputCapture capture(1);
        ASSERT_TRUE(capture.ok());
        std::fputs("c-stream ", stdout);
        std::cout << "c++-stream";
        flushAll();
        seen = capture.text(false);
    }
    EXPECT_EQ(seen, "c-stream c++-stream");
}

}  // namespace
}  // namespace corvel
