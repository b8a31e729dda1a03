// Console output of the application object: coloured messages, plain lines,
// prompts, the progress line, markup, operation verbs and the current year.
#include "app/console.h"
#include "app/dispatch.h"

#include <glib.h>
#include <regex.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "app/commands.h"
#include "app/tolvan.h"

namespace corvel {

namespace {

// After each replacement the search resumes past the inserted text, so a `to` that contains `from`
// is not expanded again. An empty `from` returns at once, because it would match everywhere.
void replaceEvery(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// One line from file descriptor 0, read byte by byte so that nothing after
// the line is taken away from later readers (external tools included). The
// newline is dropped; end of input ends the line.
std::string readInputLine() {
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        // A read cut short by a signal is retried, so the line is not ended early.
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 (end of input) or an error also ends the line. At end of file the result
        // is an empty string.
        if (got <= 0 || c == '\n') break;
        line += c;
    }
    return line;
}

bool isYes(const std::string& answer) { return answer == "y" || answer == "Y"; }

// The first bracketed default of a text prompt, without its brackets.
bool bracketedDefault(const std::string& prompt, std::string& value) {
    regex_t re;
    // Matches a bracketed word of letters, digits, "_", "." or "-" within one line,
    // case-insensitively. A compile failure answers "no default".
    if (regcomp(&re, "\\[[a-z0-9_.-]+\\]", REG_EXTENDED | REG_ICASE | REG_NEWLINE) != 0) return false;
    regmatch_t match[1];
    const bool found = regexec(&re, prompt.c_str(), 1, match, 0) == 0;
    regfree(&re);
    if (!found) return false;
    // The match offsets are moved inward by one on each side to drop the brackets. For example,
    // "Name [main] ? " gives "main".
    const auto start = static_cast<std::string::size_type>(match[0].rm_so) + 1;
    const auto end = static_cast<std::string::size_type>(match[0].rm_eo) - 1;
    value = prompt.substr(start, end - start);
    return true;
}

std::string trimmedWhitespace(const std::string& text) {
    const char* blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// `text` cut to `width` characters (bytes when it is not UTF-8) and padded
// with blanks to `width` columns.
std::string fitted(const std::string& text, int width) {
    std::string cut = text;
    long chars = static_cast<long>(cut.size());
    // Only valid UTF-8 is measured in characters. For example, "héllo" cut to width 3 gives "hél",
    // and padded to width 8 it gives "héllo" followed by three blanks.
    if (g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr)) {
        chars = g_utf8_strlen(cut.data(), static_cast<gssize>(cut.size()));
        if (chars > width) {
            const char* end = g_utf8_offset_to_pointer(cut.data(), width);
            cut.resize(static_cast<std::string::size_type>(end - cut.data()));
            chars = width;
        }
    } else if (chars > width) {
        cut.resize(static_cast<std::string::size_type>(width));
        chars = width;
    }
    cut.append(static_cast<std::string::size_type>(width - chars), ' ');
    return cut;
}

// Number of "#" of a progress bar: done * 100 / total * width / 100,
// truncated, kept inside 0 ... width.
int barLength(int width, double done, double total) {
    if (width <= 0 || !(total > 0)) return 0;
    // For example, width 20 with 3 of 8 done: 3*100/8 = 37.5, then 37.5*20/100 = 7.5, which
    // truncates to 7 "#". NaN, infinities and negatives give 0, and overshoot gives the full
    // width.
    const double filled = done * 100.0 / total * width / 100.0;
    if (!std::isfinite(filled) || filled <= 0) return 0;
    if (filled >= width) return width;
    return static_cast<int>(filled);
}

}  // namespace

void flushAll() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
}

// Turning colours off resets every escape to an empty string, so callers can splice colour fields
// into output unconditionally.
void Tolvan::setColors(bool on) {
    if (!on) {
        colors = Colors{};
        return;
    }
    colors.error = "\033[1;31m";
    colors.success = "\033[1;32m";
    colors.warning = "\033[1;33m";
    colors.blue = "\033[1;34m";
    colors.notice = "\033[1;35m";
    colors.info = "\033[1;36m";
    colors.bold = "\033[1;37m";
    colors.red = "\033[0;31m";
    colors.green = "\033[0;32m";
    colors.cyan = "\033[0;36m";
    colors.yellow = "\033[0;33m";
    colors.trace = "\033[1;29m";
    colors.reset = "\033[0m";
}

// "%s1" is replaced by `extra` first, so that the later "%s" pass does not consume it. When the
// format has no "%s", `arg` is appended as " 'arg' !". The text is built even when verbosity is
// negative, and is then dropped before printing.
void Tolvan::message(const String& colour, const String& format, const String& arg, const String& extra) {
    std::string text = format;
    if (!extra.empty()) replaceEvery(text, "%s1", extra);
    if (!arg.empty()) {
        if (text.find("%s") != std::string::npos)
            replaceEvery(text, "%s", arg);
        else
            text += " '" + arg + "' !";
    }
    if (verbosity < 0) return;
    // The reset escape follows every message, so its colour never leaks into later output.
    std::printf("%s%s%s\n", colour.c_str(), text.c_str(), colors.reset.c_str());
    std::fflush(stdout);
}

