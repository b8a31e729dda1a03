/*
 * Tests how translation keys become text, how catalog entries and prefixed keys are looked up, how
 * label fills in its argument, and how loadTranslations reads one map file per language from the
 * shared folders and then from the program's own folder under the share root. The fixture points
 * all of these globals at temporary folders and restores them after each test. Output that loading
 * writes to standard error is captured so the missing-folder report can be compared exactly.
 */
#include "app/translations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/stdio-redirect.h"
#include "test-support.h"

namespace corvel {
namespace {

using test::OutputCapture;
using test::TempDir;

// Points the catalog at private folders: two shared folders and a share root
// that holds the program's own folder. Everything is put back afterwards.
class TranslationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals are saved before anything is cleared; otherwise TearDown would restore the
        // temporary folders instead of the defaults.
        savedFolders = translationFolders();
        savedRoot = programShareRoot();
        translationFolders().clear();
        addTranslationFolder(first.path());
        // The trailing slash on this folder still lets its file be found in
        // LaterFilesOverrideEarlierOnes.
        addTranslationFolder(second.path() + "/");
        setProgramShareRoot(root.path() + "/");
        clearTranslations();
    }
    void TearDown() override {
        translationFolders() = savedFolders;
        setProgramShareRoot(savedRoot);
        // Clearing here keeps entries loaded or set by one test out of the next.
        clearTranslations();
    }

    std::string ownFolder() const { return root.path() + "/tolvan/i18n-l10n/"; }

    // Runs loadTranslations and keeps what it wrote on standard error.
    bool load(const String& language, bool shared, std::string& errors) {
        bool result = false;
        // Only descriptor 2 is redirected, and only for this call; the capture is destroyed at
        // return, which puts standard error back.
        OutputCapture capture(2);
        if (!capture.ok()) {
            errors = "<capture failed>";
            return false;
        }
        result = loadTranslations("tolvan", language, shared);
        // text flushes the C streams first, so a report still sitting in the stderr buffer is
        // included.
        errors = capture.text();
        return result;
    }

    TempDir first, second, root;
    StringList savedFolders;
    String savedRoot;
};

TEST_F(TranslationsTest, SharedFoldersStartWithTheSystemFolders) {
    // savedFolders was copied in SetUp before the list was cleared, so it still holds the default
    // folders in their default order.
    ASSERT_GE(savedFolders.size(), 2u);
    auto it = savedFolders.begin();
    EXPECT_EQ(*it++, "/etc/desktop/i18n-l10n/");
    EXPECT_EQ(*it, "/etc/xdg/corvelos/i18n-l10n/");
    EXPECT_EQ(savedRoot, "/usr/share/");
}

// Without an entry, an L_ key drops the prefix, turns underscores into spaces and title-cases each
// word. For example, "L_updating_FONT_cache" becomes "Updating Font Cache", and "L_A__B" becomes
// "A  B" with two spaces. A TIP_ key capitalises only its first character. Any other key comes
// back unchanged.
TEST_F(TranslationsTest, KeysWithoutEntryMakeTheirOwnText) {
    struct Case {
        const char* key;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"L_CHECK_DISK", "Check Disk"},
        {"TIP_CHECK_DISK", "Check disk"},
        {"CHECK_DISK", "CHECK_DISK"},
        {"L_INSTALL_NOW", "Install Now"},
        {"TIP_NO_FILE", "No file"},
        {"L_updating_FONT_cache", "Updating Font Cache"},
        {"L_A__B", "A  B"},
        {"L_", ""},
        {"TIP_", ""},
        {"XL_CHECK", "XL_CHECK"},
        {"l_check", "l_check"},
        // UTF-8: lower case, then title case of the first character.
        {"L_\xc3\x89""CRAN_\xc3\x89TEINT", "\xc3\x89""cran \xc3\x89teint"},
        {"TIP_\xc3\x89""CRAN_\xc3\x89TEINT", "\xc3\x89""cran \xc3\xa9teint"},
        // Not UTF-8: handled byte by byte without harm.
        {"L_AB_\xff", "Ab \xff"},
    };
    for (const Case& c : cases) EXPECT_EQ(translate(c.key), c.text) << c.key;
}

// The bare key is looked up first and the prefixed key second. So "CHECK" with "L_" gets "Check
// entry", not "Prefixed check". When neither is found, the bare key is returned without the prefix
// rules, as with "SAVE" and "TIP_".
TEST_F(TranslationsTest, CatalogEntriesWinThenThePrefixedKey) {
    StringMap& catalog = translationCatalog();
    catalog.set("L_CHECK_DISK", "Verify the disk");
    catalog.set("CHECK", "Check entry");
    catalog.set("L_CHECK", "Prefixed check");
    catalog.set("L_SAVE", "Save it");
    catalog.set("L_EMPTY", "");
    struct Case {
        const char* key;
        const char* prefix;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"L_CHECK_DISK", "", "Verify the disk"},
        {"CHECK", "L_", "Check entry"},
        {"SAVE", "L_", "Save it"},
        {"SAVE", "", "SAVE"},
        {"SAVE", "TIP_", "SAVE"},
        // An empty text counts as no text.
        {"L_EMPTY", "", "Empty"},
    };
    for (const Case& c : cases) EXPECT_EQ(translate(c.key, c.prefix), c.text) << c.key << " " << c.prefix;
}

