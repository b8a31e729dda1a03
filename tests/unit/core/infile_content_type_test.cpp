// Content types of regular files come from GIO, which is loaded on the first
// question: a file without a telling name is recognised by its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/i-infile.h"
#include "test-support.h"

namespace corvel {
namespace {

TEST(FileStatContentType, GuessedFromTheBytes) {
    if (!FileStat(String("/usr/share/mime/mime.cache")).exists()) GTEST_SKIP() << "no shared MIME database";
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;
    };
    const std::vector<Case> cases = {
        {"picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
        {"launcher", "#!/bin/sh\necho started\n", "application/x-shellscript"},
        {"archive", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10), "application/gzip"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileStat(String(dir.write(c.name, c.bytes))).mimeType(), c.type) << c.name;
}

}  // namespace
}  // namespace corvel
