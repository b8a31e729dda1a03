// The process-wide translation catalog: texts for label keys, read once at
// start-up from ".map" files (key-value format) in the shared catalog folders
// and in the program's own folder.
#pragma once

#include "core/i-string.h"
#include "core/i-strlist.h"
#include "core/i-strmap.h"

namespace corvel {

// Reads LANGUAGE.map (LANGUAGE "en_US" when empty) from every shared catalog
// folder in order when `sharedFolders` is set, then from the program's own
// folder ROOT + program + "/i18n-l10n/"; later files overwrite earlier keys.
// Answers whether the program's file, or at least one shared file, was read.
// A missing program folder is reported on standard error.
bool loadTranslations(const String& program, const String& language, bool sharedFolders);

// The catalog text for `key`, else for `prefix` + `key`, else a text made
// from the key: "L_INSTALL_NOW" gives "Install Now", "TIP_NO_FILE" gives
// "No file", any other key comes back unchanged.
String translate(const String& key, const String& prefix = emptyString);

// translate(key, "L_") with every "%1" replaced by `arg` when it is given.
String label(const String& key, const String& arg = emptyString);

// The shared catalog folders, tried in order; they start as
// "/etc/desktop/i18n-l10n/" and "/etc/xdg/corvelos/i18n-l10n/".
StringList& translationFolders();
void addTranslationFolder(const String& folder);

// The folder that holds the programs' own catalog folders, "/usr/share/"
// unless changed.
const String& programShareRoot();
void setProgramShareRoot(const String& root);

// The language of the last loadTranslations ("en_US" before any).
const String& translationLanguage();

// The catalog itself, and a way to empty it.
StringMap& translationCatalog();
void clearTranslations();

}  // namespace corvel
