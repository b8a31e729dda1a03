// The SQLite handle: connections, the current statement and its rows.
#include "db/sqlite.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace corvel {

namespace {

const char* const frameLine = "------------------------------------------------------";  // 54 "-"

// Extended result codes (switched on in open) carry the primary code in their low 8 bits, so every
// BUSY or LOCKED variant matches here.
bool isPrimary(int code, int primary) { return (code & 0xff) == primary; }

// The first character must be a letter or underscore, and the rest letters, digits or underscores:
// "pkg_1" passes, while "1pkg" and "" fail.
bool isPlainName(const std::string& part) {
    if (part.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(part[0]);
    if (!(std::isalpha(first) || first == '_')) return false;
    for (unsigned char c : part) {
        if (!(std::isalnum(c) || c == '_')) return false;
    }
    return true;
}

// Whether `text` is a chain of identifiers joined by ".", each one either a
// plain name or written in double quotes with inner quotes doubled.
bool isIdentifierChain(const std::string& text) {
    // Example: `updates."activity"` first reads the plain name "updates", then the ".", then the
    // quoted part. A doubled quote inside quotes is skipped by moving two places. A trailing "."
    // fails at the top of the next pass, and `""` fails at the empty-quotes test.
    size_t at = 0;
    for (;;) {
        if (at >= text.size()) return false;
        if (text[at] == '"') {
            size_t end = at + 1;
            for (;;) {
                end = text.find('"', end);
                if (end == std::string::npos) return false;
                if (end + 1 < text.size() && text[end + 1] == '"') {
                    end += 2;
                    continue;
                }
                break;
            }
            if (end == at + 1) return false;
            at = end + 1;
        } else {
            size_t end = text.find('.', at);
            if (end == std::string::npos) end = text.size();
            if (!isPlainName(text.substr(at, end - at))) return false;
            at = end;
        }
        if (at == text.size()) return true;
        if (text[at] != '.') return false;
        ++at;
    }
}

// The table reference of a REPLACE statement: a bare name is put in double
// quotes; a dotted or already quoted one is kept as written, provided it is
// a well-formed chain of identifiers. Anything else is refused (empty).
String tableReference(const String& table) {
    if (table.empty()) return String();
    // "activity" becomes "\"activity\"", while "updates.activity" is kept as written if it passes
    // the chain check.
    if (table.find('"') < 0 && table.find('.') < 0) return String("\"" + table + "\"");
    return isIdentifierChain(table) ? table : String();
}

}  // namespace

// For example, it's becomes 'it''s'.
String sqlQuote(const String& value) { return String("'" + value.replaced("'", "''") + "'"); }

SQLITE::SQLITE(const String& name) : _name(name) {}

SQLITE::~SQLITE() {
    closeAll();
    // Handles that refused every close attempt are left to process exit.
}

// A static flag limits this to one run per process. The configuration calls have to come before
// sqlite3_initialize and before any connection is opened.
void SQLITE::initLibrary() {
    static bool done = false;
    if (done) return;
    done = true;
    sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);
    sqlite3_initialize();
    sqlite3_enable_shared_cache(1);
}

bool SQLITE::query(const String& sql) {
    _status = -1;
    return execute(sql);
}

bool SQLITE::query(const char* sql) { return query(String(sql ? sql : "")); }

// If the key is unknown, status stays -1, the current connection is unchanged and no error is
// printed.
bool SQLITE::queryOn(const String& database, const String& sql) {
    _status = -1;
    auto it = _connections.find(database);
    if (it == _connections.end()) return false;
    _connection = it->second;
    return execute(sql);
}

// This reads the current row without stepping. When the last step gave no row, every column name
// is still set with empty text, and the answer is still true.
bool SQLITE::fetch(StringMap& map) {
    rowToMap(map);
    return !map.empty();
}

bool SQLITE::queryRow(const String& sql, StringMap& map) {
    execute(sql);
    if (_hasRow) rowToMap(map);
    return _hasRow;
}

