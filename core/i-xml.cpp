/*
 * Reads an XML-like document, from a file or from a String in memory, through a fixed-size byte
 * window and a five-state tokenizer, and turns its tags, attributes, texts and CDATA into records
 * or printed listings. fill and peek supply bytes, the scan functions consume them and call the on
 * handlers, and onTagEnd passes each finished tag to recordElement, which appends SequenceItem
 * records when _records is set, or to listElement, which prints package entries to stdout. The
 * handlers share the current element name, the attribute map with its pending name, and a
 * "/"-joined context that marks feed items and weather data. read and readText compile the
 * patterns, reset state and reset input before tokenizing.
 */
#include "core/i-xml.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace corvel {

namespace {

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

bool isAsciiLetter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(int c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isNameStart(int c) {
    return isAsciiLetter(c) || isDigit(c) || c == ':' || c == '_';
}

bool isNameChar(int c) {
    return isNameStart(c) || c == '-' || c == '.';
}

// Appends bytes to a token, dropping whatever goes past the token bound.
void appendCapped(String& token, const char* bytes, std::size_t count) {
    // The min keeps the subtraction from wrapping once the token holds the bound or more; with a
    // bound of 12 and 10 bytes held, room is 2, so of 5 offered bytes only 2 are kept.
    std::size_t room = static_cast<std::size_t>(XmlReader::maxTokenBytes) - std::min<std::size_t>(token.size(), XmlReader::maxTokenBytes);
    token.append(bytes, std::min(count, room));
}

void appendCapped(String& token, char c) {
    if (token.size() < static_cast<std::size_t>(XmlReader::maxTokenBytes)) token.push_back(c);
}

// First byte in [from, to) that is one of the two stops, or `to`.
const char* findStop(const char* from, const char* to, char a, char b) {
    // Passing the same byte as both stops searches for that byte alone, as scanCData does with
    // ']'.
    for (; from < to; ++from) {
        if (*from == a || *from == b) return from;
    }
    return to;
}

// The ten-character mode text of a file mode: type letter, then the owner,
// group and other triplets (set-ID bits shown as "s").
String localDate(long long seconds) {
    // Formats epoch seconds in local time as year-month-day and hour:minute; empty when the time
    // cannot be converted or formatted.
    time_t when = static_cast<time_t>(seconds);
    struct tm parts;
    if (!localtime_r(&when, &parts)) return String();
    char text[64];
    if (std::strftime(text, sizeof text, "%F %H:%M", &parts) == 0) return String();
    return String(text);
}

}  // namespace

// The path is only stored here; the input is opened by read.
XmlReader::XmlReader(const String& path) : _path(path), _input(path) {}

XmlReader::~XmlReader() {
    close();
}

void XmlReader::close() {
    _input.close();
}

// Closing first ends any earlier read before open is tried; when open fails, false is returned and
// the previous state is left as it was.
bool XmlReader::read() {
    close();
    if (!_input.open()) return false;
    compilePatterns();
    resetState();
    resetInput();
    tokenize();
    close();
    return true;
}

void XmlReader::readText(const String& document) {
    compilePatterns();
    resetState();
    resetInput();
    // _memory is set after resetInput and cleared after tokenize, so fill copies from document
    // only during this call and a later read goes back to the file.
    _memory = &document;
    _memoryPos = 0;
    tokenize();
    _memory = nullptr;
}

void XmlReader::compilePatterns() {
    // [:] is a one-byte class for the colon, so p1 matches names such as album:header, feed:update
    // or album:track.
    const String p1 = "(album|feed|message)[:]header|(album|feed|message)[:]update|album[:](picture|track)";
    // Anchored, so only an element whose whole name fits opens a context; _feedContext below is
    // unanchored and searched within the context path, so "playlist/track" matches it.
    _feedStart.setPattern("^(" + p1 + "|playlist|channel" + ")$");
    _feedElement.setPattern("^(" + p1 + ")$");
    _feedContext.setPattern(p1 + "|playlist|channel" + "|playlist/track|trackList/track|channel/item");
    _weather.setPattern("^(weather|city|clouds|speed|precipitation|temperature)$");
}

void XmlReader::resetState() {
    _state = State::Markup;
    _element.clear();
    _text.clear();
    _cdata.clear();
    _token.clear();
    _context.clear();
    _attributes.clear();
    _pending.clear();
    _current = nullptr;
}

// ---------------------------------------------------------------- input ----

void XmlReader::resetInput() {
    _pos = 0;
    _end = 0;
    _atEnd = false;
}

// Moves the unread part of the window to its front and fills only the freed
// room. The first short read marks the end of input.
bool XmlReader::fill() {
    if (_atEnd) return false;
    int unread = _end - _pos;
    // Example: 50 unread bytes at position 100 move to the front, _pos becomes 0 and at most
    // windowSize minus 50 new bytes are added.
    if (unread > 0 && _pos > 0) std::memmove(_window, _window + _pos, static_cast<std::size_t>(unread));
    _pos = 0;
    _end = unread;
    int room = windowSize - _end;
    if (room <= 0) return false;
    int got = 0;
    if (_memory) {
        std::size_t left = _memory->size() - _memoryPos;
        got = static_cast<int>(std::min<std::size_t>(left, static_cast<std::size_t>(room)));
        std::memcpy(_window + _end, _memory->data() + _memoryPos, static_cast<std::size_t>(got));
        _memoryPos += static_cast<std::size_t>(got);
    } else {
        // A negative result from read counts as no bytes, which also marks the end.
        got = std::max(0, _input.read(_window + _end, room));
    }
    _end += got;
    if (got < room) _atEnd = true;
    return got > 0;
}

// The byte `offset` places ahead (offset below windowSize), or -1 past the
// end of input.
int XmlReader::peek(int offset) {
    // Fills until offset bytes lie beyond the read position; the byte is returned as unsigned char
    // so bytes from 0x80 up stay non-negative and never look like the -1 end marker.
    while (_end - _pos <= offset) {
        if (!fill()) return -1;
    }
    return static_cast<unsigned char>(_window[_pos + offset]);
}

// ------------------------------------------------------------ tokenizer ----

// Each scanner consumes input until its token is complete (changing the
// state as the token demands) or the input ends (leaving the state alone).
void XmlReader::tokenize() {
    // Each scanner call consumes input or changes the state, and the Markup scanner consumes in
    // every branch, so the loop cannot stall.
    while (peek(0) >= 0) {
        switch (_state) {
        case State::Markup: scanMarkup(); break;
        case State::Text: scanText(); break;
        case State::CData: scanCData(); break;
        case State::Comment: scanComment(); break;
        case State::Quoted: scanQuoted(); break;
        }
    }
    // A text runs to the end of input; an unterminated quoted value, comment
    // or CDATA section is dropped.
    if (_state == State::Text) onText();
}

// '=' is skipped here: an attribute is tied to its value because scanMarkupName sets the pending
// name when '=' follows a name, and the next quoted value is stored under it; a bare unquoted
// value is read as a name and otherwise dropped.
bool XmlReader::scanMarkup() {
    int c = peek(0);
    if (c < 0) return false;
    if (isBlank(c)) {
        consume(1);
    } else if (c == '<') {
        scanOpenAngle();
    } else if (c == '/' && peek(1) == '>') {
        consume(2);
        onTagEnd();
        _state = State::Text;
    } else if (c == '>') {
        consume(1);
        onTagEnd();
        _state = State::Text;
    } else if (c == '"' || c == '\'') {
        consume(1);
        _quote = static_cast<char>(c);
        _token.clear();
        _state = State::Quoted;
    } else if (c == '=') {
        consume(1);
    } else if (isNameStart(c)) {
        String name;
        scanMarkupName(name);
    } else if (int length = (c == '&' || c == '%') ? referenceLength() : 0; length > 0) {
        consume(length);
    } else {
        unexpected(c);
        consume(1);
    }
    return true;
}

void XmlReader::scanOpenAngle() {
    int next = peek(1);
    // "</" counts as an end tag only when a name byte follows; "<!" reaches scanBang unconsumed
    // because it peeks at offsets 2 onward.
    if (next == '/' && isNameStart(peek(2))) {
        consume(2);
        scanEndTag();
    } else if (next == '!') {
        scanBang();
    } else if (next == '?') {
        consume(2);
        skipInstruction();
    } else if (isNameStart(next)) {
        consume(1);
        scanStartTag();
    } else {
        unexpected('<');
        consume(1);
    }
}

void XmlReader::scanStartTag() {
    String name;
    readName(name);
    // With '>' right after the name the tag is complete; otherwise the state stays Markup to read
    // attributes, and a later '>' or "/>" calls onTagEnd, so "<br/>" takes the second path.
    if (peek(0) == '>') {
        consume(1);
        onStartTag(name, false);
        _state = State::Text;
        return;
    }
    onStartTag(name, true);
}

// "</" and a name were read. Only "</name>" is an end tag: otherwise the
// "<" and "/" are stray bytes and the name is read as any name in markup.
void XmlReader::scanEndTag() {
    String name;
    readName(name);
    if (peek(0) == '>') {
        consume(1);
        onEndTag(name);
        return;
    }
    unexpected('<');
    unexpected('/');
    if (peek(0) == '=') onAttributeName(name);
}

void XmlReader::scanBang() {
    if (peek(2) == '-' && peek(3) == '-') {
        consume(4);
        _state = State::Comment;
        return;
    }
    // Input bytes are upper-cased before comparing, so "<![cdata[" is accepted too; consume(9)
    // covers "<!" and the seven keyword bytes.
    static const char keyword[] = "[CDATA[";
    bool cdata = true;
    for (int i = 0; keyword[i] && cdata; ++i) {
        int c = peek(2 + i);
        cdata = c >= 0 && std::toupper(c) == keyword[i];
    }
    if (cdata) {
        consume(9);
        _cdata.clear();
        _state = State::CData;
        return;
    }
    // Any other "<!", such as a document type declaration, is skipped.
    consume(2);
    skipDeclaration();
}

void XmlReader::scanMarkupName(String& name) {
    readName(name);
    if (peek(0) == '=') onAttributeName(name);
}

void XmlReader::readName(String& name) {
    name.clear();
    int c = peek(0);
    // Without a name start nothing is consumed and name stays empty; a longer name is consumed in
    // full but kept only up to the token bound.
    if (!isNameStart(c)) return;
    while (c >= 0 && isNameChar(c)) {
        appendCapped(name, static_cast<char>(c));
        consume(1);
        c = peek(0);
    }
}

// Length of an entity or character reference, or of "%name%", at the read
// position; 0 when there is none within one window.
int XmlReader::referenceLength() {
    // "&amp;" runs i from 1 to 4 over "amp", finds ';' and answers 5; "&#x41;" starts at 3, runs
    // to 5 and answers 6. Only a lowercase x opens the hex form, so "&#X41;" fails the digit run
    // and answers 0. Runs stop below windowSize - 1 to keep every peek offset inside the window.
    int first = peek(0);
    int i = 1;
    char close = ';';
    auto run = [&](bool (*accept)(int)) {
        int start = i;
        while (i < windowSize - 1 && accept(peek(i))) ++i;
        return i > start;
    };
    if (first == '%') {
        close = '%';
        if (!isNameStart(peek(1)) || !run(isNameChar)) return 0;
    } else if (peek(1) != '#') {
        if (!isNameStart(peek(1)) || !run(isNameChar)) return 0;
    } else if (peek(2) == 'x') {
        i = 3;
        if (!run(isHexDigit)) return 0;
    } else {
        i = 2;
        if (!run(isDigit)) return 0;
    }
    return i < windowSize && peek(i) == close ? i + 1 : 0;
}

void XmlReader::skipInstruction() {
    for (int c = peek(0); c >= 0; c = peek(0)) {
        if (c == '?' && peek(1) == '>') {
            consume(2);
            return;
        }
        consume(1);
    }
}

// Skips "<!...>" up to its ">", a bracketed internal part included.
void XmlReader::skipDeclaration() {
    // Brackets nest: in "<!DOCTYPE d [<!ENTITY e 'v'>]>" the inner '>' is seen at depth 1 and
    // ignored, and the final '>' at depth 0 ends the skip.
    int depth = 0;
    for (int c = peek(0); c >= 0; c = peek(0)) {
        consume(1);
        if (c == '[') {
            ++depth;
        } else if (c == ']' && depth > 0) {
            --depth;
        } else if (c == '>' && depth == 0) {
            return;
        }
    }
}

// Copies whole runs of buffered bytes up to the next '<' or backslash; when a run reaches the
// window end (_pos equals _end) the loop peeks again to refill.
void XmlReader::scanText() {
    while (peek(0) >= 0) {
        const char* from = _window + _pos;
        const char* stop = findStop(from, _window + _end, '<', '\\');
        appendCapped(_text, from, static_cast<std::size_t>(stop - from));
        consume(static_cast<int>(stop - from));
        if (_pos == _end) continue;
        if (*stop == '<') {
            // Text is flushed at every '<', before end tags too, so it is handled while _element
            // still names the last start tag.
            onText();
            _state = State::Markup;
            return;
        }
        // A backslash keeps itself and the next byte.
        appendCapped(_text, '\\');
        // Thus "\<" stays in the text and does not open markup.
        consume(1);
        int next = peek(0);
        if (next >= 0) {
            appendCapped(_text, static_cast<char>(next));
            consume(1);
        }
    }
}

void XmlReader::scanCData() {
    while (peek(0) >= 0) {
        const char* from = _window + _pos;
        const char* stop = findStop(from, _window + _end, ']', ']');
        appendCapped(_cdata, from, static_cast<std::size_t>(stop - from));
        consume(static_cast<int>(stop - from));
        if (_pos == _end) continue;
        // Only "]]>" closes the section; a lone ']' is kept and the search goes on after it.
        if (peek(1) == ']' && peek(2) == '>') {
            consume(3);
            onCData();
            _state = State::Markup;
            return;
        }
        appendCapped(_cdata, ']');
        consume(1);
    }
}

void XmlReader::scanComment() {
    for (int c = peek(0); c >= 0; c = peek(0)) {
        // A backslash also skips the byte after it, so "\-->" does not end the comment.
        if (c == '\\') {
            consume(1);
            if (peek(0) >= 0) consume(1);
        } else if (c == '-' && peek(1) == '-' && peek(2) == '>') {
            consume(3);
            _state = State::Markup;
            return;
        } else {
            consume(1);
        }
    }
}

void XmlReader::scanQuoted() {
    while (peek(0) >= 0) {
        const char* from = _window + _pos;
        // Only the opening quote ends the value, so the other quote kind is kept, as in a
        // double-quoted "it's"; an escaped quote stays with its backslash.
        const char* stop = findStop(from, _window + _end, _quote, '\\');
        appendCapped(_token, from, static_cast<std::size_t>(stop - from));
        consume(static_cast<int>(stop - from));
        if (_pos == _end) continue;
        if (*stop == _quote) {
            consume(1);
            onQuotedValue(std::move(_token));
            _token.clear();
            _state = State::Markup;
            return;
        }
        appendCapped(_token, '\\');
        consume(1);
        int next = peek(0);
        if (next >= 0) {
            appendCapped(_token, static_cast<char>(next));
            consume(1);
        }
    }
}

void XmlReader::unexpected(int c) {
    std::printf("unexpected character: %c\n", c);
}

// ------------------------------------------------------------- handlers ----

void XmlReader::onStartTag(const String& name, bool withAttributes) {
    _element = name;
    _text.clear();
    // _pending is cleared so an attribute name left from an earlier tag cannot take this tag's
    // first value.
    _attributes.clear();
    _pending.clear();
    if (!withAttributes) {
        // The '>' was already consumed by scanStartTag, so the tag end is handled here.
        onTagEnd();
        return;
    }
    // Inside "/current" a weather element gets its record at once, so the attributes gathered
    // until onTagEnd land in _current.
    if (_records && _context == "/current" && _weather.matches(name)) {
        _current = appendRecord();
        _current->set("identifier", name);
    }
}

void XmlReader::onAttributeName(const String& name) {
    _pending = name;
}

void XmlReader::onQuotedValue(String value) {
    if (_pending.empty()) return;
    // set overwrites, so a repeated attribute keeps its last value; a value with no pending name
    // is dropped.
    _attributes.set(_pending, value.trim(true));
    _pending.clear();
}

void XmlReader::onText() {
    if (!_records) {
        _text.clear();
        return;
    }
    _text.trim(true);
    const String& name = _element;
    // Trace: for "<playlist><track>", the '<' of track flushes text while _element is "playlist"
    // and _context is empty, so _context becomes "playlist" although the text is empty.
    if (_context.empty() && _feedStart.matches(name)) {
        _context = name;
    } else if (!_feedContext.search(_context)) {
        bool documentValue = name.startsWith("meta:") || name.startsWith("source:") || name.startsWith("archive:");
        if (documentValue && name != "meta:description") {
            firstRecord()->set(name.removed("meta:").removed("private:"), _text);
        }
    } else if (!_text.empty()) {
        // Header contexts write into the header record, created on demand; other feed contexts
        // write into the last record.
        bool header = _context == "message:header" || _context == "feed:header" || _context == "album:header" ||
                      _context == "playlist" || _context == "channel";
        SequenceItem* target = header ? headerRecord() : lastRecord();
        target->set(name, _text);
    }
    _text.clear();
}

void XmlReader::onCData() {
    if (!_records) {
        _cdata.clear();
        return;
    }
    for (const char* prefix : {"meta:", "private:", "feed:", "album:", "message:", "news:"}) {
        _element.remove(prefix);
    }
    if (_records->empty()) appendRecord();
    if (_element == "settings:script") {
        lastRecord()->set("text", _cdata);
    } else if (_element == "settings:scripts") {
        headerRecord()->set("script", _cdata);
    } else {
        lastRecord()->set(_element, _cdata);
    }
    _cdata.clear();
}

void XmlReader::onTagEnd() {
    if (_records) {
        recordElement();
    } else {
        listElement();
    }
    _attributes.clear();
    _pending.clear();
}

void XmlReader::onEndTag(const String& name) {
    _element = name;
    if (_records) {
        // Closing track, item or current removes its "/name" from the context; closing a p1
        // element clears it, while closing playlist or channel leaves it, since _feedElement holds
        // only p1.
        if (name == "track" || name == "item" || name == "current") {
            _context.remove("/" + name);
        } else if (_feedElement.matches(name)) {
            _context.clear();
        }
    }
    _state = State::Markup;
}

void XmlReader::recordElement() {
    const String& name = _element;
    if (_context == "/current" && _weather.matches(name)) {
        if (!_current) return;
        // Each attribute is stored as element:attribute, so <temperature value="20"> gives
        // "temperature:value" = "20".
        for (const auto& [key, value] : _attributes) _current->set(name + ":" + key, value);
    } else if (name == "component") {
        SequenceItem* record = appendRecord();
        record->set("identifier", attribute("identifier"));
        record->set("component", attribute("identifier"));
        record->set("appname", attribute("appname"));
        record->set("options", attribute("options"));
    } else if (name == "shlibs:item") {
        SequenceItem* record = appendRecord();
        record->set("type", "shlibs:item");
        record->set("library", attribute("library"));
    } else if (name == "depends:item") {
        SequenceItem* record = appendRecord();
        record->set("type", "depends");
        record->set("item:identifier", attribute("identifier"));
        record->set("item:op", attribute("op").replaced("&gt;", ">").replaced("&lt;", "<"));
        record->set("item:version", attribute("version"));
    } else if (name == "manifest:entry") {
        if (isPackageDocument(attribute("manifest:url"))) return;
        SequenceItem* record = appendRecord();
        record->set("path", attribute("manifest:url"));
        record->set("mimetype", attribute("manifest:mimetype"));
        record->set("doctype", attribute("manifest:doctype"));
        record->set("size", attribute("manifest:size"));
    } else if (name == "settings:item" || name == "settings:script") {
        SequenceItem* record = appendRecord();
        record->set("identifier", attribute("settings:type"));
        record->set("type", attribute("settings:type"));
        record->set("options", attribute("settings:options"));
        record->set("mimetype", attribute("settings:mimetype"));
        record->set("url", attribute("settings:url"));
    } else if (name == "playlist" || name == "channel" || name == "feed:header" || name == "album:header" ||
               name == "message:header") {
        _records->setHeader(new SequenceItem());
    } else if (name == "item" || name == "track" || name == "current") {
        // The context grows by "/name" only while it stays within maxContextBytes; the record is
        // appended either way.
        if (_context.size() + 1 + name.size() <= static_cast<std::size_t>(maxContextBytes)) _context += "/" + name;
        appendRecord();
    } else if (name == "feed:update" || name == "album:update" || name == "album:picture" || name == "album:track" ||
               name == "message:update") {
        appendRecord();
    }
}

void XmlReader::listElement() {
    const String& name = _element;
    if (name == "shlibs:item") {
        std::printf("%-10s %s\n", name.c_str(), attribute("library").c_str());
    } else if (name == "depends:item") {
        String op = attribute("op").replaced("&gt;", ">").replaced("&lt;", "<");
        std::printf("%-20s %-20s %-4s %s\n", name.c_str(), attribute("identifier").c_str(), op.c_str(),
                    attribute("version").c_str());
    } else if (name == "manifest:entry") {
        listManifestEntry();
    } else if (name == "settings:item" || name == "settings:script") {
        std::printf("%-15s %-10s %-25s %s\n", attribute("settings:type").c_str(), attribute("settings:options").c_str(),
                    attribute("settings:mimetype").c_str(), attribute("settings:url").c_str());
    }
}

void XmlReader::listManifestEntry() {
    const String& url = attribute("manifest:url");
    if (isPackageDocument(url)) return;
    // manifest:posix is parsed in base 10 for FileStat::modeText, and manifest:date as epoch
    // seconds for localDate.
    String permissions = FileStat::modeText(static_cast<mode_t>(attribute("manifest:posix").toLong()));
    String date = localDate(attribute("manifest:date").toLong());
    const char* owner = attribute("manifest:owner").c_str();
    const char* group = attribute("manifest:group").c_str();
    const char* size = attribute("manifest:size").c_str();
    if (verbose) {
        std::printf("%s %s/%-5s %10s %-10s %s %s\n", permissions.c_str(), owner, group, size, date.c_str(),
                    attribute("manifest:mimetype").c_str(), url.c_str());
    } else {
        std::printf("%s %s/%-5s %10s %-10s %s\n", permissions.c_str(), owner, group, size, date.c_str(), url.c_str());
    }
}

bool XmlReader::isPackageDocument(const String& url) const {
    return url == "meta.xml" || url == "depends.xml" || url == "private.xml" || url == "settings.xml" ||
           url == "manifest.xml";
}

// ------------------------------------------------------- record targets ----

SequenceItem* XmlReader::firstRecord() {
    SequenceItem* record = _records->item(0);
    return record ? record : appendRecord();
}

SequenceItem* XmlReader::lastRecord() {
    SequenceItem* record = _records->last();
    return record ? record : appendRecord();
}

SequenceItem* XmlReader::headerRecord() {
    if (!_records->header()) _records->setHeader(new SequenceItem());
    return _records->header();
}

SequenceItem* XmlReader::appendRecord() {
    return _records->append(new SequenceItem());
}

// The reference is to the stored value or to emptyString, and stays valid until _attributes
// changes, which onTagEnd does after dispatch.
const String& XmlReader::attribute(const char* name) const {
    auto found = _attributes.find(String(name));
    return found == _attributes.end() ? emptyString : found->second;
}

}  // namespace corvel
