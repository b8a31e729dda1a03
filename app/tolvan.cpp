// The application object: construction, the configuration folder and the
// patterns compiled once at start-up.
#include "app/tolvan.h"

namespace corvel {

namespace {

// Replaces every run of slashes by a single one.
String collapseSlashes(String path) {
    while (path.contains("//")) path.replace("//", "/");
    return path;
}

}  // namespace

void Patterns::compile() {
    trailingSlash.setPattern("/$");
    leadingDigitColon.setPattern("^[0-9][\\:]");
    leadingPlus.setPattern("^[+]");
    ownRepository.setPattern("^(corvel|corvelos)$");
    xzSuffix.setPattern("[.](txz|tar[.]xz)$");
    bzipSuffix.setPattern("[.](tbz|tbz2|tar[.]bz2)$");
    lz4Suffix.setPattern("[.](lz4|tar[.]lz4)$");
    gzipSuffix.setPattern("[.](tgz|tar[.]gz)$");
    packageSuffix.setPattern("[.]tkg$");
    listSuffix.setPattern("[.]lst$");
    versionStart.setPattern("[-][0-9]");
    signatureSuffix.setPattern("[.]sig$");
    sourceSuffix.setPattern("[-]src$");
    buildTag.setPattern("nb[0-9.]+");
    threeLetterSuffix.setPattern("\\.[a-z][a-z][a-z]$");
    letterOrDigit.setPattern("[a-zA-Z0-9]+");
    archiveSuffix.setPattern("\\.(tgz|tbz|tbz2|bz2|txz|tar[.](gz|xz|bz|bz2))$");
    installableSuffix.setPattern("\\.(tgz|tbz|tbz2|bz2|txz|tkg)$");
    groupSelector.setPattern("^[a-z][a-z0-9-]+/([a-z0-9-]+|[*])$");
    serviceFunctions.setPattern("^(depend|start|stop)[(][)]");
    metadataKinds.setPattern("^(meta|download)$");
    networkUrl.setPattern("^(http|https|tftp|ftp|rsync)[:][/]*");
    replicationStamp.setPattern("^[0-9]{4}[-][0-9]{2}[-][0-9]{2}T[0-9]{2}[:][0-9]{2}[+-][0-9]{4}$");
    markupTag.setPattern("<[^>]*>");
    attributeEnd.setPattern("[\"/> ]");
    htmlLink.setPattern("^.*href=[\"\t\n ]*");
    wildcard.setPattern("[*%]");
    versionOperator.setPattern("[><=]");
    listKind.setPattern("^[a-z-]+$");
    hostName.setPattern("^[a-zA-Z0-9]+[.][a-zA-Z0-9.]+([:][0-9]+)?");
    mediaScheme.setPattern("^(file|cdrom|dvd|usb|zip|media|drive|disk)$");
    mediaUrl.setPattern("^(file|cdrom|dvd|usb|zip|media|drive|disk)[:][/]*");
    prioritySelector.setPattern("/(extra|standard|important|essential|required|optional)[+]?$");
    statusSelector.setPattern("/(installed|purged|removed|downgraded|updated)$");
    infoKind.setPattern(
        "^(meta|summary|descr|private|required|requires|provides|depends|manifest|hashes|checksums|alt|"
        "settings|activity|shlibs)$");
    coreLibraries.setPattern("^(glibc|gcc|cxxlibs)");
    kernelPackages.setPattern("^kernel[-](image|firmware|huge|corvel|generic|modules)");
    desktopTag.setPattern("desktop[:](xfce|mate|kde|cinnamon|corvel|thistle|lxde)");
    cacheRefresh.setPattern("gtk[-]update[-]icon[-]cache|update[-]gdk[-]pixbuf[-]loaders");
}

// Every member starts from its declared default; the database handle stays
// null until the package databases are opened.
Tolvan::Tolvan() {
    database = nullptr;
    formatTag = "v2";
}

// The members are destroyed in reverse order of declaration. The database
// handle is closed by shutdown(), which the exit routine always runs.
Tolvan::~Tolvan() = default;

String Tolvan::confPath() const {
    const String& root = configRoot.empty() ? targetRoot : configRoot;
    return collapseSlashes(root + "/etc/tolvan/");
}

}  // namespace corvel
