// Resolution of package names, the SQL filter clauses, listings and searches,
// selectors, the owner of a file and the status pass of a release upgrade.
#include "app/queries/search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "app/packages/versions.h"
#include "app/queries/display.h"
#include "app/tolvan.h"
#include "core/i-regexpr.h"
#include "core/i-strlist.h"
#include "db/sqlite.h"

namespace corvel {

namespace {

// Added after every LIKE built here, so the backslashes written by likeEscaped and likePattern
// escape the wildcards.
constexpr const char* escapeClause = " ESCAPE '\\'";
constexpr uint32_t searchBits = match::Path | match::Name | match::Checksums;
// Ends in WHERE; each listing in searchPackages appends one condition and ";".
constexpr const char* listingColumns =
    "SELECT identifier,type,title,version,section,priority,source,repository,filepath,algorithm,signature,"
    "footprint,size,status FROM packages WHERE ";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isOperatorChar(char c) { return c == '<' || c == '>' || c == '='; }
// Lowercase letters only, so allCondition gets its argument lowercased before the column token is
// read.
bool isColumnChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-'; }

bool hasAnyOf(const String& text, const char* chars) { return text.find_first_of(chars) != std::string::npos; }

// `text` without one pair of matching surrounding quotes.
String unquoted(const String& text) {
    // Quotes are only stripped when the first and last characters are the same quote: "'a" stays,
    // "''" becomes empty.
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front())
        return String(text.substr(1, text.size() - 2));
    return text;
}

// Position of the word "like" (any case) standing on its own, or -1.
int likeWord(const String& text) {
    // The word must have a blank or the text's end on both sides: in "name like x" it is found at
    // 5, while "unlike" is skipped. OR-ing 0x20 folds uppercase letters to lowercase.
    for (size_t i = 0; i + 4 <= text.size(); ++i) {
        if (i > 0 && !isBlank(text[i - 1])) continue;
        if (i + 4 < text.size() && !isBlank(text[i + 4])) continue;
        bool same = true;
        for (size_t k = 0; k < 4 && same; ++k) same = (text[i + k] | 0x20) == "like"[k];
        if (same) return static_cast<int>(i);
    }
    return -1;
}

bool isValidOperator(const String& op) {
    // Any other run of operator characters, such as "=>" or "<<", is refused by columnCondition.
    return op == "<" || op == ">" || op == "=" || op == "<=" || op == ">=" || op == "==" || op == "<>";
}

// Only these may compare a column with a non-numeric value.
bool isEqualityOperator(const String& op) { return op == "=" || op == "==" || op == "<>"; }

ParsedCondition failure(const String& problem) {
    ParsedCondition result;
    result.problem = problem;
    return result;
}

ParsedCondition success(const String& sql) {
    ParsedCondition result;
    result.ok = true;
    result.sql = sql;
    return result;
}

String likeCondition(const String& column, const String& pattern) {
    return String(sqlIdentifier(column) + " LIKE " + sqlQuote(likePattern(pattern)) + escapeClause);
}

// "%TEXT%" matching TEXT literally anywhere.
String containsCondition(const String& column, const String& text) {
    // The text is matched literally: "a_b" gives '%a\_b%'.
    return String(sqlIdentifier(column) + " LIKE " + sqlQuote("%" + likeEscaped(text) + "%") + escapeClause);
}

// Longer than four characters, so a bare "-src" does not count.
bool isSourceVersion(const String& version) { return version.length() > 4 && version.endsWith("-src"); }

}  // namespace

// ---- Literal helpers ------------------------------------------------------------