void Tolvan::printError(const String& format, const String& arg) { message(colors.error, format, arg); }

void Tolvan::printSuccess(const String& format, const String& arg) { message(colors.success, format, arg); }

void Tolvan::printWarning(const String& format, const String& arg) { message(colors.warning, format, arg); }

void Tolvan::printInfo(const String& format, const String& arg) { message(colors.info, format, arg); }

void Tolvan::printNotice(const String& format, const String& arg) { message(colors.notice, format, arg); }

void Tolvan::printTrace(const String& format, const String& arg) { message(colors.trace, format, arg); }

// Ignores verbosity and colour. An empty `arg` simply removes each "%s".
void Tolvan::printPlain(const String& format, const String& arg) {
    std::string text = format;
    replaceEvery(text, "%s", arg);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Echoes the prompt and then a reset, so a colour escape embedded in the prompt ends before the
// user types.
bool Tolvan::ask(const String& prompt, String& answer, const String& defaultAnswer) {
    answer.clear();
    std::fputs(prompt.c_str(), stdout);
    std::fputs(colors.reset.c_str(), stdout);
    std::fflush(stdout);
    {
        InterruptibleWait waiting;  // a signal here ends the run through the exit routine
        answer = readInputLine();
    }

    // A "[n]" prompt (looked for from the second character) is true only for "y" or "Y". An empty
    // answer means no.
    if (prompt.std::string::find("[n]", 1) != std::string::npos) return isYes(answer);
    // For a "[y]" prompt an empty answer counts as yes and takes `defaultAnswer`. Any typed answer
    // other than "y" or "Y" means no.
    if (prompt.std::string::find("[y]") != std::string::npos) {
        if (!answer.empty()) return isYes(answer);
        answer = defaultAnswer;
        return true;
    }
    // A text prompt accepts any typed answer. An empty one falls back to the prompt's first
    // bracketed word, and without such a word the result is false.
    if (!answer.empty()) return true;
    std::string value;
    if (!bracketedDefault(prompt, value)) return false;
    answer = value;
    return true;
}

// When -y was given, the prompt is never shown and the result is true. `answer` is overwritten
// only when a default exists, so it otherwise keeps what the caller put there.
bool Tolvan::confirm(const String& prompt, String& answer, const String& defaultAnswer) {
    if (!autoYes && !assumeYes) return ask(prompt, answer, defaultAnswer);
    if (!defaultAnswer.empty()) answer = defaultAnswer;
    return true;
}

bool Tolvan::confirm(const String& prompt) {
    String answer;
    return confirm(prompt, answer);
}

// The line ends with a carriage return, so the next call overwrites it in place. Callers print a
// newline once they are done.
void Tolvan::progressBar(const String& label, const String& text, int width, double done, double total) {
    if (width < 0) width = 0;
    const std::string bar(static_cast<std::string::size_type>(barLength(width, done, total)), '#');
    // "%-*s" pads the bar to `width` columns, and the text is fitted to 25 columns, so the line
    // keeps a fixed length between calls.
    std::printf("%s [%-*s] %s\r", label.c_str(), width, bar.c_str(), fitted(text, 25).c_str());
    std::fflush(stdout);
}

// Entities are decoded before tags are replaced, so "&lt;b&gt;" in the input also turns into bold.
// All four closing tags map to the same reset.
String Tolvan::renderMarkup(const String& text) const {
    std::string out = trimmedWhitespace(text);
    replaceEvery(out, "&lt;", "<");
    replaceEvery(out, "&gt;", ">");
    replaceEvery(out, "<b>", colors.bold);
    replaceEvery(out, "<red>", colors.error);
    replaceEvery(out, "<cyan>", colors.info);
    replaceEvery(out, "<i>", colors.green);
    replaceEvery(out, "</b>", colors.reset);
    replaceEvery(out, "</red>", colors.reset);
    replaceEvery(out, "</cyan>", colors.reset);
    replaceEvery(out, "</i>", colors.reset);
    return String(std::move(out));
}

// `summary` matters only for Update and Websync. The past form of Build is "installed". Commands
// not listed give "unknown".
String Tolvan::operationVerb(bool present, bool summary) const {
    switch (command) {
    case cmd::Purge: return present ? "purge" : "purged";
    case cmd::Remove: return present ? "remove" : "removed";
    case cmd::List: return present ? "list" : "listed";
    case cmd::Info: return present ? "query" : "queried";
    case cmd::Install: return present ? "install" : "installed";
    case cmd::Update:
    case cmd::Websync:
        if (summary) return "retrieved, if updated";
        return present ? "update" : "updated";
    case cmd::Upgrade: return present ? "upgrade" : "upgraded";
    case cmd::Build: return present ? "build" : "installed";
    case cmd::Fetch:
    case cmd::Extra1:
    case cmd::Extra2: return present ? "download" : "downloaded";
    default: return "unknown";
    }
}

// Sets TZ for the whole process from `timeZone` before reading local time. An empty string is
// returned when the conversion fails. parseQueryYear uses the result as the default year.
String Tolvan::currentYear() {
    ::setenv("TZ", timeZone.c_str(), 1);
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (!::localtime_r(&now, &local)) return String();
    return String(std::to_string(local.tm_year + 1900));
}

}  // namespace corvel
