// Text-file reader and writer, and the status of one path.
#pragma once

#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/i-io-buffer.h"
#include "core/i-string.h"

namespace corvel {

// Reads a text file line by line, or whole.
class InputFile {
public:
    // Capacity of the line buffer; a logical line that does not fit makes the
    // buffer grow, up to maxLineBytes.
    static constexpr int lineCapacity = 32768;
    // Most bytes one logical line may keep (its joined text, without line
    // feeds); a longer one fails the read with errno ENOBUFS.
    static constexpr int maxLineBytes = 16 * 1024 * 1024;
    // Largest ordinary file readFile reads (errno ENOBUFS above it).
    static constexpr int maxFileBytes = 65536;
    // Files under "/proc/" report size 0 and are read until end of file, the
    // buffer growing as needed up to this many bytes (ENOBUFS above it).
    static constexpr int maxProcBytes = 64 * 1024 * 1024;
    // Bytes moved per sendfile call in copy().
    static constexpr int copyStep = 8192;

    explicit InputFile(const String& path);
    virtual ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens the stored path for reading; true if a stream was obtained.
    virtual bool open();
    // Stores the new path, closes any open stream, opens the new path.
    virtual bool open(const String& path);
    void close();
    bool isOpen() const { return _stream != nullptr; }

    // lstat size of the stored path, or -1.
    long long size() const;
    // Reads up to n bytes from the stream; answers the count.
    int read(char* buffer, int n);
    // One logical line (backslash continuations joined) into text, without
    // its line feed. False at end of file or on a read error.
    bool readLine(String& text, bool& continued);

    // Physical lines consumed by the last readLine.
    int lineCount() const { return _lineCount; }
    const String& path() const { return _path; }

    // The whole content of a file, or an empty text on any failure.
    static String readFile(const String& path);
    // Copies one regular file (never a link, never empty) to dest, or into
    // dest when dest is a directory; appends instead of truncating when
    // `append` is set.
    static bool copy(const String& src, const String& dest, bool append = false);
    // The transfer loop of copy(): moves `count` bytes from inFd to outFd
    // with sendfile in copyStep steps. False on an error, or when the source
    // ends before `count` bytes were moved.
    static bool transfer(int inFd, int outFd, long long count);

private:
    // Reads up to a line feed into the buffer; answers the bytes kept (the
    // line feed is not kept) or -1 at end of file / error with nothing read.
    int readPhysicalLine(bool& sawNewline);

    IO_Buffer* _buffer = nullptr;
    FILE* _stream = nullptr;
    int _lineCount = 0;
    String _path;
};

// Writes a text file.
class OutputFile {
public:
    explicit OutputFile(const String& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the path with mode "w+" (create or truncate) when it is not
    // empty; with an empty path keeps the current stream. True when a stream
    // is open.
    bool open();
    // Writes every byte of text with one fwrite; the result is not checked.
    OutputFile& write(const String& text);
    // Opens when needed, writes text; true when every byte was written.
    bool writeAll(const String& text);
    // Both answer false when the stream reported a write error.
    bool flush();
    bool close();
    // Copies the content of another file onto the end of this output.
    bool append(const String& path);

    bool isOpen() const { return _stream != nullptr; }
    const String& path() const { return _path; }

    // Creates or truncates path, writes text, closes, and sets the
    // permission bits to mode (callers use 0640 and 0755).
    static bool writeFile(const String& path, const String& text, mode_t mode);

private:
    String _path;
    FILE* _stream = nullptr;
};

// The status of one path, taken with lstat (links are not followed).
class FileStat {
public:
    FileStat();
    // "scheme:/x" (a ":/" past index 0) is taken as "/x".
    explicit FileStat(const String& path);
    ~FileStat();
    FileStat(const FileStat& other);
    FileStat& operator=(const FileStat& other);

    // Clears the record; false for an empty path, else lstat of path.
    bool stat(const String& path);
    // Questions that take a path replace the stored status first.
    bool exists(const String& path);
    bool isFile(const String& path);
    bool isExecutable(const String& path);
    bool isDir(const String& path);
    bool isLink(const String& path);

    // Questions on the stored record.
    bool exists() const { return _record->st_ino != 0; }
    bool isFile() const { return hasType(S_IFREG); }
    bool isExecutable() const { return (_record->st_mode & 0111) != 0; }
    bool isDir() const { return hasType(S_IFDIR); }
    bool isLink() const { return hasType(S_IFLNK); }
    bool isFifo() const { return hasType(S_IFIFO); }
    bool isSocket() const { return hasType(S_IFSOCK); }
    bool isCharDevice() const { return hasType(S_IFCHR); }
    bool isBlockDevice() const { return hasType(S_IFBLK); }

    // For a symbolic link: whether its target is a regular file / directory.
    bool linkIsFile() const;
    bool linkIsDir() const;
    // The absolute target of a link, or the object's own path.
    String linkTarget() const;

    // Ten-character mode text, e.g. "drwxr-xr-x"; framed "[ ... ]" when
    // bracketed.
    String permissions(bool bracketed = false) const;
    // The ten-character mode text ("drwxr-xr-x") of a mode number.
    static String modeText(mode_t mode, bool bracketed = false);
    // A content type for the path ("system/folder", "text/plain", ...).
    String mimeType() const;

    const String& path() const { return _path; }
    const struct stat& record() const { return *_record; }
    mode_t mode() const { return _record->st_mode; }
    long long size() const { return static_cast<long long>(_record->st_size); }
    time_t mtime() const { return _record->st_mtime; }
    uid_t uid() const { return _record->st_uid; }
    gid_t gid() const { return _record->st_gid; }
    ino_t inode() const { return _record->st_ino; }

private:
    bool hasType(mode_t type) const { return (_record->st_mode & S_IFMT) == type; }
    void clear();
    // The link text, or an empty text when there is none.
    String readLinkText(int& count, int& error) const;

    String _path;
    struct stat* _record = nullptr;
};

}  // namespace corvel