String likeEscaped(const String& text) {
    // Each backslash, % and _ gets a backslash in front: "50%_x" becomes "50\%\_x".
    String out;
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

// "*" and "%" both become the wildcard, while "_" and "\" are escaped; "lib*_dev" becomes
// "lib%\_dev".
String likePattern(const String& pattern) {
    String out;
    for (char c : pattern) {
        if (c == '*' || c == '%') {
            out += '%';
            continue;
        }
        if (c == '\\' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

// Embedded double quotes are doubled: a"b becomes "a""b".
String sqlIdentifier(const String& column) { return String("\"" + column.replaced("\"", "\"\"") + "\""); }

bool isPlainNumber(const String& text) {
    // Accepts "12", "-3." and ".5"; refuses "", "1e3" and "0x10".
    static const Regexpr number("^[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)$", false);
    return number.matches(text);
}

// ---- User-written conditions -------------------------------------------------------

ParsedCondition columnCondition(const String& column, const String& given) {
    const String text = trimmedText(given);
    // The tests run in a fixed order: a "like" word, then an operator, then a wildcard, and last
    // plain equality.
    const int like = likeWord(text);
    if (like >= 0) {
        // Nothing may stand before "like": "x like y" is refused.
        if (!trimmedText(text.mid(0, like)).empty()) return failure("Invalid condition '" + text + "' !");
        const String pattern = unquoted(trimmedText(text.mid(like + 4)));
        if (pattern.empty()) return failure("Missing pattern in the condition '" + text + "' !");
        return success(likeCondition(column, pattern));
    }
    const size_t at = text.find_first_of("<>=");
    if (at != std::string::npos) {
        // Text before the operator is refused: the column comes from the caller, not from the
        // condition.
        if (!trimmedText(text.mid(0, static_cast<int>(at))).empty())
            return failure("Invalid condition '" + text + "' !");
        size_t end = at;
        while (end < text.size() && isOperatorChar(text[end])) ++end;
        const String op = text.mid(static_cast<int>(at), static_cast<int>(end - at));
        if (!isValidOperator(op)) return failure("Invalid operator '" + op + "' in the condition '" + text + "' !");
        const String value = unquoted(trimmedText(text.mid(static_cast<int>(end))));
        if (value.empty()) return failure("Missing value in the condition '" + text + "' !");
        // A numeric value is inserted unquoted, having matched the number pattern, and compared
        // with ABS of the column: column size, ">= 100" gives ABS("size") >= 100.
        if (isPlainNumber(value)) return success("ABS(" + sqlIdentifier(column) + ") " + op + " " + value);
        // "<abc" fails here: text can only be compared with =, == or <>.
        if (!isEqualityOperator(op)) return failure("Not a number in the condition '" + text + "' !");
        return success(sqlIdentifier(column) + " " + op + " " + sqlQuote(value));
    }
    // A wildcard without an operator turns into a LIKE pattern; anything else is exact equality.
    if (hasAnyOf(text, "*%")) return success(likeCondition(column, text));
    return success(sqlIdentifier(column) + " = " + sqlQuote(text));
}

ParsedCondition allCondition(const String& given, const std::set<String>& columns) {
    const String text = trimmedText(given);
    // Text without wildcard or operator matches identifiers containing it: "gtk" gives
    // "identifier" LIKE '%gtk%'.
    if (!hasAnyOf(text, "*%<>=")) return success(containsCondition("identifier", text));
    size_t n = 0;
    while (n < text.size() && isColumnChar(text[n])) ++n;
    // The token counts only when the end, a blank or an operator follows it: "size>100" yields the
    // token "size" and the rest ">100".
    const bool tokenEnds = n > 0 && (n == text.size() || isBlank(text[n]) || isOperatorChar(text[n]));
    const String token = text.mid(0, static_cast<int>(n));
    if (tokenEnds && columns.count(token)) {
        const String rest = trimmedText(text.mid(static_cast<int>(n)));
        if (rest.empty()) return failure("Missing value in the condition '" + text + "' !");
        return columnCondition(token, rest);
    }
    // Text without an operator or blank is an identifier pattern: "gtk*" gives LIKE 'gtk%'.
    if (!hasAnyOf(text, "<>= \t")) return success(likeCondition("identifier", text));
    // A column-like word that the table lacks gets its own message; any other shape is just
    // invalid.
    if (tokenEnds) return failure("No such column '" + token + "' in the package database !");
    return failure("Invalid condition '" + text + "' !");
}

// ---- Filter clauses -------------------------------------------------------------------

String Tolvan::packageFilter(const String& name, int* typeMode, const String& section, const String& version) {
    // Each clause begins with " AND", so the result is appended to an existing WHERE condition.
    // *typeMode ends as 0 for no type clause, 1 when build rows are excluded, or -1 when a source
    // version picks build rows.
    if (typeMode) *typeMode = 0;
    String out;
    // Update ignores the version, so every version of the name is selected.
    if (!version.empty() && givenCommand != cmd::Update) out += " AND version = " + sqlQuote(version);
    if (!section.empty()) out += " AND section = " + sqlQuote(section);
    const bool current = name == currentArgument;
    // A "-src" version selects build rows. For the current argument this holds only when some
    // package argument starts with NAME "_"; otherwise the rules below decide.
    if (isSourceVersion(version)) {
        if (!current) return String(out + " AND type = 'build'");
        const String prefix = name + "_";
        const bool listed = std::any_of(packageArgs.begin(), packageArgs.end(),
                                        [&prefix](const String& arg) { return arg.startsWith(prefix.c_str()); });
        if (listed) {
            if (typeMode) *typeMode = -1;
            return String(out + " AND type = 'build'");
        }
    }
    // Upgrade and websync never see build rows.
    if (givenCommand == cmd::Upgrade || givenCommand == cmd::Websync) {
        if (typeMode) *typeMode = 1;
        return String(out + " AND type != 'build'");
    }
    const bool buildBit = forceBits & force::Build;
    if (command == cmd::Build) {
        if (current) return String(out + " AND type = 'build'");
    } else if (buildBit && current) {
        return String(out + " AND type = 'build'");
    }
    // List and info restrict the type only when buildAttribute is set and the caller asked for
    // typeMode; info with the build force on the current argument selects build rows instead.
    if (command == cmd::List || command == cmd::Info) {
        if (buildAttribute && typeMode) {
            if (command == cmd::Info && current && buildBit) return String(out + " AND type = 'build'");
            *typeMode = 1;
            out += " AND type != 'build'";
        }
        return out;
    }
    // Purge and remove see every type.
    if (command == cmd::Purge || command == cmd::Remove) return out;
    if (!buildBit && command != cmd::Build) {
        if (typeMode) *typeMode = 1;
        out += " AND type != 'build'";
    }
    return out;
}

String Tolvan::priorityFilter(const String& word) {
    // The '+' is searched from position 1, so a word without one after its first character is
    // compared exactly.
    if (word.find('+', 1) < 0) return String("priority = " + sqlQuote(word));
    static const char* const weights[] = {"essential", "important", "required", "standard"};
    int last = -1;
    if (word == "essential+") last = 0;
    if (word == "important+") last = 1;
    if (word == "required+") last = 2;
    if (word == "standard+") last = 3;
    // An unknown word ending in "+" gives LIKE '%', which matches every non-NULL priority.
    if (last < 0) return String("priority LIKE '%'");
    String out;
    // The weights are cumulative: "important+" gives priority = 'essential' OR priority =
    // 'important'.
    for (int i = 0; i <= last; ++i) {
        if (i > 0) out += " OR ";
        out += String("priority = '") + weights[i] + "'";
    }
    return out;
}

String Tolvan::statusFilter(const String& word) { return String("status = " + sqlQuote(word)); }

String Tolvan::selectorFilter(const String& word, const String& section) {
    // "*" selects the whole section; the section is not passed on again, so it is not repeated in
    // the filter.
    if (word == "*") return String(" section = " + sqlQuote(section) + " " + packageFilter(word, nullptr, "", ""));
    const String selector = "/" + word;
    // The word is tested with "/" in front of it, against the priority and then the status
    // selector pattern; a word matching neither is compared with priority as it stands.
    if (patterns.prioritySelector.matches(selector))
        return String("(" + priorityFilter(word) + ") " + packageFilter(word, nullptr, section, ""));
    if (!patterns.statusSelector.matches(selector))
        return String("priority = " + sqlQuote(word) + " " + packageFilter(word, nullptr, section, ""));
    return String("(" + statusFilter(word) + ") " + packageFilter(word, nullptr, section, ""));
}

String Tolvan::keywordFilter(const String& column, const String& keywords) {
    static const Regexpr separators("[ \t,;]+");
    StringList words;
    words.split(keywords, separators, SkipEmpty);
    // Without any keyword, the condition matches no row.
    if (words.empty()) return String("(1 = 0)");
    const String name = sqlIdentifier(column);
    String out = "(";
    bool first = true;
    for (const String& word : words) {
        if (!first) out += " AND";
        first = false;
        const String escaped = likeEscaped(word);
        // Each word must have a space in front of it or behind it in the column, and every word
        // must match: "gui" gives '% gui%' OR '%gui %'.
        out += " (" + name + " LIKE " + sqlQuote("% " + escaped + "%") + escapeClause + " OR " + name + " LIKE " +
               sqlQuote("%" + escaped + " %") + escapeClause + ")";
    }
    return String(out + ")");
}

// ---- Resolution ---------------------------------------------------------------------------

int Tolvan::resolvePackage(const String& name, const String& mode, const String& version, const String& section) {
    // A blacklisted name is refused before any query, with -2.
    if (blacklistActive && blacklist.count(name)) {
        printError("Package [%s] has been blacklisted !", name);
        return -2;
    }
    const bool exact = mode == "exact";
    int typeMode = 0;
    String statement = "SELECT * FROM packages WHERE ";
    if (exact)
        statement += "identifier = " + sqlQuote(name) + packageFilter(name, &typeMode, section, version);
    else
        statement += containsCondition("identifier", name) + packageFilter(name, nullptr, section, version);
    // Newest version first.
    statement += " ORDER BY version DESC;";
    // A source build listed among the package arguments makes the build force hold for the later
    // steps.
    if (exact && typeMode == -1) forceBits |= force::Build;

    int counted = 0;
    if (database && database->query(statement)) {
        // An approximate match leaves the statement open on its first row, for approximateSearch
        // to list; without a match it is finalized.
        if (!exact) {
            if (database->hasRow()) return 0;
            database->finalize();
            return -1;
        }
        StringMap row;
        for (bool more = database->hasRow() && database->rowToMap(row); more; more = database->nextRow(row)) {
            if (typeMode > 0 && row.get("type") == "build") continue;
            ++counted;
            // Each counted row overwrites these fields, so when several rows match, the last one's
            // values remain until they are cleared below.
            for (const char* key : {"type", "title", "status", "filepath", "source", "version", "revision",
                                    "archive-pkgsrc", "archive-redirect"})
                currentPackage.set(key, row.get(key));
            const String identifier = row.get("identifier");
            archiveSources.set(identifier, row.get("archive-source"));
            footprints[identifier] = row.get("footprint").toLong(nullptr, 10);
            // The download size is the larger of size and archive-size.
            downloadSizes[identifier] =
                std::max(row.get("size").toLong(nullptr, 10), row.get("archive-size").toLong(nullptr, 10));
        }
        database->finalize();
        if (counted == 1) return 0;
    } else if (database) {
        database->finalize();
    }

    // On any result but a single match, the per-version fields are cleared, so a failed resolution
    // leaves no stale version behind.
    for (const char* key : {"filepath", "status", "version", "revision"}) currentPackage.set(key, "");
    // With several versions, an exact lookup runs the query again to list them and returns -2;
    // approximate lookups and update return -1.
    if (counted >= 2) {
        printNotice("Package [%s] has more than one version !", name);
        if (!exact || givenCommand == cmd::Update) return -1;
        if (database->query(statement)) listMatches();
        database->finalize();
        return -2;
    }
    if (!version.empty()) {
        // With the command force and a pending version, a missing version fails without a message.
        if ((forceBits & force::Cmd) && !pendingVersion.empty()) return -1;
        message(colors.error, "Package [%s] with version [%s1] is not in our database !", name, version);
        return -1;
    }
    // An install that found nothing is retried once with the build force, so a package known only
    // as a build row is found; the bit is dropped again if the retry fails.
    if (exact && givenCommand == cmd::Install && !(forceBits & force::Build)) {
        forceBits |= force::Build;
        const int again = resolvePackage(name, mode, version, section);
        if (again != 0) forceBits &= ~force::Build;
        return again;
    }
    if (exact) {
        printError("Package [%s] is not in our database !", name);
        return -1;
    }
    return -1;
}

// Returns 1 after listing partial matches and -1 when none match; it relies on resolvePackage
// leaving the approximate query open.
int Tolvan::approximateSearch(const String& name, const String& section) {
    printPlain("Searching our package database for partial matches ...");
    if (resolvePackage(name, "approx", "", section) != 0) {
        if (command == cmd::Build && name == currentArgument)
            printError("No matches for build package [%s] was found in our database !", name);
        else
            printError("No partial matches found using pattern '%s' !", name);
        return -1;
    }
    if (database && database->hasRow()) listMatches();
    return 1;
}

// ---- Listing and searching ---------------------------------------------------------------------

namespace {

// The columns of the `packages` table.
std::set<String> packageColumns(SQLITE& db) {
    std::set<String> columns;
    // Each row of table_info names one column in its "name" field; a failed query leaves the set
    // empty.
    if (db.query("PRAGMA main.table_info(packages);")) {
        StringMap row;
        for (bool more = db.hasRow() && db.rowToMap(row); more; more = db.nextRow(row))
            columns.insert(row.get("name"));
    }
    db.finalize();
    return columns;
}

}  // namespace

bool Tolvan::searchPackages(const String& argument, const String& kind) {
    if (!database) return false;
    String statement;
    if (command == cmd::Search && kind == "search") {
        String name = argument, version, section;
        if (!splitPackageArgument(name, version, section)) return false;
        // Search takes the argument as a selector: a priority, a status, "*" or another priority
        // word.
        statement = listingColumns + selectorFilter(name, section) + ";";
    } else if (kind == "tags" || kind == "text") {
        String condition = "(" + keywordFilter("tags", argument);
        if (kind == "text") condition += " OR " + keywordFilter("text", argument);
        condition += ")";
        if (!language.empty()) condition += " AND locale = " + sqlQuote(language);
        // At verbosity 3 and above the descriptions are listed with their tags and text; below
        // that, the matching packages are listed.
        if (verbosity >= 3)
            statement = "SELECT identifier,version,tags,text FROM descriptions.descriptions WHERE " + condition + ";";
        else
            statement = String(listingColumns) +
                        "identifier IN (SELECT identifier FROM descriptions.descriptions WHERE " + condition + ");";
    } else if (kind == "priority" && patterns.prioritySelector.matches("/" + argument)) {
        statement = listingColumns + priorityFilter(argument) + ";";
    } else if (kind == "status" && patterns.statusSelector.matches("/" + argument)) {
        statement = listingColumns + statusFilter(argument) + ";";
    } else {
        const std::set<String> columns = packageColumns(*database);
        if (columns.empty()) return false;
        ParsedCondition condition;
        if (kind == "all") {
            // Lowercased because isColumnChar only accepts lowercase column names.
            condition = allCondition(argument.lower(), columns);
        } else if (!columns.count(kind)) {
            condition.problem = "No such column '" + kind + "' in the package database !";
        } else {
            condition = columnCondition(kind, argument);
        }
        if (!condition.ok) {
            printError(condition.problem);
            return false;
        }
        statement = listingColumns + condition.sql + ";";
    }
    if (!database->query(statement)) {
        database->finalize();
        return false;
    }
    if (verbosity < 3)
        showTable("listing");
    else
        showLines("listing");
    return true;
}

bool Tolvan::expandSelector(const String& argument, StringMap& map) {
    String name = argument, version, section;
    if (!splitPackageArgument(name, version, section)) return false;
    const int answer = queryPackage(name, version, "prio-section", false, section);
    map.clear();
    if (answer == 0 && database) {
        // Each row maps its first column to its second; an empty identifier is skipped.
        for (bool row = database->hasRow(); row; row = database->step() == 1) {
            const String identifier = database->columnText(0);
            if (!identifier.empty()) map.set(identifier, database->columnText(1));
        }
        database->finalize();
    }
    if (map.empty()) {
        printError("No results found for [%s] !", argument);
        return false;
    }
    return true;
}

bool Tolvan::findFileOwner(const String& text, const String& version) {
    if (matchMode & searchBits) {
        if (queryPackage(text, version, "manifest", true) == 0) return true;
        // The message names the match mode; search by checksum alone falls back to the path
        // wording.
        const bool exact = matchMode & match::Exact;
        String head;
        if (matchMode & match::Path)
            head = exact ? "No file, with a path matching '%s', " : "No file, with '%s' in its path, ";
        else if (matchMode & match::Name)
            head = exact ? "No file, with a name matching '%s', " : "No file, with '%s' in its filename, ";
        else
            head = "No file, with '%s' in its path, ";
        printError(head + "was found in any package manifest !\n", text);
        return false;
    }
    String name = text, wanted = version, section;
    if (!splitPackageArgument(name, wanted, section)) return false;
    name.toLower();
    currentArgument = name;
    const int resolved = resolvePackage(name, "exact", wanted, section);
    // A name with no match brings a partial-match search; -2 fails without one.
    if (resolved == -1) {
        approximateSearch(name, section);
        return false;
    }
    if (resolved != 0) return false;
    // With no version given, the resolved package's version is listed.
    const String listed = wanted.empty() ? currentPackage.get("version") : wanted;
    return queryPackage(name, listed, "manifest", true, section) == 0;
}

String Tolvan::packageCacheFolder(const String& name) const { return packageFolder(name); }

void Tolvan::checkPackageStatus(StatusCheckSet& set, StringList& names) {
    // Duplicates are dropped, and the first occurrence keeps its place.
    StringList unique;
    std::set<String> seen;
    for (const String& name : set.packages)
        if (seen.insert(name).second) unique.push_back(name);
    set.packages = unique;

    if (verbosity > 0) std::fputs(colors.cyan.c_str(), stdout);
    const int total = unique.count();
    int done = 0;
    for (const String& name : unique) {
        ++done;
        if (verbosity > 0) progressBar("Checking package status", name, 27, done, total);
        // A name that the brief query does not answer is recorded as missing; status, version and
        // build number are then read from currentPackage.
        if (queryPackage(name, "", "brief", false) != 0) {
            set.missing.push_back(name);
            continue;
        }
        const String status = currentPackage.get("status");
        const String installed = currentPackage.get("version");
        const String build = currentPackage.get("build-nb");
        bool essential = false;
        if (database) {
            StringMap row;
            essential = database->queryRow("SELECT priority FROM packages WHERE identifier = " + sqlQuote(name) +
                                               " AND priority = 'essential' LIMIT 1;",
                                           row);
            database->finalize();
        }
        // Only installed, updated or essential packages are considered.
        if (status != "installed" && status != "updated" && !essential) continue;
        const String release = set.versions.get(name);
        const int order = compareVersions(release, installed);
        // Newer means a greater release version, or the same version with a greater build number:
        // installed 1.2 build 1 against release 1.2 build 2 counts. The upgrade force takes every
        // package.
        const bool newer = order > 0 || (order == 0 && compareVersions(set.builds.get(name), build) > 0);
        if (!newer && !(forceBits & force::Upgrade)) continue;
        set.updates.set(name, release);
        // A name is only added to names once.
        if (names.indexOf(name) < 0) names.push_back(name);
    }
    if (verbosity > 0) std::fputs(colors.reset.c_str(), stdout);
    // The newline is written even when verbosity is 0.
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// ---- Hand-over to the query catalogue ------------------------------------------------------------

Tolvan::QueryViewsInstaller::QueryViewsInstaller(Tolvan& app) {
    // The lambdas capture nothing and take the Tolvan as an argument, so they serve whichever
    // instance the catalogue passes; the packageFilter view passes no typeMode.
    app.catalogueViews.showTable = [](Tolvan& self, const String& kind) { return self.showTable(kind); };
    app.catalogueViews.showLines = [](Tolvan& self, const String& kind) { return self.showLines(kind); };
    app.catalogueViews.packageFilter = [](Tolvan& self, const String& name, const String& section,
                                          const String& version) {
        return self.packageFilter(name, nullptr, section, version);
    };
    app.catalogueViews.selectorFilter = [](Tolvan& self, const String& word, const String& section) {
        return self.selectorFilter(word, section);
    };
}

}  // namespace corvel
