// The XML reader. Inputs of even length are read in record mode, from a file
// and from memory, and must give the same records; odd ones in listing mode.
#include <cstddef>
#include <cstdint>

#include "core/i-sequence.h"
#include "core/i-xml.h"
#include "fuzz-support.h"

using namespace corvel;

namespace {

bool sameRecord(const SequenceItem* a, const SequenceItem* b) {
    if (!a || !b) return a == b;
    return static_cast<const StringMap&>(*a) == static_cast<const StringMap&>(*b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::MemoryFile file;
    String document(std::string(reinterpret_cast<const char*>(data), size));
    if (size % 2 == 1) {
        XmlReader listing("unused");
        listing.verbose = size % 4 == 1;
        listing.readText(document);
        return 0;
    }

    Sequence records;
    records.append(new SequenceItem());
    XmlReader reader(file.write(data, size));
    reader.setRecords(&records);
    if (!reader.read()) fuzz::fail("an existing document could not be read");
    if (records.empty()) fuzz::fail("the caller's first record was lost");

    // The same bytes from memory must give the same records.
    Sequence again;
    again.append(new SequenceItem());
    XmlReader memory("unused");
    memory.setRecords(&again);
    memory.readText(document);
    if (again.size() != records.size()) fuzz::fail("memory and file reads differ");
    for (int i = 0; i < records.size(); ++i) {
        if (!sameRecord(again.item(i), records.item(i))) fuzz::fail("memory and file records differ");
    }
    if (!sameRecord(again.header(), records.header())) fuzz::fail("memory and file headers differ");
    return 0;
}
