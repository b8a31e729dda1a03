// The XML reader, in record mode from a file and in listing mode from memory.
#include <cstddef>
#include <cstdint>

#include "core/i-sequence.h"
#include "core/i-xml.h"
#include "fuzz-support.h"

using namespace corvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::MemoryFile file;
    String document(std::string(reinterpret_cast<const char*>(data), size));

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
        if (static_cast<const StringMap&>(*again.item(i)) != static_cast<const StringMap&>(*records.item(i))) {
            fuzz::fail("memory and file records differ");
        }
    }

    XmlReader listing("unused");
    listing.verbose = size % 2 == 1;
    listing.readText(document);
    return 0;
}
