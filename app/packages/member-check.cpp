// Member-list checks for zip package files and tar file archives.
#include "app/packages/member-check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace corvel {

namespace {

using Bytes = std::vector<unsigned char>;

// Signatures of the zip end-of-central-directory record, the zip64 end locator, the zip64 end
// record and a central-directory entry, each read as a little-endian 32-bit value at the start of
// its record.
constexpr uint32_t endOfDirectorySignature = 0x06054b50;
constexpr uint32_t zip64LocatorSignature = 0x07064b50;
constexpr uint32_t zip64EndSignature = 0x06064b50;
constexpr uint32_t directoryEntrySignature = 0x02014b50;
// Fixed sizes in bytes of those four records, not counting their variable-length name, extra and
// comment fields.
constexpr size_t endOfDirectorySize = 22;
constexpr size_t zip64LocatorSize = 20;
constexpr size_t zip64EndSize = 56;
constexpr size_t directoryEntrySize = 46;
// Largest comment a 16-bit length can announce, so the end record must start within this many
// bytes plus its own size from the end of the file.
constexpr size_t maxCommentSize = 0xffff;
// A central directory larger than this is refused rather than read.
constexpr uint64_t maxDirectorySize = 256ull * 1024 * 1024;
// POSIX file-type bits of a Unix mode, and the value those bits take for a symbolic link.
constexpr uint32_t fileTypeMask = 0170000;
constexpr uint32_t symlinkType = 0120000;

// Little-endian readers, because zip stores every multi-byte field that way; they read exactly 2,
// 4 or 8 bytes without bounds checks, so callers must make sure the bytes exist.
uint16_t read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t read32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t read64(const unsigned char* p) {
    return static_cast<uint64_t>(read32(p)) | (static_cast<uint64_t>(read32(p + 4)) << 32);
}

// Reads exactly `count` bytes at `offset`.
bool readAt(int fd, uint64_t offset, size_t count, Bytes& out) {
    out.assign(count, 0);
    size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop keeps reading from the advanced
        // offset; end of file (0) or an error (-1) fails the whole read.
        const ssize_t n = pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The parts of an end-of-directory record (plain or zip64) that locate the
// central directory.
struct DirectoryInfo {
    uint64_t entries = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t end = 0;  // file position where the directory should end
};

// Outcome for one end record: Invalid means the record is ignored, Empty is a directory with zero
// entries, Unsafe means an offending member was found.
enum class Parse { Invalid, Safe, Empty, Unsafe };

// Follows the zip64 locator, which must sit directly before the plain end record at `recordPos`,
// to the zip64 end record it points at; any mismatch returns false, and the caller then treats the
// record as invalid.
bool readZip64Record(int fd, uint64_t recordPos, DirectoryInfo& info) {
    if (recordPos < zip64LocatorSize) return false;
    Bytes locator;
    if (!readAt(fd, recordPos - zip64LocatorSize, zip64LocatorSize, locator)) return false;
    if (read32(locator.data()) != zip64LocatorSignature) return false;
    if (read32(locator.data() + 16) > 1) return false;  // spanned archive
    const uint64_t endPos = read64(locator.data() + 8);
    Bytes record;
    if (!readAt(fd, endPos, zip64EndSize, record)) return false;
    if (read32(record.data()) != zip64EndSignature) return false;
    // Offsets 16 and 20 hold this disk's number and the directory's disk number, and both must be
    // 0 for a single-file archive.
    if (read32(record.data() + 16) != 0 || read32(record.data() + 20) != 0) return false;
    // Entries on this disk (offset 24) must equal the total entries (offset 32), which again rules
    // out a split archive.
    if (read64(record.data() + 24) != read64(record.data() + 32)) return false;
    info.entries = read64(record.data() + 32);
    info.size = read64(record.data() + 40);
    info.offset = read64(record.data() + 48);
    // A zip64 directory is expected to end where the zip64 end record starts.
    info.end = endPos;
    return true;
}

bool readDirectoryInfo(int fd, const unsigned char* record, uint64_t recordPos, DirectoryInfo& info) {
    const uint16_t disk = read16(record + 4);
    const uint16_t directoryDisk = read16(record + 6);
    const uint16_t diskEntries = read16(record + 8);
    const uint16_t entries = read16(record + 10);
    const uint32_t size = read32(record + 12);
    const uint32_t offset = read32(record + 16);
    // All-ones values are the zip64 markers: the real values then live in the zip64 record, and
    // the plain fields are not used further.
    if (entries == 0xffff || size == 0xffffffffu || offset == 0xffffffffu)
        return readZip64Record(fd, recordPos, info);
    // Only single-disk archives are accepted: both disk numbers must be zero and the per-disk
    // count must equal the total.
    if (disk != 0 || directoryDisk != 0 || diskEntries != entries) return false;
    info.entries = entries;
    info.size = size;
    info.offset = offset;
    // Without zip64, the directory must end where the plain end record begins.
    info.end = recordPos;
    return true;
}

// Checks the entries of one central directory.
Parse checkDirectory(const Bytes& directory, uint64_t entries, String& member) {
    size_t pos = 0;
    for (uint64_t n = 0; n < entries; ++n) {
        // pos never passes directory.size(), because it only advances by a total checked below, so
        // this subtraction cannot wrap; too few bytes left for another fixed header means the
        // entry count was wrong.
        if (directory.size() - pos < directoryEntrySize) return Parse::Invalid;
        const unsigned char* entry = directory.data() + pos;
        if (read32(entry) != directoryEntrySignature) return Parse::Invalid;
        const size_t nameLength = read16(entry + 28);
        const size_t extraLength = read16(entry + 30);
        const size_t commentLength = read16(entry + 32);
        const uint32_t attributes = read32(entry + 38);
        // Each entry is the 46-byte header followed by its name, extra field and comment, whose
        // lengths come from offsets 28, 30 and 32.
        const size_t total = directoryEntrySize + nameLength + extraLength + commentLength;
        if (directory.size() - pos < total) return Parse::Invalid;
        const String name(std::string(reinterpret_cast<const char*>(entry + directoryEntrySize), nameLength));
        // The high 16 bits of the external attributes carry the Unix mode when one was set, and a
        // symbolic-link type is refused like an escaping path; the first offending member stops
        // the walk.
        if (!isContainedMemberPath(name, true) || ((attributes >> 16) & fileTypeMask) == symlinkType) {
            member = name;
            return Parse::Unsafe;
        }
        pos += total;
    }
    // With zero entries nothing is examined, even if the directory holds bytes.
    return entries == 0 ? Parse::Empty : Parse::Safe;
}

// Parses the central directory announced by the end record at `recordPos`.
Parse parseAt(int fd, uint64_t fileSize, const unsigned char* record, uint64_t recordPos, String& member) {
    DirectoryInfo info;
    if (!readDirectoryInfo(fd, record, recordPos, info)) return Parse::Invalid;
    // size <= end keeps the subtraction below from wrapping, end <= fileSize keeps the directory
    // inside the file, and the size cap bounds the allocation.
    if (info.size > maxDirectorySize || info.size > info.end || info.end > fileSize) return Parse::Invalid;
    // Data put in front of the zip shifts every offset; the directory then
    // sits right before its end record, as unzip assumes too.
    uint64_t start = info.offset;
    // Example: 100 bytes are prepended to a zip whose directory says offset 500 and size 200, with
    // the end record at 800; since 500 + 200 != 800, reading starts at 600.
    if (start + info.size != info.end) start = info.end - info.size;
    Bytes directory;
    // A zero-size directory is not read, so checkDirectory fails at once unless the entry count is
    // also zero.
    if (info.size > 0 && !readAt(fd, start, static_cast<size_t>(info.size), directory)) return Parse::Invalid;
    return checkDirectory(directory, info.entries, member);
}

// Splits at "/" (and "\" when asked), keeping empty components.
std::vector<std::string> components(const std::string& path, bool backslashSeparates) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || (backslashSeparates && c == '\\')) {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    // The final part is pushed even when empty, so "a//b/" gives "a", "", "b", "" and an empty
    // path gives one empty part.
    parts.push_back(part);
    return parts;
}

// A member path reduced to its components: "./", empty components and a
// trailing "/" dropped.
String normalizedMember(const String& path) {
    String result;
    for (const std::string& part : components(path, false)) {
        // Example: "./a//b/" reduces to "a/b", and "." or "" reduce to an empty string; ".." is
        // kept as a component.
        if (part.empty() || part == ".") continue;
        if (!result.empty()) result.push_back('/');
        result += part;
    }
    return result;
}

bool isDateToken(const std::string& t) {
    // Only the shape YYYY-MM-DD with digits is checked; digit ranges are not.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

bool isTimeToken(const std::string& t) {
    if (t.size() != 5 || t[2] != ':') return false;
    for (size_t i : {0, 1, 3, 4})
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// One parsed line of a verbose tar listing.
struct ListedMember {
    // The type is the first character of the mode field, such as '-', 'd', 'l' or 'h'.
    char type = '?';
    String name;
    String link;  // link target of "l" and "h" members
};

// Splits `text` at the one occurrence of `separator`; false when there is
// not exactly one (the name would be ambiguous).
bool splitOnce(const String& text, const char* separator, String& before, String& after) {
    const int at = text.find(separator);
    // String::find yields a negative index when the separator is absent; a second hit after the
    // first makes the split ambiguous, so "a -> b -> c" is refused.
    if (at < 0 || text.find(separator, at + 1) >= 0) return false;
    before = text.mid(0, at);
    after = text.mid(at + static_cast<int>(std::char_traits<char>::length(separator)));
    return true;
}

// "MODE OWNER/GROUP SIZE DATE TIME NAME[ -> TARGET| link to TARGET]".
bool parseListingLine(const String& line, ListedMember& out) {
    size_t pos = 0;
    // Five space-separated tokens are read: mode, owner/group, size, date and time, with runs of
    // spaces between them skipped.
    std::string tokens[5];
    for (std::string& token : tokens) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ' ') ++pos;
        token = line.substr(start, pos - start);
        if (token.empty()) return false;
    }
    if (!isDateToken(tokens[3]) || !isTimeToken(tokens[4])) return false;
    // After the time token exactly one space is consumed and a name must follow; any further
    // spaces become part of the name.
    if (pos >= line.size() || line[pos] != ' ' || pos + 1 >= line.size()) return false;
    const String rest = line.mid(static_cast<int>(pos + 1));
    // A line with leading spaces still yields its tokens, but its first character is then ' ',
    // which matches no type below and fails.
    out.type = line[0];
    // Plain files, folders, fifos, character and block devices and 'C' members carry no link part,
    // so the whole rest is the name even if it contains an arrow.
    if (std::string("-dpcbC").find(out.type) != std::string::npos) {
        out.name = rest;
        return true;
    }
    // Symbolic links are listed as "NAME -> TARGET" and hard links as "NAME link to TARGET"; any
    // other type letter is refused.
    if (out.type == 'l') return splitOnce(rest, " -> ", out.name, out.link);
    if (out.type == 'h') return splitOnce(rest, " link to ", out.name, out.link);
    return false;
}

}  // namespace

