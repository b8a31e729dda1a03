// The reader of the small XML documents the program meets: package documents
// (meta, depends, private, settings, manifest, ...), news and advisory feeds
// and the release-upgrade list. It is no general XML parser: a tokenizer
// turns the document into tokens, and a fixed table of element names decides
// what becomes a record.
//
// With a Sequence (record mode) elements become records appended to it, plus
// one header record; without one (listing mode) the dependency, library,
// manifest and settings elements are printed on standard output, one line
// each.
#pragma once

#include <cstddef>

#include "core/i-infile.h"
#include "core/i-regexpr.h"
#include "core/i-sequence.h"
#include "core/i-strmap.h"
#include "core/i-string.h"

namespace corvel {

class XmlReader {
public:
    // Size of the refill window; input is read in blocks of up to this size.
    static constexpr int windowSize = 4096;
    // Longest token kept (a text, a name, a quoted value or a CDATA section).
    // A token may be longer than the window; bytes past this bound are read
    // and dropped, so the token is cut here.
    static constexpr int maxTokenBytes = 1024 * 1024;
    // Longest feed context ("channel/item/..."). Items, tracks and current
    // elements nested deeper than this add no further level, so that a
    // document of endless open items cannot make each text cost more.
    static constexpr int maxContextBytes = 1024;

    explicit XmlReader(const String& path);
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Selects record mode; a null pointer selects listing mode.
    void setRecords(Sequence* records) { _records = records; }

    // Opens the path (closing any file still open), tokenizes and handles the
    // whole document. False only when the file cannot be opened; a document
    // with errors still answers true.
    bool read();
    // Tokenizes and handles a document held in memory, exactly as read()
    // does with a file's content.
    void readText(const String& document);
    void close();

    const String& path() const { return _path; }

    // Adds the content-type column to manifest listings.
    bool verbose = false;

private:
    enum class State { Markup, Text, CData, Comment, Quoted };

    // Input window.
    void resetInput();
    bool fill();
    int peek(int offset);
    void consume(int count) { _pos += count; }

    // Tokenizer.
    void tokenize();
    bool scanMarkup();
    void scanOpenAngle();
    void scanStartTag();
    void scanEndTag();
    void scanBang();
    void scanMarkupName(String& name);
    void scanText();
    void scanCData();
    void scanComment();
    void scanQuoted();
    void skipInstruction();
    void skipDeclaration();
    int referenceLength();
    void readName(String& name);
    void unexpected(int c);

    // Handlers, one per token kind.
    void onStartTag(const String& name, bool withAttributes);
    void onAttributeName(const String& name);
    void onQuotedValue(String value);
    void onText();
    void onCData();
    void onTagEnd();
    void onEndTag(const String& name);

    // Record-mode and listing-mode halves of onTagEnd.
    void recordElement();
    void listElement();
    void listManifestEntry();
    bool isPackageDocument(const String& url) const;

    // Record targets; each is created when missing.
    SequenceItem* firstRecord();
    SequenceItem* lastRecord();
    SequenceItem* headerRecord();
    SequenceItem* appendRecord();
    const String& attribute(const char* name) const;

    void compilePatterns();
    void resetState();

    String _path;
    InputFile _input;
    const String* _memory = nullptr;
    std::size_t _memoryPos = 0;
    Sequence* _records = nullptr;

    State _state = State::Markup;
    char _window[windowSize];
    int _pos = 0;
    int _end = 0;
    bool _atEnd = false;

    String _element;
    String _text;
    String _cdata;
    String _token;
    char _quote = '"';
    String _context;
    StringMap _attributes;
    String _pending;
    SequenceItem* _current = nullptr;

    Regexpr _feedStart;
    Regexpr _feedElement;
    Regexpr _feedContext;
    Regexpr _weather;
};

}  // namespace corvel
