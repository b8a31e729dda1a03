// Benchmark driver: runs one core routine over a file and prints its result
// and the time it took, for bench/bench-core.sh.
//
//   bench_core digest CODE PATH   the digest, then "seconds S"
//   bench_core keyvalue PATH      the entry count, then "seconds S"
//   bench_core xml PATH           the record count, then "seconds S"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/i-digest.h"
#include "core/i-sequence.h"
#include "core/i-strmap.h"
#include "core/i-xml.h"

using namespace corvel;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
    std::fprintf(stderr, "usage: bench_core digest CODE PATH | keyvalue PATH | xml PATH\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const char* mode = argv[1];
    auto start = std::chrono::steady_clock::now();
    if (std::strcmp(mode, "digest") == 0 && argc == 4) {
        String hex = fileDigest(argv[3], std::atoi(argv[2]));
        if (hex.empty()) return 1;
        std::printf("%s\nseconds %.6f\n", hex.c_str(), secondsSince(start));
        return 0;
    }
    if (std::strcmp(mode, "keyvalue") == 0) {
        StringMap map;
        if (!map.read(argv[2])) return 1;
        std::printf("%zu\nseconds %.6f\n", map.size(), secondsSince(start));
        return 0;
    }
    if (std::strcmp(mode, "xml") == 0) {
        Sequence records;
        records.append(new SequenceItem());
        XmlReader reader(argv[2]);
        reader.setRecords(&records);
        if (!reader.read()) return 1;
        std::printf("%d\nseconds %.6f\n", records.size(), secondsSince(start));
        return 0;
    }
    return usage();
}