bool isContainedMemberPath(const String& path, bool backslashSeparates) {
    if (path.empty() || path.find('\0') >= 0) return false;
    if (path[0] == '/') return false;
    if (backslashSeparates) {
        if (path[0] == '\\') return false;
        // Any path whose second character is ':' counts as a drive, for example "C:x" or "a:b".
        if (path.size() >= 2 && path[1] == ':') return false;
    }
    // Only an exact ".." component is refused, so "..." and "a..b" pass.
    for (const std::string& part : components(path, backslashSeparates))
        if (part == "..") return false;
    return true;
}

ZipMembers inspectZipMembers(const String& path, String& member) {
    member.clear();
    // O_NOFOLLOW makes open fail on a symbolic link, which is then reported as NotZip.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return ZipMembers::NotZip;
    struct stat record {};
    if (fstat(fd, &record) != 0 || !S_ISREG(record.st_mode) ||
        static_cast<uint64_t>(record.st_size) < endOfDirectorySize) {
        close(fd);
        return ZipMembers::NotZip;
    }
    const uint64_t fileSize = static_cast<uint64_t>(record.st_size);
    // The end record must start within the last 22 + 65535 bytes because its comment length is
    // 16-bit; smaller files are read whole.
    const uint64_t tailSize = std::min<uint64_t>(fileSize, endOfDirectorySize + maxCommentSize);
    const uint64_t tailStart = fileSize - tailSize;
    Bytes tail;
    if (!readAt(fd, tailStart, static_cast<size_t>(tailSize), tail)) {
        close(fd);
        return ZipMembers::NotZip;
    }

    // Walk every end record from the end of the file backwards: the nearest
    // one that parses decides between Safe and Empty, and none may be unsafe.
    bool found = false;
    ZipMembers result = ZipMembers::NotZip;
    // Scans every offset where a 22-byte record fits, highest first; for a 22-byte tail this is
    // offset 0 alone, and the post-decrement test stops after 0 without wrapping.
    for (size_t i = tail.size() - endOfDirectorySize + 1; i-- > 0;) {
        if (read32(tail.data() + i) != endOfDirectorySignature) continue;
        const size_t commentLength = read16(tail.data() + i + 20);
        // The announced comment must fit inside the tail; bytes after it are tolerated.
        if (i + endOfDirectorySize + commentLength > tail.size()) continue;
        String offender;
        const Parse parse = parseAt(fd, fileSize, tail.data() + i, tailStart + i, offender);
        // Invalid candidates, such as signature bytes that happen to occur inside data or a
        // comment, are skipped.
        if (parse == Parse::Invalid) continue;
        if (parse == Parse::Unsafe) {
            member = offender;
            close(fd);
            return ZipMembers::Unsafe;
        }
        // The first record that parses is the one nearest the file end, so it alone decides Safe
        // versus Empty; later records can only change the result to Unsafe.
        if (!found) result = parse == Parse::Empty ? ZipMembers::Empty : ZipMembers::Safe;
        found = true;
    }
    close(fd);
    return result;
}

