// The one handle on SQLite: every open connection, the one current prepared
// statement, the aliases attached to the current connection and the outcome
// of the last step. Callers pass whole SQL texts; values inside them are
// written with sqlQuote. Rows come back as text maps and tuple lists.
#pragma once

#include <map>

#include "core/i-sequence.h"
#include "core/i-strmap.h"
#include "core/i-string.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvel {

// `value` as an SQL string literal: between single quotes, each single quote
// inside doubled. The one way a value is written into a statement.
String sqlQuote(const String& value);

class SQLITE {
public:
    // Result codes the callers look at.
    static constexpr int resultOk = 0;
    static constexpr int resultBusy = 5;
    static constexpr int resultLocked = 6;
    static constexpr int resultRow = 100;
    static constexpr int resultDone = 101;
    // Attempts closeAll makes per connection before it gives up on it.
    static constexpr int closeAttempts = 6;

    explicit SQLITE(const String& name);
    SQLITE(const SQLITE&) = delete;
    SQLITE& operator=(const SQLITE&) = delete;

    // Virtual operations, in their fixed slot order.

    virtual ~SQLITE();
    // Runs execute(sql).
    virtual bool query(const String& sql);
    // Makes the connection stored under `database` current and runs sql on
    // it; false, with nothing run, when there is no such connection.
    virtual bool queryOn(const String& database, const String& sql);
    // rowToMap(map); true when the map then holds an entry.
    virtual bool fetch(StringMap& map);
    // The second entry of query, for plain C texts.
    virtual bool query(const char* sql);
    // execute(sql), then the first row into `map` when there is one (the map
    // is left alone otherwise); answers whether a row came back.
    virtual bool queryRow(const String& sql, StringMap& map);
    // Column 0 → column 1 of the current and every following row; a key
    // already present keeps its first value.
    virtual bool fetchPairs(StringMap& pairs);
    virtual bool queryPairs(const String& sql, StringMap& pairs);
    // One Tuple (column 0, column 1) per row, appended to `tuples`.
    virtual bool fetchTuples(Tuples& tuples);
    virtual bool queryTuples(const String& sql, Tuples& tuples);
    // Clears `map` and fills it with column name → text of the current row;
    // true when the statement has at least one column.
    virtual bool rowToMap(StringMap& map);
    // REPLACE INTO table with the record's keys and values.
    virtual bool replaceInto(const String& table, const StringMap& record);
    // Finalizes the current statement, prepares sql and steps it once.
    virtual bool execute(const String& sql);

    // Configures the library once per process, before any connection.
    static void initLibrary();

    // Opens a file (read-only, or read-write with create) and makes the
    // connection current; it is kept under the last component of `path`.
    bool open(const String& path, bool readOnly);
    // ATTACH DATABASE path AS alias on the current connection; an empty
    // alias is the file name without its first ".db".
    bool attach(const String& path, const String& alias);
    // Finalizes the statement and closes every connection it can.
    void closeAll();
    void finalize();
    // Steps the current statement: 1 for a row, 0 for BUSY or LOCKED, -2 for
    // DONE, -1 for anything else (also when there is no statement to step).
    int step();
    // Steps; on a row fills `map` and answers true.
    bool nextRow(StringMap& map);
    // rowToMap(map) when the last step produced a row; answers hasRow().
    bool fetchIfRow(StringMap& map);

    bool hasRow() const { return _hasRow; }
    int status() const { return _status; }
    bool ok() const { return _status == resultOk || _status == resultDone; }

    int columnCount() const;
    String columnName(int i) const;
    // Text of column i of the current row; empty for NULL, BLOB, an index
    // out of range, or when no row is current.
    String columnText(int i) const;
    String errorMessage() const;

    // Inspection.
    const String& name() const { return _name; }
    bool hasConnection(const String& key) const { return _connections.count(key) != 0; }
    int connectionCount() const { return static_cast<int>(_connections.size()); }
    const StringMap& attached() const { return _attached; }
    bool hasStatement() const { return _statement != nullptr; }
    // The connection stored under `key`, or null.
    sqlite3* connectionHandle(const String& key) const;

private:
    void reportPrepareError();
    // Stores a step result: a row becomes status 0.
    int recordStep(int code);

    std::map<String, sqlite3*> _connections;
    sqlite3_stmt* _statement = nullptr;
    sqlite3* _connection = nullptr;
    StringMap _attached;
    String _name;
    bool _hasRow = false;
    int _status = -1;
    // The current statement has run to its end (or failed): stepping it again
    // would start it over, so step() refuses.
    bool _finished = false;
};

}  // namespace corvel