// The loop starts from the row that execute already stepped to, and ends on the first step that
// gives no row, whatever the reason.
bool SQLITE::fetchPairs(StringMap& pairs) {
    if (!ok()) return false;
    while (_hasRow) {
        const String key = columnText(0);
        if (!pairs.contains(key)) pairs.set(key, columnText(1));
        step();
    }
    return true;
}

bool SQLITE::queryPairs(const String& sql, StringMap& pairs) {
    execute(sql);
    return fetchPairs(pairs);
}

bool SQLITE::fetchTuples(Tuples& tuples) {
    if (!ok()) return false;
    while (_hasRow) {
        tuples.append(columnText(0), columnText(1));
        step();
    }
    return true;
}

bool SQLITE::queryTuples(const String& sql, Tuples& tuples) {
    execute(sql);
    return fetchTuples(tuples);
}

bool SQLITE::rowToMap(StringMap& map) {
    map.clear();
    const int count = columnCount();
    for (int i = 0; i < count; ++i) map.set(columnName(i), columnText(i));
    return count > 0;
}

bool SQLITE::replaceInto(const String& table, const StringMap& record) {
    _status = -1;
    const String target = tableReference(table);
    // On refusal the old statement is finalized, so nothing stale can be read afterwards.
    if (target.empty() || record.empty()) {
        finalize();
        _hasRow = false;
        return false;
    }
    return execute(String("REPLACE INTO " + target + " " + record.toSQL(StringMap::sqlInsert) + ";"));
}

void SQLITE::reportPrepareError() {
    std::printf("%s\nDatabase fatal error: %s\n%s\n", frameLine, errorMessage().c_str(), frameLine);
    std::fflush(stdout);
}

// A step result of SQLITE_OK is treated like a row. DONE or any error marks the statement
// finished.
int SQLITE::recordStep(int code) {
    _status = code == SQLITE_ROW ? resultOk : code;
    _hasRow = code == SQLITE_ROW || code == SQLITE_OK;
    _finished = !_hasRow;
    return code;
}

bool SQLITE::execute(const String& sql) {
    finalize();
    _hasRow = false;
    _finished = true;
    if (!_connection) {
        _status = SQLITE_MISUSE;
        reportPrepareError();
        return false;
    }
    // Passing the length including the terminator lets SQLite skip a copy. The tail is ignored, so
    // only the first statement of a multi-statement text is run.
    _status = sqlite3_prepare_v2(_connection, sql.c_str(), sql.length() + 1, &_statement, nullptr);
    if (_status != SQLITE_OK && _status != SQLITE_DONE) {
        reportPrepareError();
        finalize();
        return false;
    }
    if (!_statement) {
        // Only blanks or comments: nothing to run.
        _status = resultDone;
        return true;
    }
    // The first step happens here, so a SELECT's first row is already current when this returns,
    // and every fetch starts from it.
    const int code = recordStep(sqlite3_step(_statement));
    return code == SQLITE_ROW || code == SQLITE_OK || code == SQLITE_DONE;
}

bool SQLITE::open(const String& path, bool readOnly) {
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE;
    sqlite3* handle = nullptr;
    _status = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (_status != SQLITE_OK) {
        // The failed handle holds nothing worth keeping; the previous
        // connection stays current.
        sqlite3_close(handle);
        return false;
    }
    const int slash = path.rfind('/');
    // "/var/lib/x/packages.db" is stored under "packages.db", which is the key that queryOn looks
    // up.
    const String key = slash < 0 ? path : path.mid(slash + 1);
    auto it = _connections.find(key);
    if (it != _connections.end()) {
        // A later open of the same file name replaces the earlier handle,
        // which would otherwise stay open with nothing to reach it.
        sqlite3* old = it->second;
        // The statement is finalized first, because sqlite3_close refuses while a statement is
        // open; sqlite3_close_v2 defers the close instead.
        if (_statement && sqlite3_db_handle(_statement) == old) finalize();
        if (sqlite3_close(old) != SQLITE_OK) sqlite3_close_v2(old);
        it->second = handle;
    } else {
        _connections.emplace(key, handle);
    }
    _connection = handle;
    // Attachments belong to the connection that was current before, so the list starts empty for
    // the new one.
    _attached.clear();
    sqlite3_extended_result_codes(handle, 1);
    return true;
}