bool checkArchiveListing(const StringList& lines, String& member) {
    member.clear();
    std::vector<String> names;
    std::set<String> links;
    for (const String& line : lines) {
        // Blank lines are skipped; every other line must parse, and a line that does not parse is
        // reported whole.
        if (line.empty()) continue;
        ListedMember entry;
        if (!parseListingLine(line, entry)) {
            member = line;
            return false;
        }
        // Names are compared in normalised form, so "./a/" and "a" match.
        const String name = normalizedMember(entry.name);
        const bool linkEscapes = entry.type == 'h' && !isContainedMemberPath(entry.link, false);
        // A symbolic link whose normalised name is empty, such as "." or "./", would stand in for
        // the target folder itself.
        if (!isContainedMemberPath(entry.name, false) || linkEscapes || (entry.type == 'l' && name.empty())) {
            member = entry.name;
            return false;
        }
        // All names are checked against the collected links only after the whole listing is read,
        // so the order of the lines does not matter.
        if (entry.type == 'l') links.insert(name);
        names.push_back(name);
        // A hard link made through a symbolic link would reach its target.
        if (entry.type == 'h') names.push_back(normalizedMember(entry.link) + "/");
    }
    if (links.empty()) return true;
    for (const String& name : names) {
        // Each "/" marks a parent prefix, so "a/b/c" checks "a" and "a/b"; a name without "/" is
        // never tested, which lets the link member itself pass.
        for (int at = name.find('/'); at >= 0; at = name.find('/', at + 1)) {
            if (links.count(name.mid(0, at)) == 0) continue;
            member = name;
            return false;
        }
    }
    return true;
}

}  // namespace corvel
