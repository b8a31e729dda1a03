/*
 * Keeps one process-wide translation state: the catalog, the shared catalog folders, the root of
 * the programs' own folders and the current language. loadTranslations adds LANGUAGE.map from each
 * shared folder, then from the program's own folder, to the catalog without emptying it first.
 * translate and label look a key up directly, then with a prefix, and otherwise turn the key
 * itself into readable text. The other functions read or change the state; folder or root changes
 * affect only the next loadTranslations.
 */
#include "app/translations.h"

#include <glib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace corvel {

namespace {

constexpr const char* defaultLanguage = "en_US";

struct TranslationState {
    StringMap catalog;
    StringList folders;
    // Paths are joined with an extra "/" and passed through collapseSlashes, so a root with or
    // without a trailing slash gives the same folder.
    String shareRoot = "/usr/share/";
    String language = defaultLanguage;

    TranslationState() {
        folders.push_back(String("/etc/desktop/i18n-l10n/"));
        folders.push_back(String("/etc/xdg/corvelos/i18n-l10n/"));
    }
};

// Created on first use and kept until the process ends, so that messages
// printed while the process exits can still be translated.
TranslationState& state() {
    static TranslationState* shared = new TranslationState;
    return *shared;
}

// Removes one slash from each "//" until none is left, so "/usr/share//prog/i18n-l10n/" becomes
// "/usr/share/prog/i18n-l10n/" and "a///b" becomes "a/b".
String collapseSlashes(String path) {
    std::string::size_type pos;
    while ((pos = path.std::string::find("//")) != std::string::npos) path.std::string::erase(pos, 1);
    return path;
}

// lstat does not follow links, so a symbolic link to a folder counts as no folder here.
bool isFolder(const String& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void replaceEvery(std::string& text, const std::string& from, const std::string& to) {
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Moving past the inserted text keeps a replacement that itself contains `from` from being
        // replaced again, which would loop forever.
        pos += to.size();
    }
}

// Lower case of the whole text, UTF-8 aware; plain ASCII lowering for text
// that is not valid UTF-8.
std::string lowered(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        std::string copy = text;
        for (char& c : copy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return copy;
    }
    gchar* low = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string result = low ? low : "";
    g_free(low);
    return result;
}

// The character starting at `pos` in title case; answers the byte length of
// the original character through `used`.
std::string titleCharAt(const std::string& text, std::string::size_type pos, std::string::size_type& used) {
    const char* start = text.data() + pos;
    const std::string::size_type left = text.size() - pos;
    gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(left));
    // glib answers -1 for an invalid sequence and -2 for one cut short at the end; then only that
    // single byte is taken, upper-cased as ASCII.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        used = 1;
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(*start))));
    }
    used = static_cast<std::string::size_type>(g_utf8_next_char(start) - start);
    gchar out[8] = {};
    const gint n = g_unichar_to_utf8(g_unichar_totitle(c), out);
    return std::string(out, static_cast<std::string::size_type>(n));
}

// Lower-cases `text` and title-cases its first character, or the first
// character of every blank-separated word.
String titleCased(const std::string& text, bool everyWord) {
    const std::string low = lowered(text);
    std::string result;
    bool wordStart = true;
    std::string::size_type pos = 0;
    while (pos < low.size()) {
        // Only the space character separates words, and after it a new word starts only when
        // everyWord is set; so with everyWord false, " no file" keeps its first letter lower case.
        if (low[pos] == ' ') {
            result += ' ';
            wordStart = everyWord;
            ++pos;
            continue;
        }
        if (!wordStart) {
            result += low[pos++];
            continue;
        }
        std::string::size_type used = 1;
        result += titleCharAt(low, pos, used);
        pos += used;
        wordStart = false;
    }
    return String(std::move(result));
}

// The readable text made from a key that has no catalog entry.
String textFromKey(const String& key) {
    // "L_INSTALL_NOW" becomes "INSTALL NOW", is lowered to "install now", then gives "Install
    // Now"; a "TIP_" key capitalizes only its first word.
    if (key.startsWith("L_")) {
        std::string words = key.substr(2);
        for (char& c : words) c = c == '_' ? ' ' : c;
        return titleCased(words, true);
    }
    if (key.startsWith("TIP_")) {
        std::string words = key.substr(4);
        for (char& c : words) c = c == '_' ? ' ' : c;
        return titleCased(words, false);
    }
    return key;
}

bool lookup(const String& key, String& text) {
    const StringMap& catalog = state().catalog;
    auto found = catalog.find(key);
    // An entry with an empty text counts as missing, so translate goes on to the prefixed key or
    // to the text made from the key.
    if (found == catalog.end() || found->second.empty()) return false;
    text = found->second;
    return true;
}

bool readCatalogFile(const String& folder, const String& language) {
    return state().catalog.read(collapseSlashes(folder + "/" + language + ".map"));
}

}  // namespace

bool loadTranslations(const String& program, const String& language, bool sharedFolders) {
    TranslationState& shared = state();
    // The language is stored before any file is read, so translationLanguage reports it even when
    // nothing loads.
    shared.language = language.empty() ? String(defaultLanguage) : language;
    int sharedRead = 0;
    if (sharedFolders) {
        for (const String& folder : shared.folders)
            if (readCatalogFile(folder, shared.language)) ++sharedRead;
    }
    const String ownFolder = collapseSlashes(shared.shareRoot + "/" + program + "/i18n-l10n/");
    const bool ownRead = readCatalogFile(ownFolder, shared.language);
    if (ownRead || sharedRead > 0) return true;
    // When the own folder exists but its file is missing or fails to read, and no shared file was
    // read, the call fails without a message.
    if (!isFolder(ownFolder)) {
        const std::string line = "No such folder -- " + ownFolder + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    return false;
}

String translate(const String& key, const String& prefix) {
    String text;
    if (lookup(key, text)) return text;
    // For label("INSTALL") this tries "INSTALL", then "L_INSTALL"; with neither present "INSTALL"
    // comes back unchanged, as only keys that themselves start with "L_" or "TIP_" are rewritten.
    if (!prefix.empty() && lookup(prefix + key, text)) return text;
    return textFromKey(key);
}

String label(const String& key, const String& arg) {
    String text = translate(key, "L_");
    if (!arg.empty()) replaceEvery(text, "%1", arg);
    return text;
}

// The reference lets callers edit the list in place; edits matter only to later loadTranslations
// calls.
StringList& translationFolders() { return state().folders; }

void addTranslationFolder(const String& folder) { state().folders.push_back(folder); }

const String& programShareRoot() { return state().shareRoot; }

void setProgramShareRoot(const String& root) { state().shareRoot = root; }

const String& translationLanguage() { return state().language; }

StringMap& translationCatalog() { return state().catalog; }

void clearTranslations() { state().catalog.clear(); }

}  // namespace corvel
