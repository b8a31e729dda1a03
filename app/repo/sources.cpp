// The sources list: loading the accepted lines, generating the list for a
// country from the factory mirror list, the user-agent list, the lines built
// for a --location, and the repository paths derived from the release.
#include "app/repo/sources.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "app/tolvan.h"
#include "core/i-infile.h"
#include "core/i-regexpr.h"

namespace corvel {

const char* const ownHostDomain = "corvelos.org";
// Joined with "|" because it is inserted as a regex alternation; an empty country answer selects
// all of these codes.
const char* const defaultMirrorCountries = "au|at|ca|us|ru|bg|br|ch|nl|gb|de|dk|hk|tw|ie|it|fr|fi|gr|id|jp";

namespace {

const char* const networkLinePattern = "^(http|https|tftp|ftp|rsync)://";
const char* const sourceLinePattern = "^(http|https|tftp|ftp|rsync|file|cdrom|dvd|usb|zip|media|drive|disk):";
const char* const urlWithScheme = "^(file|http|https|tftp|ftp|rsync)[:][/]+";
// Limits how many country answers writeSourcesFromMirrors tries.
const int attemptsForCountry = 5;

String collapsedSlashes(String path) {
    while (path.contains("//")) path.replace("//", "/");
    return path;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips blanks, CR and LF from the end only; "a b \r" becomes "a b".
String withoutTrailingBlanks(String text) {
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

// Appends every line of `lines` that the pattern finds, in order.
void appendMatching(const StringList& lines, const Regexpr& pattern, StringList& into) {
    for (const String& line : lines)
        if (pattern.search(line)) into.push_back(line);
}

// A blank inside a field is written with a backslash before it.
String escapedField(const String& text) {
    String out;
    for (char c : text) {
        if (isBlank(c)) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

// Splits on blanks, CR and LF. A run of separators yields no empty field.
StringList sourceLineFields(const String& line) {
    StringList fields;
    String field;
    bool inField = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size() && isBlank(line[i + 1])) {
            field.push_back(line[++i]);
            inField = true;
            continue;
        }
        if (isBlank(c) || c == '\r' || c == '\n') {
            if (inField) fields.push_back(field);
            field.clear();
            inField = false;
            continue;
        }
        field.push_back(c);
        inField = true;
    }
    if (inField) fields.push_back(field);
    return fields;
}

// Fields are numbered from 1; 0, a negative index or an index past the last field gives an empty
// string.
String sourceLineField(const String& line, int index) {
    if (index < 1) return String();
    const StringList fields = sourceLineFields(line);
    int n = 1;
    for (const String& field : fields) {
        if (n++ == index) return field;
    }
    return String();
}

String sourceScheme(const String& site) {
    const int colon = site.find(':');
    if (colon <= 0) return String();
    return site.mid(0, colon).lower();
}

bool isNetworkScheme(const String& scheme) {
    static const Regexpr pattern("^(http|https|tftp|ftp|rsync)$");
    return pattern.matches(scheme);
}

bool isLocalScheme(const String& scheme) {
    static const Regexpr pattern("^(file|cdrom|dvd|usb|zip|media|drive|disk)$");
    return pattern.matches(scheme);
}

bool isOwnVariant(const String& variant) {
    static const Regexpr pattern("^(corvel|corvelos)$");
    return pattern.matches(variant);
}

bool isOwnRepositoryLine(const String& line) {
    if (isOwnVariant(sourceLineField(line, column::Variant))) return true;
    return sourceLineField(line, column::Site).lower().contains(ownHostDomain);
}

String sourceBaseUrl(const String& line) {
    String base = sourceLineField(line, column::Site) + sourceLineField(line, column::Archive);
    if (base.endsWith("/")) base.pop_back();
    return base;
}

// With no force bits this is "^(http|https)[:]//"; with both bits set it is
// "^(http|https|tftp|ftp|rsync)[:]//". Local lines never pass either form.
String acceptedSchemePattern(uint32_t forceBits) {
    String pattern = "^(http|https%ftp%rsync)[:]//";
    pattern.replace("%ftp", (forceBits & force::Ftp) ? "|tftp|ftp" : "");
    pattern.replace("%rsync", (forceBits & force::Rsync) ? "|rsync" : "");
    return pattern;
}

// lstat is used, so a symbolic link is not present even when it points to a file; an empty file is
// not present either.
bool isPresentFile(const String& path) {
    struct stat record {};
    if (path.empty() || ::lstat(path.c_str(), &record) != 0) return false;
    return S_ISREG(record.st_mode) && record.st_size > 0;
}

StringList readTextLines(const String& path) {
    StringList lines;
    InputFile file(path);
    if (!file.open()) return lines;
    String line;
    bool continued = false;
    while (file.readLine(line, continued)) lines.push_back(withoutTrailingBlanks(line));
    return lines;
}

// "a.b" becomes "a\.b", so the text matches only itself.
String regexEscaped(const String& text) {
    String out;
    for (char c : text) {
        if (std::strchr(".[]()*+?{}|^$\\", c)) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A line qualifies when ownHostDomain or the country code, between blanks, appears before the
// distribution name. The country is inserted unescaped, so "us|de" acts as an alternation.
StringList collectCountryMirrors(const StringList& factoryLines, const String& country, const String& distro) {
    const String condition = "(" + regexEscaped(ownHostDomain) + "|[[:blank:]](" + country + ")[[:blank:]]).*" +
                             regexEscaped(distro);
    const Regexpr secureLine("https://.*" + condition);
    const Regexpr networkLine(String(networkLinePattern) + ".*" + condition);

    StringList taken;
    appendMatching(factoryLines, secureLine, taken);
    appendMatching(factoryLines, networkLine, taken);
    // With fewer than two lines the country counts as failed, and no extra lines are added.
    if (taken.count() < 2) return taken;

    // The trailing class allows flag words made of those letters, such as "nocert" or "gpg", after
    // the family name.
    const Regexpr extraFamily(String(networkLinePattern) + ".*[[:blank:]](slacky|slackbuilds|salix)[[:blank:]nocertgp]*$");
    appendMatching(factoryLines, extraFamily, taken);
    // For "us", every network line with a "us" locale is taken as well, whatever its distribution.
    if (country == "us") {
        const Regexpr usLine(String(networkLinePattern) + ".*[[:blank:]]us[[:blank:]]");
        appendMatching(factoryLines, usLine, taken);
    }
    return taken;
}

String sourcesListText(const StringList& factoryLines, const String& country, const StringList& mirrors) {
    static const Regexpr countryLine("^COUNTRY=");
    static const Regexpr sourceLine(sourceLinePattern);
    bool hasCountryLine = false;
    for (const String& line : factoryLines) {
        if (countryLine.search(line)) {
            hasCountryLine = true;
            break;
        }
    }

    String text;
    for (const String& line : factoryLines) {
        // The factory header is copied up to its COUNTRY= line, or, when it has none, up to its
        // first source line.
        if (hasCountryLine ? countryLine.search(line) : sourceLine.search(line)) break;
        text += line + "\n";
    }
    text += "COUNTRY=" + country + "\n";
    text += "# Site       Archive    Locale    Repository    Arch    Variant\n";
    text += "#" + String('-', 70) + "\n";
    text += String("# www.") + ownHostDomain + " must be the 1st entry, your default entry should be 2nd.\n\n";
    for (const String& line : mirrors) text += line + "\n";
    return text;
}

bool Tolvan::loadSources(bool regenerate) {
    const String conf = confPath();
    // The agent list is read only once per process; blank lines and "#" lines are skipped.
    if (httpAgents.empty()) {
        for (const String& line : readTextLines(conf + "http-agents.lst")) {
            String agent = line;
            agent.trim(true);
            if (!agent.empty() && !agent.startsWith("#")) httpAgents.push_back(agent);
        }
    }

    mirrorLines.clear();
    sourcesPath = collapsedSlashes(conf + "/sources.lst");
    // A missing or empty sources.lst is generated from the factory mirrors first.
    if (regenerate || !isPresentFile(sourcesPath)) {
        if (!writeSourcesFromMirrors()) return false;
    }

    // Only network lines in schemes allowed by the current force bits become mirror lines.
    const Regexpr accepted(acceptedSchemePattern(forceBits));
    const StringList lines = readTextLines(sourcesPath);
    appendMatching(lines, accepted, mirrorLines);
    if (mirrorLines.empty()) {
        printError("No valid mirrors were found !");
        return false;
    }

    // Only the first WEBSYNC= line is used; its second "="-separated field becomes websyncUrl.
    static const Regexpr websyncLine("^WEBSYNC=");
    for (const String& line : lines) {
        if (!websyncLine.search(line)) continue;
        websyncUrl = line.field('=', 2);
        websyncUrl.trim(true);
        break;
    }
    return true;
}

// Asks for a country until at least two mirrors are found, up to attemptsForCountry times. The
// answer falls back to the "default-mirrors" setting and then to defaultMirrorCountries.
bool Tolvan::writeSourcesFromMirrors() {
    const String path = collapsedSlashes(confPath() + "/sources.lst");
    const StringList factoryLines = readTextLines(factoryMirrorsPath(true));
    const bool noQuestions = assumeYes || autoYes;

    StringList taken;
    for (int attempt = 1; attempt <= attemptsForCountry; ++attempt) {
        // A country kept from a previous run, or from syncMirrorList's reset, decides whether the
        // question is asked.
        if (mirrorCountry.empty()) {
            String answer;
            if (!noQuestions) ask("Please enter a two-letter code for country: ", answer);
            answer.trim(true);
            if (answer.empty()) {
                answer = settings.get("default-mirrors");
                answer.trim(true);
            }
            if (answer.empty()) answer = defaultMirrorCountries;
            mirrorCountry = answer.lower();
        }

        taken = collectCountryMirrors(factoryLines, mirrorCountry, distroName);
        // Two lines are the minimum for a usable list.
        if (taken.count() >= 2) break;

        printError("No mirrors were found for [%s] !", mirrorCountry);
        mirrorCountry.clear();
        taken.clear();
        if (attempt == attemptsForCountry) break;
        String answer;
        // Without questions, the first failed country ends the call.
        if (noQuestions || !ask("Continue (n/y) [n]: ", answer)) return false;
    }

    // Writing to ".new" and then renaming keeps the old list whole if the write fails.
    const String temporary = path + ".new";
    if (!OutputFile::writeFile(temporary, sourcesListText(factoryLines, mirrorCountry, taken), 0644) ||
        std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        printError("Cannot write '%s' !", path);
        return false;
    }
    // After the fifth failure the file is still written, without mirror lines, and false is
    // returned.
    return !taken.empty();
}

// Without fallback, the main factory path is returned whether or not it exists. With fallback, the
// main list is used if present; otherwise the per-distribution list is copied into its place;
// failing both, factory/sources.lst is used.
String Tolvan::factoryMirrorsPath(bool fallback) {
    const String conf = confPath();
    const String path = collapsedSlashes(conf + "/factory/MIRRORS.txt");
    if (!fallback || isPresentFile(path)) return path;

    const String distroCopy = collapsedSlashes(conf + "/factory/" + distroName + "/MIRRORS.txt");
    if (isPresentFile(distroCopy)) {
        // A link in the list's place is replaced, never written through.
        struct stat record {};
        if (::lstat(path.c_str(), &record) == 0 && S_ISLNK(record.st_mode)) ::unlink(path.c_str());
        // When the copy cannot be made, the per-distribution list itself is
        // still the best source of mirrors.
        return copyFile(distroCopy, path) ? path : distroCopy;
    }
    return collapsedSlashes(conf + "/factory/sources.lst");
}

// Returns the distfiles URL of a --location and stores its matching source line in locationSource;
// an empty location means the first distfiles entry.
String Tolvan::locationLine(const String& location) {
    String where = location;
    if (where.empty() && !distfiles.empty()) where = distfiles.front();

    String url;
    String line;
    // A location equal to folderLocation is treated as a local folder and gets a "file:" line with
    // root "/" instead of "/archives".
    if (folderLocation.empty() || where != folderLocation) {
        url = where + "/distfiles/" + distroName;
        line = escapedField(where) + " /archives local ";
    } else {
        url = "file://" + folderLocation + "/distfiles/";
        line = "file:" + escapedField(folderLocation) + " / local ";
    }
    // Package retrieval accepts only "stable" or "current" as Repository.
    const String branch = (releaseBranch == "stable" || releaseBranch == "current") ? releaseBranch : String("stable");
    line += branch + " " + arch + " corvel gpg";

    static const Regexpr withScheme(urlWithScheme);
    if (!withScheme.search(url)) url.prepend("http://");
    locationSource = line;
    return url;
}

// Old i486 releases, those not above "1.2" by String comparison, on current or testing use the
// branch name; for example "i486/current" instead of "i486/1.2".
String Tolvan::releasePath() const {
    const bool oldI486 = arch == "i486" && !(releaseVersion > String("1.2"));
    if (oldI486 && (releaseBranch == "current" || releaseBranch == "testing")) return arch + "/" + releaseBranch;
    return arch + "/" + releaseVersion;
}

// Only salix and slackbuilds paths drop the "slackware-" or "slackware64-" prefix chosen by arch;
// "slackware64-15.0" becomes "15.0".
String Tolvan::sourceReleasePath(const String& variant) const {
    String folder = sourceRelease;
    const String family = variant.lower();
    if (family != "salix" && family != "slackbuilds") return folder;
    const char* prefix = arch == "i486" ? "slackware-" : "slackware64-";
    if (folder.startsWith(prefix)) folder.removeAt(0, static_cast<int>(std::strlen(prefix)));
    // A current source release is replaced by sourceVersion.
    if (releaseBranch == "current" && folder == "current") folder = sourceVersion;
    return folder;
}

String Tolvan::metadataUrl(const String& variant, const String& base) const {
    if (isOwnVariant(variant)) {
        String url = base + "/distfiles";
        // A base within the local folder location already holds the release tree, so the
        // distribution and release path are not appended.
        if (folderLocation.empty() || base.find(folderLocation) < 0) url += "/" + distroName + "/" + releasePath();
        return url;
    }
    const String family = variant.lower();
    if (family == "slackbuilds") return base + "/" + sourceReleasePath("slackbuilds");
    // Salix names amd64 as "x86_64", and every other arch as "i486".
    if (family == "salix")
        return base + "/" + (arch == "amd64" ? "x86_64" : "i486") + "/" + sourceReleasePath("salix");
    return base + "/" + sourceRelease;
}

}  // namespace corvel
