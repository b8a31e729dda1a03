// News, advisories and update notices: fetching a feed document with its
// signature, judging the answer, and the item menu.
#include "app/queries/feeds.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/commands.h"
#include "app/repo/fetch.h"
#include "app/repo/sources.h"
#include "app/tolvan.h"
#include "core/i-environ.h"
#include "core/i-infile.h"
#include "core/i-sequence.h"
#include "core/i-shell.h"
#include "core/i-xml.h"

namespace corvel {

const char* const feedAcceptHeader = "Accept: application/rss+xml, application/xml;q=0.4, text/xml;q=0.4";

namespace {

constexpr const char* continuePrompt = "\nSelect an item#, type <Q> to quit, or <ENTER> to continue: ";
constexpr const char* selectPrompt = "\nSelect an item# or type <Q> to quit: ";
// Items listed between two continue questions, at the least.
constexpr int minimumPageItems = 10;
// Digits of the longest item number accepted.
constexpr size_t maxNumberDigits = 9;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isDigits(const String& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

String joinPath(const String& folder, const String& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The response headers of the last curl transfer are no longer needed.
void discardHeaderDump(Tolvan& app) {
    if (!app.headerDumpFile.empty()) ::unlink(app.headerDumpFile.c_str());
    app.headerDumpFile.clear();
}

// Writes a file under the service identity: the news cache belongs to that
// user, so root never writes through a link planted there.
bool writeAsService(const String& path, const String& text) {
    const int depth = privilegeDepth();
    const bool dropped = dropPrivileges(serviceUid, serviceGid);
    const bool written = dropped && OutputFile::writeFile(path, text, 0644);
    if (privilegeDepth() > depth) restorePrivileges();
    return written;
}

// Asks one menu question. Once no answer can be read any more (end of input)
// `ended` is set and no further question is asked.
void askMenu(Tolvan& app, const char* prompt, String& answer, bool& ended) {
    app.ask(prompt, answer);
    if (answer.empty() && inputEnded(STDIN_FILENO)) ended = true;
}

// The screen is cleared only on a terminal.
void clearTerminal(Tolvan& app) {
    if (!::isatty(STDOUT_FILENO)) return;
    if (runCommand("clear") != 0) app.printError("The terminal clear command failed !\n");
}

// The saved page of an advisory without a body, fetched from its link when
// it is not there yet; empty when there is none.
String advisoryPage(Tolvan& app, const String& file, const StringMap& item, String& page) {
    page = advisoryPagePath(file, item.get("advisory"));
    if (page.empty()) return emptyString;
    if (!isPresentFile(page)) {
        const String link = item.get("content-location").replaced("&amp;", "&");
        if (!isFetchableLink(link) || !app.fetchFile(link, page, "curl")) return emptyString;
    }
    return InputFile::readFile(page);
}

// Shows one item in the pager or on the terminal; false when it has nothing
// to show or the pager failed.
bool showFeedItem(Tolvan& app, const String& kind, const String& file, const StringMap& item) {
    String page;
    String text = feedItemText(kind, item);
    if (text.empty() && kind == "advisory") text = plainFeedText(advisoryPage(app, file, item, page));
    if (text.empty()) return false;
    text = app.renderMarkup(text);

    if (!app.pagerEnabled) {
        std::printf("%s%s\n\n", text.c_str(), app.colors.reset.c_str());
        std::fflush(stdout);
        return true;
    }
    if (!page.empty()) return runCommandAsService(app.pagerHtml + " " + shellQuote(page)) == 0;
    const String rendering = file + ".txt";
    if (!writeAsService(rendering, text)) return false;
    return runCommandAsService(app.pagerText + " " + shellQuote(rendering)) == 0;
}

// One listing of the menu with its questions; answers the answer given.
String listMenu(Tolvan& app, const Sequence& items, bool& ended) {
    const int page = std::max(app.pagerMaxLines, minimumPageItems);
    const Colors& c = app.colors;
    String answer;
    for (int i = 0; i < items.size(); ++i) {
        const SequenceItem* item = items.item(i);
        std::printf("[%s%02d%s] %s%s%s %s\n", c.success.c_str(), i + 1, c.reset.c_str(), c.info.c_str(),
                    plainFeedText(item->get("identifier")).c_str(), c.reset.c_str(),
                    plainFeedText(item->get("title")).c_str());
        const bool more = i + 1 < items.size();
        if (!more || ended || (i + 1) % page != 0) continue;
        askMenu(app, continuePrompt, answer, ended);
        if (!answer.empty()) break;
    }
    std::printf("\n");
    std::fflush(stdout);
    if (answer.empty() && !ended) askMenu(app, selectPrompt, answer, ended);
    return answer;
}

}  // namespace

// ------------------------------------------------------------ pure parts

String feedKind(const String& word) {
    const String kind = word.lower();
    if (kind == "advisories") return "advisory";
    for (const char* known : {"news", "advisory", "updates", "upgrades", "apps", "upgrade"})
        if (kind == known) return kind;
    return emptyString;
}

String feedName(const String& kind, const String& year) {
    if (!year.empty() && (kind == "news" || kind == "advisory")) return kind + "-" + year;
    return kind;
}

String feedRemoteUrl(const String& kind, const String& base, const String& name, const String& arch,
                     const String& release) {
    if (kind == "news" || kind == "advisory") return base + "/" + name + ".xml";
    if (kind == "apps") return base + "/" + arch + "/apps.xml";
    if (kind == "upgrades") return base + "/upgrades.xml";
    if (kind == "upgrade") return base + "/" + arch + "/upgrades.xml";
    if (kind == "updates") return base + "/" + arch + "/" + release + "/updates.xml";
    return emptyString;
}

String advisoryPagePath(const String& feedFile, const String& advisory) {
    if (advisory.empty() || advisory.find('/') >= 0 || advisory.find('\0') >= 0) return emptyString;
    String stem = feedFile;
    if (stem.endsWith(".xml")) stem.chop(4);
    return stem + "-" + advisory.replaced(":", "_") + ".html";
}

bool isFetchableLink(const String& link) {
    const String lower = link.lower();
    for (const char* scheme : {"http://", "https://", "ftp://"})
        if (lower.startsWith(scheme) && lower.length() > static_cast<int>(std::char_traits<char>::length(scheme)))
            return true;
    return false;
}

long menuNumber(const String& answer) {
    size_t first = 0;
    size_t last = answer.size();
    while (first < last && isBlank(answer[first])) ++first;
    while (last > first && isBlank(answer[last - 1])) --last;
    const String digits(answer.substr(first, last - first));
    if (!isDigits(digits) || digits.size() > maxNumberDigits) return -1;
    return static_cast<long>(digits.toLong());
}

String plainFeedText(const String& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C1 controls written in UTF-8: 0xC2 0x80 .. 0xC2 0x9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) continue;
        out += static_cast<char>(c);
    }
    return String(std::move(out));
}

String feedItemText(const String& kind, const StringMap& item) {
    String body = item.get("content-body");
    if (body.empty()) body = item.get("description");
    body = plainFeedText(body);
    if (body.empty()) return emptyString;
    String text = "<cyan>News</cyan>:  " + plainFeedText(item.get("identifier")) + "\n" +
                  "<cyan>Title</cyan>: " + plainFeedText(item.get("title")) + "\n";
    if (kind == "updates") text += "<cyan>Date</cyan>:  " + plainFeedText(item.get("created")) + "\n";
    return text + "\n" + body;
}

bool inputEnded(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;
    if (::isatty(fd)) return false;
    if (S_ISREG(st.st_mode)) {
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        return position >= 0 && position >= st.st_size;
    }
    if (S_ISSOCK(st.st_mode)) {
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    if (S_ISFIFO(st.st_mode)) {
        pollfd probe{fd, POLLIN, 0};
        if (::poll(&probe, 1, 0) <= 0) return false;
        // A pipe whose writers are gone reports a hang-up; data left in it
        // still counts as readable.
        return (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (probe.revents & POLLIN) == 0;
    }
    return S_ISCHR(st.st_mode);
}

// ------------------------------------------------------------ Tolvan methods

bool Tolvan::runQuery(const String& kind, const String& year) {
    const String feed = feedKind(kind);
    if (feed.empty()) {
        printError("Invalid query option '%s' !", kind);
        return false;
    }
    if (!year.empty() && !isDigits(year)) {
        printError("Invalid year argument '%s' !", year);
        return false;
    }
    String file;
    bool fetched = false;
    if (!checkFeed(feed, year, file, fetched)) return false;
    if (excludeBits & exclude::Show) return true;
    return showFeed(feed, file);
}

bool Tolvan::checkFeed(const String& kind, const String& year, String& file, bool& fetched) {
    if (verbosity > 0) printTrace("Checking for available %s ...", kind);
    extraHeader = feedAcceptHeader;
    fetched = fetchFeed(kind, year, file);
    if (fetched && !headerDumpFile.empty()) {
        if (fileHasLine(headerDumpFile, "300 Multiple Choices")) {
            // The body is the server's list of choices, not the feed.
            ::unlink(file.c_str());
            fetched = false;
        } else if (fileHasLine(headerDumpFile, "304 Not Modified")) {
            // The copy from an earlier run is current: it stays for the next
            // request and for "Retrieving old".
            fetched = false;
        }
    }
    discardHeaderDump(*this);
    extraHeader.clear();

    if (fetched) {
        FileStat status;
        if (status.stat(file)) {
            const String type = status.mimeType();
            if (type.contains("xml") || type.contains("rss")) return true;
        }
    }
    if (verbosity > 0) printWarning("No updated %s are currently available !", kind);
    if (kind == "advisory" && (forceBits & force::Cmd)) {
        printInfo("Retrieving old %s ...", kind);
        return true;
    }
    return false;
}

bool Tolvan::fetchFeed(const String& kind, const String& year, String& file) {
    const String name = feedName(kind, year);
    file = newsCache.empty() ? String() : joinPath(newsCache, name + ".xml");
    if (file.empty()) return false;
    for (const String& entry : distfiles) {
        const String url = feedRemoteUrl(kind, locationLine(entry), name, arch, releaseVersion);
        if (url.empty()) return false;
        if (!fetchFile(url, file, "sync")) {
            discardHeaderDump(*this);
            continue;
        }
        if (formatTag != "v2" || fetchVerifiedSignature(url, file)) return true;
        // A document whose signature does not hold is not kept: a later run
        // would otherwise show it, or ask only for newer copies than it.
        ::unlink(file.c_str());
        ::unlink((file + ".asc").c_str());
        return false;
    }
    return false;
}

bool Tolvan::showFeed(const String& kind, const String& file) {
    Sequence items;
    XmlReader reader(file);
    reader.setRecords(&items);
    const bool read = reader.read();
    reader.close();
    std::printf("\n");
    std::fflush(stdout);
    if (!read || items.empty()) return true;

    // Without answers (assume-yes mode, or input used up) the menu is listed
    // once and the command ends.
    bool ended = assumeYes;
    for (;;) {
        const String answer = listMenu(*this, items, ended);
        if (answer == "q" || answer == "Q") return true;
        const long number = menuNumber(answer);
        if (number >= 1 && number <= items.size()) showFeedItem(*this, kind, file, *items.item(number - 1));
        if (ended) return true;
        clearTerminal(*this);
    }
}

}  // namespace corvel