bool SQLITE::attach(const String& path, const String& alias) {
    _status = -1;
    String as = alias;
    if (as.empty()) {
        as = path.baseName('/');
        const int at = as.find(".db");
        if (at >= 0) as.removeAt(at, 3);
    }
    // An alias that is already attached answers true without attaching `path`, even if it names a
    // different file.
    if (_attached.contains(as)) return true;
    const bool done = execute(String("ATTACH DATABASE " + sqlQuote(path) + " AS " + sqlQuote(as) + ";"));
    if (done) _attached.set(as, path);
    finalize();
    return done;
}

void SQLITE::closeAll() {
    finalize();
    _hasRow = false;
    for (auto it = _connections.begin(); it != _connections.end();) {
        int code = SQLITE_BUSY;
        // Each connection gets up to closeAttempts tries, with a busy timeout set between them.
        // Connections that never close stay in the map, and the attached list is cleared only once
        // the map is empty.
        for (int attempt = 0; attempt < closeAttempts; ++attempt) {
            code = sqlite3_close(it->second);
            if (code == SQLITE_OK || code == SQLITE_DONE) break;
            sqlite3_busy_timeout(it->second, 100);
        }
        if (code == SQLITE_OK || code == SQLITE_DONE) {
            if (_connection == it->second) _connection = nullptr;
            it = _connections.erase(it);
        } else {
            ++it;
        }
    }
    if (_connections.empty()) _attached.clear();
}

void SQLITE::finalize() {
    if (!_statement) return;
    sqlite3_finalize(_statement);
    _statement = nullptr;
}

int SQLITE::step() {
    // A finished statement is never stepped again, since SQLite would restart it. After DONE the
    // answer stays -2; after anything else it is -1.
    if (!_statement || _finished) {
        _hasRow = false;
        return _status == resultDone ? -2 : -1;
    }
    const int code = recordStep(sqlite3_step(_statement));
    if (code == SQLITE_ROW || code == SQLITE_OK) return 1;
    // recordStep has already marked the statement finished, so a later step answers -1 instead of
    // retrying.
    if (isPrimary(code, SQLITE_BUSY) || isPrimary(code, SQLITE_LOCKED)) return 0;
    if (code == SQLITE_DONE) return -2;
    return -1;
}

bool SQLITE::nextRow(StringMap& map) {
    if (step() != 1) return false;
    rowToMap(map);
    return true;
}

bool SQLITE::fetchIfRow(StringMap& map) {
    if (_hasRow) rowToMap(map);
    return _hasRow;
}

int SQLITE::columnCount() const { return _statement ? sqlite3_column_count(_statement) : 0; }

String SQLITE::columnName(int i) const {
    if (i < 0 || i >= columnCount()) return String();
    const char* text = sqlite3_column_name(_statement, i);
    return String(text ? text : "");
}

// The text is read before its byte count, which is the order SQLite requires. Using the byte count
// also keeps any zero bytes inside the value.
String SQLITE::columnText(int i) const {
    if (!_hasRow || i < 0 || i >= columnCount()) return String();
    const int type = sqlite3_column_type(_statement, i);
    if (type == SQLITE_NULL || type == SQLITE_BLOB) return String();
    const unsigned char* text = sqlite3_column_text(_statement, i);
    const int bytes = sqlite3_column_bytes(_statement, i);
    if (!text) return String();
    return String(std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes)));
}

sqlite3* SQLITE::connectionHandle(const String& key) const {
    auto it = _connections.find(key);
    return it == _connections.end() ? nullptr : it->second;
}

String SQLITE::errorMessage() const {
    if (!_connection) return String("no database is open");
    const char* text = sqlite3_errmsg(_connection);
    return String(text ? text : "");
}

}  // namespace corvel
