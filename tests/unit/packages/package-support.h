// Shared helpers of the package tests: a fixture with an application object
// whose package cache lies in a private folder, output capture, a shell
// runner, a snapshot of a folder tree, and a writer of hand-made zip files
// (for member names the zip tool will not store).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/tolvan.h"
#include "test-support.h"

namespace corvel::test {

inline std::string outputOf(const std::function<void()>& body) {
    CaptureStdout capture;
    body();
    return capture.text();
}

inline int shell(const std::string& command) { return std::system(command.c_str()); }

inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every path below `root` (symbolic links not followed), relative to it.
inline std::set<std::string> treeOf(const std::string& root) {
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        paths.insert(std::filesystem::relative(it->path(), root).string());
    return paths;
}

inline bool exists(const std::string& path) {
    struct stat record {};
    return lstat(path.c_str(), &record) == 0;
}

// An application object with its package cache in a temporary folder that
// the service identity can enter.
class PackageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        chmod(tmp.path().c_str(), 0755);
        app.setColors(false);
        app.packagesCache = tmp.path() + "/cache/packages/";
    }

    TempDir tmp;
    Tolvan app;
};

// Writes zip files entry by entry, stored without compression.
class ZipWriter {
public:
    struct Entry {
        std::string name;
        std::string data;
        uint32_t mode = 0100644;  // Unix mode kept in the external attributes
        bool badCrc = false;
    };

    void add(const std::string& name, const std::string& data, uint32_t mode = 0100644) {
        _entries.push_back({name, data, mode, false});
    }
    void addCorrupt(const std::string& name, const std::string& data) {
        _entries.push_back({name, data, 0100644, true});
    }

    // The whole zip: `prefix` bytes in front, `comment` after the end record.
    std::string bytes(const std::string& prefix = "", const std::string& comment = "") const {
        std::string out = prefix;
        std::string directory;
        for (const Entry& e : _entries) {
            const uint32_t offset = static_cast<uint32_t>(out.size() - prefix.size());
            uint32_t crc = static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
            if (e.badCrc) crc ^= 0xffffffffu;
            out += u32(0x04034b50) + u16(20) + u16(0) + u16(0) + u16(0) + u16(0x21) + u32(crc) +
                   u32(size(e.data)) + u32(size(e.data)) + u16(size(e.name)) + u16(0) + e.name + e.data;
            directory += u32(0x02014b50) + u16(0x031e) + u16(20) + u16(0) + u16(0) + u16(0) + u16(0x21) +
                         u32(crc) + u32(size(e.data)) + u32(size(e.data)) + u16(size(e.name)) + u16(0) +
                         u16(0) + u16(0) + u16(0) + u32(e.mode << 16) + u32(offset) + e.name;
        }
        const uint32_t directoryOffset = static_cast<uint32_t>(out.size() - prefix.size());
        out += directory;
        out += u32(0x06054b50) + u16(0) + u16(0) + u16(size(_entries)) + u16(size(_entries)) +
               u32(size(directory)) + u32(directoryOffset) + u16(size(comment)) + comment;
        return out;
    }

    void write(const std::string& path, const std::string& prefix = "", const std::string& comment = "") const {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes(prefix, comment);
    }

private:
    template <class T>
    static uint32_t size(const T& container) {
        return static_cast<uint32_t>(container.size());
    }
    static std::string u16(uint32_t v) { return {char(v & 0xff), char((v >> 8) & 0xff)}; }
    static std::string u32(uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); }

    std::vector<Entry> _entries;
};

}  // namespace corvel::test
