/*
 * Reads text files as joined logical lines or whole, copies and appends files, writes them, and
 * reports the lstat status of a path. InputFile keeps one stdio stream and, from the first
 * readLine on, an IO_Buffer that each readLine empties and refills through readPhysicalLine,
 * joining physical lines while the buffer reports a continuation. readFile and copy stand alone:
 * readFile fills a local buffer under size caps, and copy checks both ends with FileStat before
 * moving bytes with transfer. OutputFile wraps a stdio stream that writeAll opens on demand, and
 * FileStat holds one lstat record that every path question replaces.
 */
#include "core/i-infile.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "core/i-debug.h"

namespace corvel {

namespace {

// The text after the last "/" (the whole text when there is none).
std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Erases one slash of each doubled pair until none is left: "a///b" becomes "a//b", then "a/b".
void collapseSlashes(std::string& path) {
    size_t at;
    while ((at = path.find("//")) != std::string::npos) path.erase(at, 1);
}

using StatRecord = struct stat;

// A suffix longer than the text answers false, so "x" never ends with ".html".
bool endsWith(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

// ---------------------------------------------------------------- InputFile

InputFile::InputFile(const String& path) : _path(path) {}

// The line buffer is owned here and exists only after a readLine; deleting a null pointer does
// nothing.
InputFile::~InputFile() {
    close();
    delete _buffer;
}

// An open stream is kept, so a second call neither reopens nor rewinds it.
bool InputFile::open() {
    if (_stream) return true;
    _stream = std::fopen(_path.c_str(), "r");
    return _stream != nullptr;
}

bool InputFile::open(const String& path) {
    _path = path;
    // The close must come first, because open() returns early while a stream exists.
    close();
    return open();
}

void InputFile::close() {
    if (!_stream) return;
    std::fclose(_stream);
    _stream = nullptr;
}

// Measured on the path, not the stream: lstat gives a symbolic link's own size, and -1 once the
// path is gone.
long long InputFile::size() const {
    struct stat st{};
    if (::lstat(_path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

int InputFile::read(char* buffer, int n) {
    // A missing stream, a null buffer or a non-positive count answers 0 without reading.
    if (!_stream || !buffer || n <= 0) return 0;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(n), _stream));
}

// Bytes are appended after what the buffer already holds, so continued lines accumulate. An empty
// line answers 0; -1 means end of file with nothing kept, or a line too long.
int InputFile::readPhysicalLine(bool& tooLong) {
    tooLong = false;
    int kept = 0;
    for (;;) {
        int c = getc_unlocked(_stream);
        if (c == EOF) return kept == 0 ? -1 : kept;
        if (c == '\n') return kept;
        // The cap applies to the buffer's end, the joined text so far, not to this physical line.
        // A full block doubles: 32 784 bytes ask for 65 568 and get 65 584, never asking for more
        // than maxLineBytes.
        if (_buffer->end() >= maxLineBytes ||
            (_buffer->freeSpace() <= 0 && !_buffer->grow(std::min(_buffer->size() * 2, maxLineBytes)))) {
            tooLong = true;
            return -1;
        }
        *_buffer->writePtr() = static_cast<char>(c);
        _buffer->incrLength(1);
        ++kept;
    }
}

bool InputFile::readLine(String& text, bool& continued) {
    continued = false;
    text.clear();
    // One for the first physical line, plus one for each continuation joined below.
    _lineCount = 1;
    if (!_stream) return false;
    if (!_buffer) {
        // With nothrow, a failed allocation is a plain false answer.
        _buffer = new (std::nothrow) IO_Buffer(lineCapacity);
        if (!_buffer) return false;
    }
    // Each call starts on an empty buffer, so the previous line's text is gone.
    _buffer->reset();
    for (;;) {
        bool tooLong = false;
        if (readPhysicalLine(tooLong) < 0) {
            // At end of file the answer is false and text stays empty, including when a continued
            // line finds no next physical line.
            if (!tooLong) return false;
            // Leave the stream at the start of the next physical line.
            int c;
            while ((c = getc_unlocked(_stream)) != EOF && c != '\n') {
            }
            // ENOBUFS tells the too-long case apart from end of file, where this code sets no
            // errno.
            errno = ENOBUFS;
            return false;
        }
        // A trailing backslash is cut and the next physical line lands on the same buffer: "a \"
        // then "b" joins into "a b".
        if (!_buffer->trimContinuation()) break;
        continued = true;
        ++_lineCount;
    }
    text = _buffer->text();
    return true;
}

String InputFile::readFile(const String& path) {
    FILE* stream = std::fopen(path.c_str(), "r");
    if (!stream) return String();
    // /proc files report size 0, so the size checks are skipped and reading runs to end of file.
    bool proc = path.startsWith("/proc/");
    if (!proc) {
        struct stat st{};
        // An empty ordinary file answers an empty text without setting errno here.
        if (::fstat(fileno(stream), &st) != 0 || st.st_size == 0) {
            std::fclose(stream);
            return String();
        }
        if (st.st_size > maxFileBytes) {
            std::fclose(stream);
            errno = ENOBUFS;
            return String();
        }
    }
    // The block is 65 552 bytes with 65 550 free, so an ordinary file of maxFileBytes fits without
    // growing.
    IO_Buffer buffer(maxFileBytes);
    int limit = proc ? maxProcBytes : maxFileBytes;
    for (;;) {
        if (buffer.freeSpace() <= 0) {
            // Full: only a /proc file may make the buffer grow.
            int next = std::fgetc(stream);
            if (next == EOF) break;
            std::ungetc(next, stream);
            // A /proc buffer doubles, asking for at most limit bytes; once its size reaches
            // allocationFor(limit), more data fails with ENOBUFS.
            if (!proc || buffer.size() >= IO_Buffer::allocationFor(limit) ||
                !buffer.grow(std::min(buffer.size() * 2, limit))) {
                std::fclose(stream);
                errno = ENOBUFS;
                return String();
            }
            continue;
        }
        size_t got = std::fread(buffer.writePtr(), 1, static_cast<size_t>(buffer.freeSpace()), stream);
        if (got > 0) buffer.incrLength(static_cast<int>(got));
        // A zero count, end of file or a stream error ends the loop; otherwise fread is repeated
        // for the space left.
        if (got == 0 || std::feof(stream) || std::ferror(stream)) break;
    }
    bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    // An ordinary file may have grown after fstat, so reading more than maxFileBytes is refused as
    // well.
    if (failed || (!proc && buffer.end() > maxFileBytes)) {
        if (!failed) errno = ENOBUFS;
        return String();
    }
    return buffer.text();
}

// With a null offset, sendfile reads from inFd's own position and advances it, and writes at
// outFd's position, so the lseek in copy decides where appended bytes land. EINTR and EAGAIN retry
// the same step.
bool InputFile::transfer(int inFd, int outFd, long long count) {
    long long moved = 0;
    while (moved < count) {
        size_t step = static_cast<size_t>(std::min<long long>(copyStep, count - moved));
        ssize_t sent = ::sendfile(outFd, inFd, nullptr, step);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        // The source ended before the expected size: it shrank meanwhile.
        if (sent == 0) return false;
        moved += sent;
    }
    return true;
}

bool InputFile::copy(const String& src, const String& dest, bool append) {
    FileStat source;
    // lstat is used, so a symbolic link, a directory or an empty file is refused as a source.
    if (!source.stat(src) || !source.isFile() || source.size() <= 0) return false;

    std::string target = dest;
    FileStat destination;
    // A directory destination takes the source's last name: "/a/b.txt" into "/tmp/" gives
    // "/tmp//b.txt", collapsed to "/tmp/b.txt".
    if (destination.stat(dest) && destination.isDir()) {
        target = std::string(dest) + "/" + lastComponent(src);
        collapseSlashes(target);
    }
    // The spellings are compared first; the device and inode test below catches other names for
    // the same file.
    if (src == dest || std::string(src) == target) return false;
    // The same file under another spelling would be truncated before it is read.
    struct stat existing{};
    if (::stat(target.c_str(), &existing) == 0 && existing.st_dev == source.record().st_dev &&
        existing.st_ino == source.record().st_ino)
        return false;

    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC);
    // A newly created target gets the source's permission bits; open ignores the mode for a file
    // that already exists.
    int out = ::open(target.c_str(), flags, source.mode() & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // sendfile refuses an O_APPEND target: position at the end instead.
    bool ok = !append || ::lseek(out, 0, SEEK_END) >= 0;
    // Exactly the lstat size is moved, so a source that shrank meanwhile fails the copy.
    ok = ok && transfer(in, out, source.size());
    if (ok) ok = ::fsync(out) == 0 && ::fdatasync(out) == 0;
    // errno is saved before the closes so they cannot replace the error of a failed step, while a
    // close error on the target still fails a copy that had succeeded.
    int saved = errno;
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}

// --------------------------------------------------------------- OutputFile

OutputFile::OutputFile(const String& path) : _path(path) {}

OutputFile::~OutputFile() { close(); }

bool OutputFile::open() {
    // With an empty path nothing can be opened; the answer only says whether a stream is open
    // already.
    if (_path.empty()) return _stream != nullptr;
    close();
    // An earlier stream is flushed and closed before the path is opened again.
    _stream = std::fopen(_path.c_str(), "w+");
    return _stream != nullptr;
}

OutputFile& OutputFile::write(const String& text) {
    if (_stream && !text.empty()) std::fwrite(text.data(), 1, text.size(), _stream);
    return *this;
}

bool OutputFile::writeAll(const String& text) {
    // errno is cleared so the debug lines show only errors raised by this call.
    errno = 0;
    if (!_stream && (_path.empty() || !open())) return false;
    if (debugLevel > 1)
        std::fprintf(stderr, "OutputFile::writeAll LEN=%zu '%s' SZ=%zu\n", text.size(), std::strerror(errno),
                     text.size());
    size_t written = text.empty() ? 0 : std::fwrite(text.data(), 1, text.size(), _stream);
    if (debugLevel > 1)
        std::fprintf(stderr, "OutputFile::writeAll LEN=%zu '%s' SZ=%zu\n", written, std::strerror(errno),
                     text.size());
    // Only the fwrite count is checked; buffered bytes can still fail at flush or close.
    return written == text.size();
}

bool OutputFile::flush() {
    if (!_stream) return true;
    // ferror also reports a write error that an earlier fwrite recorded, even when this fflush
    // succeeds.
    return std::fflush(_stream) == 0 && !std::ferror(_stream);
}

bool OutputFile::close() {
    if (!_stream) return true;
    bool ok = flush();
    // The pointer is cleared even when fclose fails, since the stream cannot be used after fclose.
    if (std::fclose(_stream) != 0) ok = false;
    _stream = nullptr;
    return ok;
}

bool OutputFile::append(const String& path) {
    InputFile in(path);
    if (!in.open()) return false;
    // The lstat size sets how many bytes are copied; a size of 0 or -1 counts as success with
    // nothing written.
    long long total = in.size();
    if (total <= 0) return true;
    if (!_stream && (_path.empty() || !open())) return false;
    char block[4096];
    long long copied = 0;
    while (copied < total) {
        int want = static_cast<int>(std::min<long long>(sizeof block, total - copied));
        int got = in.read(block, want);
        // A file shorter than its size fails midway, and the bytes already written stay in the
        // output.
        if (got <= 0) return false;
        if (std::fwrite(block, 1, static_cast<size_t>(got), _stream) != static_cast<size_t>(got)) return false;
        copied += got;
    }
    return true;
}

bool OutputFile::writeFile(const String& path, const String& text, mode_t mode) {
    OutputFile out(path);
    if (!out.open()) return false;
    bool ok = out.writeAll(text);
    if (!out.close()) ok = false;
    // chmod runs only after a write and close that both succeeded; fopen created the file with the
    // process default mode.
    if (!ok) return false;
    return ::chmod(path.c_str(), mode) == 0;
}

// ----------------------------------------------------------------- FileStat

FileStat::FileStat() : _record(new StatRecord()) {}

// "file:/etc/x" has ":/" at index 4, so "file:" is erased and "/etc/x" is checked; a path that
// starts with ":/" keeps its colon.
FileStat::FileStat(const String& path) : _record(new StatRecord()) {
    std::string location = path;
    size_t colon = location.find(":/");
    if (colon != std::string::npos && colon > 0) location.erase(0, colon + 1);
    stat(String(location));
}

FileStat::~FileStat() { delete _record; }

// Each object owns a separate record, so copies never share the pointer that the destructor
// deletes.
FileStat::FileStat(const FileStat& other) : _path(other._path), _record(new StatRecord(*other._record)) {}

FileStat& FileStat::operator=(const FileStat& other) {
    if (this != &other) {
        _path = other._path;
        *_record = *other._record;
    }
    return *this;
}

void FileStat::clear() {
    _path.clear();
    std::memset(_record, 0, sizeof *_record);
}

bool FileStat::stat(const String& path) {
    clear();
    if (path.empty()) return false;
    _path = path;
    if (::lstat(path.c_str(), _record) == 0) return true;
    // On failure the record is zeroed again: exists() sees st_ino 0 and every type question is
    // false, while path() still holds the path.
    std::memset(_record, 0, sizeof *_record);
    return false;
}

bool FileStat::exists(const String& path) { return stat(path) && exists(); }
bool FileStat::isFile(const String& path) { return stat(path) && isFile(); }
bool FileStat::isExecutable(const String& path) { return stat(path) && isExecutable(); }
bool FileStat::isDir(const String& path) { return stat(path) && isDir(); }
bool FileStat::isLink(const String& path) { return stat(path) && isLink(); }

String FileStat::readLinkText(int& count, int& error) const {
    char area[1024];
    errno = 0;
    // readlink writes no terminator, so only the returned length is used.
    ssize_t got = ::readlink(_path.c_str(), area, sizeof area);
    error = errno;
    count = static_cast<int>(got);
    if (got <= 0) return String();
    // A text that fills the area may be cut short: no usable target.
    if (got >= static_cast<ssize_t>(sizeof area)) {
        error = ENAMETOOLONG;
        return String();
    }
    return String(std::string(area, static_cast<size_t>(got)));
}

String FileStat::linkTarget() const {
    // A non-link, or a link whose text cannot be read, answers the stored path unchanged.
    if (!isLink()) return _path;
    int count = 0, error = 0;
    String text = readLinkText(count, error);
    if (text.empty()) return _path;
    if (text[0] == '/') return text;
    // A relative text joins the link's folder: link "/a/b" with text "c/d" gives "/a/c/d". A link
    // path with no slash answers the text as it is.
    size_t slash = _path.rfind('/');
    if (slash == std::string::npos) return text;
    return String(_path.substr(0, slash) + "/" + std::string(text));
}

bool FileStat::linkIsFile() const {
    if (!isLink()) return false;
    if (debugLevel > 1) std::fprintf(stderr, "FileStat::linkIsFile PATH '%s' ...\n", _path.c_str());
    int count = 0, error = 0;
    String text = readLinkText(count, error);
    if (debugLevel > 1)
        std::fprintf(stderr, "FileStat::linkIsFile READ LINK '%s' NREAD=%d ...\n", text.c_str(), count);
    if (text.empty()) {
        if (debugLevel > 1) std::fprintf(stderr, "FileStat::linkIsFile ERROR '%s' ...\n", std::strerror(error));
        return false;
    }
    // A relative link text is relative to the folder that holds the link.
    FileStat target;
    // The target is checked with lstat as well, so a link pointing at another link answers false.
    return target.stat(linkTarget()) && target.isFile();
}

bool FileStat::linkIsDir() const {
    if (!isLink()) return false;
    int count = 0, error = 0;
    String text = readLinkText(count, error);
    bool result = false;
    if (!text.empty()) {
        std::string checked = text;
        size_t slash = _path.rfind('/');
        if (text[0] != '/' && slash != std::string::npos) {
            std::string base = _path.substr(0, slash + 1);
            std::string rest = text;
            // Leading "./" and "../" parts are resolved against the link's folder: for link
            // "/a/b/l" with text "../c", base becomes "/a/" and the path checked is "/a//c".
            while (rest.size() >= 2 && rest[0] == '.') {
                if (rest.compare(0, 3, "../") == 0 || rest == "..") {
                    rest.erase(0, rest.size() >= 3 ? 3 : 2);
                    // One trailing component of the base per "../".
                    if (base.size() > 1) {
                        // Searching from size-2 skips the base's own trailing slash: in "/a/b/"
                        // the cut is at index 2, leaving "/a/".
                        size_t cut = base.rfind('/', base.size() - 2);
                        base = cut == std::string::npos ? std::string() : base.substr(0, cut + 1);
                    }
                } else if (rest.compare(0, 2, "./") == 0) {
                    rest.erase(0, 2);
                } else {
                    break;
                }
            }
            checked = base + "/" + rest;
        }
        if (debugLevel > 1) std::fprintf(stderr, "FileStat::linkIsDir PATH='%s'\n", checked.c_str());
        FileStat target;
        result = target.stat(String(checked)) && target.isDir();
        // This errno comes from the failed lstat and is used only by the debug output.
        if (!result) error = errno;
    }
    if (!result && debugLevel > 1) {
        std::fprintf(stderr, "FileStat::linkIsDir PATH='%s'\n", _path.c_str());
        std::fprintf(stderr, "FileStat::linkIsDir NAME='%s'\n", text.c_str());
        std::fprintf(stderr, "FileStat::linkIsDir ERROR '%s' ...\n", std::strerror(error));
    }
    return result;
}

// The result has a type letter then owner, group and other triplets: 040755 gives "drwxr-xr-x" and
// 0104755 gives "-rwsr-xr-x".
String FileStat::modeText(mode_t m, bool bracketed) {
    char type = '-';
    switch (m & S_IFMT) {
        case S_IFDIR: type = 'd'; break;
        case S_IFLNK: type = 'l'; break;
        case S_IFSOCK: type = 's'; break;
        case S_IFIFO: type = 'f'; break;
        case S_IFCHR: type = 'c'; break;
        case S_IFBLK: type = 'b'; break;
        default: break;
    }
    std::string text(1, type);
    text += (m & 0400) ? 'r' : '-';
    text += (m & 0200) ? 'w' : '-';
    // Setuid shows 's' whether or not owner execute is set; setgid does the same in the group
    // slot.
    text += (m & 04000) ? 's' : ((m & 0100) ? 'x' : '-');
    text += (m & 040) ? 'r' : '-';
    text += (m & 020) ? 'w' : '-';
    text += (m & 02000) ? 's' : ((m & 010) ? 'x' : '-');
    text += (m & 04) ? 'r' : '-';
    text += (m & 02) ? 'w' : '-';
    text += (m & 01) ? 'x' : '-';
    if (bracketed) text = "[ " + text + " ]";
    return String(text);
}

String FileStat::permissions(bool bracketed) const { return modeText(_record->st_mode, bracketed); }

namespace {

using ContentTypeGuess = decltype(&g_content_type_guess);

// GIO (with GObject and the libraries they pull in) is loaded on the first
// content-type question only: linked, it would be loaded and relocated at
// every start of the program. Null when it cannot be loaded.
ContentTypeGuess contentTypeGuess() {
    // The local static runs the lookup once; a failed load stays null and is never retried. The
    // handle is never closed, so the pointer stays valid.
    static const ContentTypeGuess guess = [] {
        void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        return gio ? reinterpret_cast<ContentTypeGuess>(dlsym(gio, "g_content_type_guess")) : nullptr;
    }();
    return guess;
}

}  // namespace

String FileStat::mimeType() const {
    // The lstat type comes first, so a symbolic link answers system/link without looking at its
    // target.
    switch (_record->st_mode & S_IFMT) {
        case S_IFDIR: return String("system/folder");
        case S_IFLNK: return String("system/link");
        case S_IFIFO: return String("system/fifo");
        case S_IFSOCK: return String("system/socket");
        case S_IFCHR: return String("system/chardev");
        case S_IFBLK: return String("system/blockdev");
        default: break;
    }
    // Up to 1023 leading bytes feed the guess; for an unreadable file only the name is passed.
    unsigned char head[1023];
    size_t got = 0;
    if (FILE* stream = std::fopen(_path.c_str(), "r")) {
        got = std::fread(head, 1, sizeof head, stream);
        std::fclose(stream);
    }
    gboolean uncertain = FALSE;
    const ContentTypeGuess guess = contentTypeGuess();
    gchar* guessed =
        guess ? guess(_path.empty() ? nullptr : _path.c_str(), got ? head : nullptr, got, &uncertain) : nullptr;
    // An empty guess counts as none; g_free accepts null.
    if (guessed && *guessed) {
        String type(guessed);
        g_free(guessed);
        return type;
    }
    g_free(guessed);
    // Without a usable guess, only the suffix decides, and text/plain is the default.
    if (endsWith(_path, ".html") || endsWith(_path, ".htm")) return String("text/html");
    if (endsWith(_path, ".xml")) return String("text/xml");
    return String("text/plain");
}

}  // namespace corvel