// label looks the key up with the L_ prefix and replaces every %1 with the argument. An empty
// argument leaves %1 in place, and a lone % is untouched. "L_COPY_%1" has no entry, so it first
// becomes "Copy %1" and then "Copy a".
TEST_F(TranslationsTest, LabelFillsInItsArgument) {
    translationCatalog().set("L_FILES", "%1 files, %1 in total");
    translationCatalog().set("L_PERCENT", "100% done");
    struct Case {
        const char* key;
        const char* arg;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"L_FILES", "3", "3 files, 3 in total"},
        {"FILES", "7", "7 files, 7 in total"},
        {"L_FILES", "", "%1 files, %1 in total"},
        {"L_PERCENT", "x", "100% done"},
        {"L_UPDATING_FONT_CACHE", "", "Updating Font Cache"},
        {"L_COPY_%1", "a", "Copy a"},
        {"COPY_FILES", "", "COPY_FILES"},
    };
    for (const Case& c : cases) EXPECT_EQ(label(c.key, c.arg), c.text) << c.key;
}

// Files are read in folder order, first, then second, then the program's own folder, and a later
// value replaces an earlier one. That is why "who" ends as "own" and "shared" as "second", while
// keys found in only one file survive.
TEST_F(TranslationsTest, LaterFilesOverrideEarlierOnes) {
    first.write("en_US.map", "who = first\nonly_first = 1\nshared = first\n");
    second.write("en_US.map", "who = second\nshared = second\nonly_second = 2\n");
    root.write("tolvan/i18n-l10n/en_US.map", "who = own\nonly_own = 3\n");
    std::string errors;
    EXPECT_TRUE(load("en_US", true, errors));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(translate("who"), "own");
    EXPECT_EQ(translate("shared"), "second");
    EXPECT_EQ(translate("only_first"), "1");
    EXPECT_EQ(translate("only_second"), "2");
    EXPECT_EQ(translate("only_own"), "3");
}

// The result is true when at least one file was read. The missing-folder line appears only when
// nothing was read and the own folder is absent. With an empty own folder, nothing is reported.
TEST_F(TranslationsTest, ResultAndMissingFolderReport) {
    struct Case {
        const char* name;
        bool sharedFile;
        bool ownFolder;
        bool ownFile;
        bool sharedFolders;
        bool result;
        bool reported;
    };
    const std::vector<Case> cases = {
        {"own file alone", false, true, true, true, true, false},
        {"shared file alone, no own folder", true, false, false, true, true, false},
        {"both", true, true, true, true, true, false},
        {"nothing, no own folder", false, false, false, true, false, true},
        {"nothing, empty own folder", false, true, false, true, false, false},
        {"shared file skipped, no own folder", true, false, false, false, false, true},
        {"shared file skipped, own file", true, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        TempDir shared, share;
        translationFolders().clear();
        addTranslationFolder(shared.path());
        setProgramShareRoot(share.path() + "//");  // doubled slashes are collapsed
        clearTranslations();
        if (c.sharedFile) shared.write("en_US.map", "from_shared = yes\n");
        if (c.ownFolder) std::filesystem::create_directories(share.path() + "/tolvan/i18n-l10n");
        if (c.ownFile) share.write("tolvan/i18n-l10n/en_US.map", "from_own = yes\n");

        std::string errors;
        EXPECT_EQ(load("en_US", c.sharedFolders, errors), c.result) << c.name;
        const std::string expected =
            c.reported ? "No such folder -- " + share.path() + "/tolvan/i18n-l10n/\n" : std::string();
        EXPECT_EQ(errors, expected) << c.name;
        EXPECT_EQ(translationCatalog().contains("from_shared"), c.sharedFile && c.sharedFolders) << c.name;
        EXPECT_EQ(translationCatalog().contains("from_own"), c.ownFile) << c.name;
    }
}

TEST_F(TranslationsTest, LanguageChoosesTheFile) {
    first.write("en_US.map", "hello = Hello\n");
    first.write("de_DE.map", "hello = Hallo\n");
    struct Case {
        const char* language;
        const char* current;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"", "en_US", "Hello"},
        {"de_DE", "de_DE", "Hallo"},
        {"en_US", "en_US", "Hello"},
    };
    for (const Case& c : cases) {
        clearTranslations();
        std::string errors;
        EXPECT_TRUE(load(c.language, true, errors)) << c.language;
        EXPECT_EQ(translationLanguage(), c.current) << c.language;
        EXPECT_EQ(translate("hello"), c.text) << c.language;
    }
    clearTranslations();
    std::string errors;
    // A language without a file still becomes the current language but loads nothing. So "hello"
    // falls back to itself, and the de_DE entry does not linger.
    EXPECT_FALSE(load("fr_FR", true, errors));
    EXPECT_EQ(translationLanguage(), "fr_FR");
    EXPECT_EQ(translate("hello"), "hello");
}

}  // namespace
}  // namespace corvel
