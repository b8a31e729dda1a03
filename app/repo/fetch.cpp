// File transfers through the external download tools.
#include "app/repo/fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/tolvan.h"
#include "core/i-environ.h"
#include "core/i-infile.h"
#include "core/i-regexpr.h"
#include "core/i-shell.h"

namespace corvel {

// Sent as the User-Agent when ownHttpAgent is set: as a curl header, or through -U for wget and
// aria2c.
const char* const tolvanHttpAgent = "tolvan/2.3.0 Gnu/Linux";

namespace {

enum class Tool { Rsync, Tftp, Curl, Aria2c, Wget };

const Regexpr& networkPrefix() {
    static const Regexpr re("^(http|https|tftp|ftp|rsync)[:][/]*");
    return re;
}

// localUrlPath replaces the matched scheme and slashes with a single "/".
const Regexpr& localPrefix() {
    static const Regexpr re("^(file|cdrom|dvd|usb|zip|media|drive|disk)[:][/]*");
    return re;
}

// A host needs a dot: "a.b:873/x" matches "a.b:873", while "localhost/x" does not match.
const Regexpr& hostWithPort() {
    static const Regexpr re("^[a-zA-Z0-9]+[.][a-zA-Z0-9.]+([:][0-9]+)?");
    return re;
}

// Length of the match of `re` at the start of `text`, or 0.
int prefixLength(const Regexpr& re, const String& text) {
    // Only a match starting at offset 0 counts; a match found later in the text gives 0.
    if (re.indexIn(text, 0, 1) != 0) return 0;
    return re.matchLength(0);
}

// Uses lstat, so a link is never regular; `record` is filled only on success.
bool regularNonEmpty(const String& path, struct stat* record = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    if (record) *record = st;
    return true;
}

bool pathExists(const String& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The exit code of a wait status: the code of a normal exit, 128 + signal for
// a killed command, -1 when the command did not run.
int exitCode(int waitStatus) {
    // E.g. a command killed by signal 15 gives 143.
    if (waitStatus < 0) return -1;
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

Tool chooseTool(const Tolvan& app, const String& url, const String& mode) {
    if (mode.startsWith("rsync") || url.startsWith("rsync://")) return Tool::Rsync;
    if (mode.startsWith("tftp") || url.startsWith("tftp://")) return Tool::Tftp;
    if (mode == "sync" || mode == "curl" || mode == "upload") return Tool::Curl;
    if (app.useAria2c) return Tool::Aria2c;
    return Tool::Wget;
}

// Folder and base name of a destination path.
String folderOf(const String& path) {
    // "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
    const int slash = path.rfind('/');
    if (slash < 0) return ".";
    if (slash == 0) return "/";
    return path.mid(0, slash);
}

String baseOf(const String& path) {
    const int slash = path.rfind('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// "nocert" only changes https URLs; for http nothing is added.
bool noCertFor(const String& option, const String& url) { return option == "nocert" && url.startsWith("https://"); }

// The user-agent option of wget and aria2c.
String agentOption(const Tolvan& app, const String& mode) {
    // The own agent takes precedence; a random agent is never used in "wget-sync" mode.
    if (app.ownHttpAgent) return " -U " + shellQuote(tolvanHttpAgent);
    if (!app.randomHttpAgent || mode == "wget-sync" || app.httpAgents.empty()) return emptyString;
    // random() modulo the count picks one agent; an empty entry means no -U at all.
    const String& agent = app.httpAgents[static_cast<size_t>(::random()) % app.httpAgents.size()];
    if (agent.empty()) return emptyString;
    return " -U " + shellQuote(agent);
}

// A new empty file for the response headers, writable by the service
// identity that runs the download; empty text on failure.
String makeHeaderFile() {
    String folder = tmpDir.empty() ? String("/tmp") : tmpDir;
    std::string pattern = folder + "/tmp.XXXXXX";
    // mkstemp rewrites the trailing "XXXXXX" in place, so it needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return emptyString;
    // When running as root, the file is given to serviceUid/serviceGid so the download run by
    // runCommandAsService can write to it; if that fails, the file is removed.
    if (::geteuid() == 0 && ::fchown(fd, serviceUid, serviceGid) != 0) {
        ::close(fd);
        ::unlink(name.data());
        return emptyString;
    }
    ::close(fd);
    return String(name.data());
}

// The path part of a tftp URL: the URL without its scheme and host.
String tftpRemotePath(const String& url) {
    String rest = url;
    const int skip = prefixLength(networkPrefix(), rest);
    if (skip <= 0) return rest;
    rest = rest.mid(skip);
    const int slash = rest.find('/');
    return slash < 0 ? rest : rest.mid(slash);
}

}  // namespace

bool isNetworkUrl(const String& url) { return prefixLength(networkPrefix(), url) > 0; }

String localUrlPath(const String& url) {
    const int skip = prefixLength(localPrefix(), url);
    if (skip <= 0) return url;
    return "/" + url.mid(skip);
}

// Only "#", "$" and "+" are encoded: "a+b#1" gives "a%2Bb%231".
String escapeUrl(const String& url) {
    String out;
    out.reserve(url.size());
    for (char c : url) {
        if (c == '#')
            out += "%23";
        else if (c == '$')
            out += "%24";
        else if (c == '+')
            out += "%2B";
        else
            out += c;
    }
    return out;
}

String tftpHost(const String& url, const String& mode) {
    String host;
    if (mode.startsWith("tftp://")) {
        host = mode.mid(7);
    } else {
        host = url.startsWith("tftp://") ? url.mid(7) : url;
        const int slash = host.find('/');
        if (slash >= 0) host.truncate(slash);
    }
    host.replace(':', ' ');
    return host;
}

String rsyncSource(const String& url) {
    String rest = url.mid(prefixLength(networkPrefix(), url));
    const int hostLength = prefixLength(hostWithPort(), rest);
    if (hostLength <= 0) return rest;
    return "rsync://" + rest.mid(0, hostLength) + rest.mid(hostLength);
}

bool fileHasLine(const String& path, const String& pattern) {
    const Regexpr re(pattern);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An unreadable file counts as not holding the line.
    if (fd < 0) return false;
    // Chunks overlap by this much so that a match across a chunk boundary is
    // still seen (the patterns used are short and unanchored).
    constexpr size_t overlap = 4096;
    constexpr size_t chunk = 1024 * 1024;
    std::string buffer;
    std::vector<char> block(chunk);
    bool found = false;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal is retried; a read error or end of file ends the search.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        buffer.append(block.data(), static_cast<size_t>(got));
        if (re.indexIn(buffer.data(), static_cast<int>(buffer.size()), 0, 1) >= 0) {
            found = true;
            break;
        }
        // Only the last `overlap` bytes are kept, so the buffer stays near one chunk plus the
        // overlap.
        if (buffer.size() > overlap) buffer.erase(0, buffer.size() - overlap);
    }
    ::close(fd);
    return found;
}

// ------------------------------------------------------------ Tolvan methods

namespace {

bool runTransfer(Tolvan& app, const String& url, const String& destination, const String& mode,
                 const String& option) {
    // A local source is copied, not downloaded.
    if (!isNetworkUrl(url)) {
        const String path = localUrlPath(url);
        // A local path that does not exist falls through to the download tools.
        if (pathExists(path)) return app.copyFile(path, destination);
    }
    // rsync and tftp name files literally; only the URL tools get escapes.
    const Tool tool = chooseTool(app, url, mode);
    const String source = tool == Tool::Rsync || tool == Tool::Tftp ? url : escapeUrl(url);

    struct stat before {};
    // An empty old destination is removed, so it is not taken as the previous file by the sync
    // check or by curl's -z.
    bool hadFile = ::lstat(destination.c_str(), &before) == 0 && S_ISREG(before.st_mode);
    if (hadFile && before.st_size == 0) {
        ::unlink(destination.c_str());
        hadFile = false;
    }

    const String command = app.fetchCommand(source, destination, mode, option);
    if (command.empty()) {
        // The status is set even when no command could be built, so callers can read it after a
        // false return.
        app.lastCommandStatus = -1;
        return false;
    }
    app.lastCommandStatus = exitCode(runCommandAsService(command));
    if (app.verbosity > 2) {
        std::printf("fetch-file return code=%d\n", app.lastCommandStatus);
        std::fflush(stdout);
    }
    struct stat after {};
    // Success needs exit code 0 and a regular, non-empty destination.
    if (app.lastCommandStatus != 0 || !regularNonEmpty(destination, &after)) return false;
    // The freshness check applies only to "sync" mode with a previous file.
    if (mode != "sync" || !hadFile) return true;
    // An older file than the one replaced is only accepted when it was
    // written no earlier than the old one changed.
    if (after.st_mtime < before.st_mtime) return after.st_ctime >= before.st_ctime;
    return true;
}

}  // namespace

bool Tolvan::fetchFile(const String& url, const String& destination, const String& mode) {
    return runTransfer(*this, url, destination, mode, fetchOption);
}

bool Tolvan::fetchFileNoCert(const String& url, const String& destination, const String& mode, bool noCert) {
    // noCert forces "nocert"; otherwise the configured fetchOption is used.
    return runTransfer(*this, url, destination, mode, noCert ? String("nocert") : fetchOption);
}

String Tolvan::fetchCommand(const String& url, const String& destination, const String& mode,
                            const String& option) {
    // A value that a tool would read as an option never reaches it.
    if (url.empty() || destination.empty() || url[0] == '-' || destination[0] == '-') return emptyString;

    String line;
    switch (chooseTool(*this, url, mode)) {
    case Tool::Rsync: {
        if (rsyncTool.empty()) return emptyString;
        line = shellQuote(rsyncTool) + " -lptgoD ";
        // Verbosity 2 adds one -v and 3 or more adds two.
        if (verbosity > 1) line += "-v ";
        if (verbosity > 2) line += "-v ";
        line += shellQuote(rsyncSource(url)) + " " + shellQuote(destination);
        break;
    }
    case Tool::Tftp: {
        // An unset tftp tool is looked up through requireTool first.
        if (tftpTool.empty() && !requireTool("tftp", tftpTool)) return emptyString;
        const String host = tftpHost(url, mode);
        String hostArgs;
        // "host port" becomes two words.
        size_t from = 0;
        // Splits on blanks: "h 69" gives the words "h" and "69"; a host with no words yields no
        // command.
        while (from <= host.size()) {
            size_t blank = host.std::string::find(' ', from);
            if (blank == std::string::npos) blank = host.size();
            if (blank > from) hostArgs += " " + shellQuote(host.mid(static_cast<int>(from), static_cast<int>(blank - from)));
            from = blank + 1;
        }
        if (hostArgs.empty()) return emptyString;
        line = shellQuote(tftpTool) + " -v -m binary" + hostArgs + " -c get " + shellQuote(tftpRemotePath(url)) + " " +
               shellQuote(destination);
        break;
    }
    case Tool::Curl: {
        if (curlTool.empty()) return emptyString;
        line = shellQuote(curlTool);
        if (verbosity > 2)
            line += " -v --fail --connect-timeout 15 -L --max-redirs 8";
        else if (verbosity == 2)
            line += " --fail --connect-timeout 15 -L --max-redirs 8";
        else
            line += " -s --fail --connect-timeout 15 -L --max-redirs 8";
        if (ownHttpAgent) line += " --header " + shellQuote(String("User-Agent: ") + tolvanHttpAgent);
        const bool upload = mode == "upload";
        // In upload mode `destination` is the local file being sent; the Replicate command also
        // sends the length and date headers.
        if (upload) {
            if (command == cmd::Replicate) {
                line += " --header " + shellQuote("Content-Length: " + uploadLength);
                line += " --header " + shellQuote("X-Replication-Date: " + replicationDate);
            }
            line += " --upload-file " + shellQuote(destination);
        } else if (!extraHeader.empty()) {
            // The header file's path is kept in headerDumpFile so it can be read after the run.
            const String dump = makeHeaderFile();
            if (dump.empty()) return emptyString;
            headerDumpFile = dump;
            line += " --dump-header " + shellQuote(dump) + " -H " + shellQuote(extraHeader);
        }
        if (noCertFor(option, url)) line += " -k";
        if (upload) {
            line += " " + shellQuote(url);
            break;
        }
        // With -z and an existing file, curl asks for the remote file only if it is newer than the
        // local copy.
        if (pathExists(destination)) line += " -z " + shellQuote(destination);
        line += " -o " + shellQuote(destination) + " " + shellQuote(url);
        break;
    }
    case Tool::Aria2c: {
        if (aria2cTool.empty()) return emptyString;
        line = shellQuote(aria2cTool) + " --max-tries=2 --retry-wait=5 --connect-timeout=15";
        if (noCertFor(option, url)) line += " --check-certificate=false";
        line += agentOption(*this, mode);
        line += verbosity < 3 ? " --quiet" : " --quiet=false";
        line += " --allow-overwrite --dir " + shellQuote(folderOf(destination)) + " --out " +
                shellQuote(baseOf(destination)) + " " + shellQuote(url);
        break;
    }
    case Tool::Wget: {
        if (wgetTool.empty()) return emptyString;
        line = shellQuote(wgetTool) + " --tries 2 --waitretry 5 --connect-timeout 15";
        if (noCertFor(option, url)) line += " --no-check-certificate";
        line += agentOption(*this, mode);
        line += verbosity < 3 ? " --quiet" : " --verbose";
        line += " -O " + shellQuote(destination) + " " + shellQuote(url);
        break;
    }
    }
    if (verbosity > 2) printNotice(line);
    return line;
}

int Tolvan::fetchIntoCache(const String& name, const String& url, const String& destination, const String& mode) {
    (void)name;
    // A usable cached file is reused unless the command is Fetch or force::Retr is set; either way
    // the path is recorded in retrievedFiles, and failure returns -1.
    const bool reuse = regularNonEmpty(destination) && command != cmd::Fetch && (forceBits & force::Retr) == 0;
    if (!reuse) {
        ::unlink(destination.c_str());
        if (!fetchFile(url, destination, mode)) return -1;
    }
    retrievedFiles.push_back(destination);
    return 0;
}

bool Tolvan::fetchSignatureFile(const String& name, const String& url, const String& destination,
                                const String& mode) {
    (void)name;
    const int saved = verbosity;
    // Verbosity is zero only for the ".asc" fetch and is restored afterwards, whether or not the
    // fetch succeeded.
    verbosity = 0;
    const bool ok = fetchFile(url + ".asc", destination + ".asc", mode);
    verbosity = saved;
    ::sync();
    return ok;
}

bool Tolvan::uploadFile(const String& url, const String& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        printError("No such file -- %s !", file);
        return false;
    }
    // The decimal size feeds the Content-Length header that fetchCommand adds under Replicate.
    uploadLength = String(static_cast<long>(st.st_size), 10);
    // "nocert" adds -k for https upload URLs.
    const String line = fetchCommand(url, file, "upload", "nocert");
    lastCommandStatus = line.empty() ? -1 : exitCode(runCommandAsService(line));
    if (lastCommandStatus != 0) {
        printError("Could not upload %s !", url);
        return false;
    }
    return true;
}

bool Tolvan::copyFile(const String& source, const String& destination) {
    // errno is cleared so that a leftover value is not reported as the cause.
    errno = 0;
    if (InputFile::copy(source, destination)) return true;
    // The copy refuses links, other file types and empty files without a
    // system error of its own.
    const int error = errno != 0 ? errno : EINVAL;
    message(colors.error, "Failed to copy '%s' -- %s1 !", source, std::strerror(error));
    return false;
}

}  // namespace corvel
