"""Query commands on the generated sample distribution: every info kind, the
list kinds, searches with words and selectors, and the owner of a file, in
the text forms (tables and lines at each verbosity), S-expressions and CSV.

The sample's data (tools/gendistro/sample.json) decides the rows: bash 5.0 is
installed with a de_DE description stored zlib+Base64, openssl has two
versions, curl has two journal rows, hello has a binary and a build package,
xz ships a library that no shlibs row names. Rows whose order the statements
leave open are compared as sets.
"""

from query_fixtures import (BLUE, CACHE, CYAN, GREEN, RED, RESET, all_of, contains,
                            csv_form, csv_values, encoded_text, framed, line_form, listing_row, one_row,
                            package_file, patched_database, query, record_lines, records_in_any_order, rows,
                            sexpr_row, tkg_member, txz_bytes, whole, zip_bytes)
from runner import ABSENT, PRESENT

BASH_TKG = "bash_5.0#2_amd64.tkg"
BASH_FILE = "/var/tmp/" + BASH_TKG
OPENSSH_TKG = "openssh_8.1p1#1_amd64.tkg"
OPENSSH_FILE = "/var/tmp/" + OPENSSH_TKG
NO_MANIFESTS = {"/etc/tolvan/manifests.db": None}
MANIFEST_OFF = ["", "Database searches on manifest disabled !"]
REFUSED_FOR_FILE = "Search mode not enabled for a file as argument !"


def package(identifier, version=None):
    sql = "SELECT * FROM packages WHERE identifier = ?" + (" AND version = ?" if version else "")
    return one_row("packages.db", sql, (identifier, version) if version else (identifier,))


def fields(record, names):
    values = dict(record)
    return [(n, values[n]) for n in names]


# ---- metadata -------------------------------------------------------------------------

BASH = package("bash")
NANO = package("nano")
SUMMARY_COLUMNS = ["identifier", "type", "title", "version", "revision", "section", "priority", "source",
                   "repository", "namespace", "filepath", "algorithm", "signature", "footprint", "size", "status"]
KERNEL = fields(package("kernel-generic"), SUMMARY_COLUMNS)

META_CASES = [
    query("meta: every column of the package, names right-aligned", ["-i", "meta", "bash"], 0,
          stdout=["      identifier = bash", "           title = GNU Bourne-Again shell",
                  "          status = installed", "archive-redirect = 0", "        build-nb = 2"],
          check=whole(line_form([BASH]))),
    query("meta: -m is the same view", ["-m", "bash"], 0, check=whole(line_form([BASH]))),
    query("meta: S-expression", ["-fsexpr", "-i", "meta", "nano"], 0,
          check=all_of(whole("(package\n" + sexpr_row("meta", NANO) + ")\n"),
                       contains("(meta (identifier nano) (type binary) (title 'Small text editor') (version 4.7)",
                                " (status inactive) ", " (source-archive '') (build-nb 1))\n"))),
    query("meta: CSV with every column", ["-fcsv", "-i", "meta", "nano"], 0,
          check=all_of(whole(csv_form([NANO])),
                       contains("(csv\n(identifier type title version ", "('nano' 'binary' 'Small text editor' '4.7' ",
                                " '0' '0'  '1')\n)\n"))),
    query("summary: the summary columns", ["-s", "bash"], 0,
          stdout=["identifier = bash", "     title = GNU Bourne-Again shell", "    status = installed"],
          stdout_absent=["archive-source", "build-nb"],
          check=whole(line_form([fields(BASH, SUMMARY_COLUMNS)]))),
    query("summary: S-expression quotes and escapes a title with parentheses",
          ["-fsexpr", "-i", "summary", "kernel-generic"], 0,
          check=all_of(whole("(package\n" + sexpr_row("summary", KERNEL) + ")\n"),
                       contains("(title 'Linux kernel \\(generic\\)')"))),
    query("summary: CSV escapes the parentheses too", ["-fcsv", "-s", "kernel-generic"], 0,
          check=all_of(whole(csv_form([KERNEL])), contains("'Linux kernel \\(generic\\)'"))),
    query("meta: a name is lower-cased", ["-i", "meta", "BASH"], 0, check=whole(line_form([BASH]))),
    query("meta: a name with its version", ["-i", "meta", "openssl_1.1.1d"], 0,
          check=whole(line_form([package("openssl", "1.1.1d")]))),
    query("meta: a section and a plain name make a group selector", ["-i", "meta", "net/curl"], 1,
          check=whole("Cannot use 'net/curl' with LIST or INFO command !\n"
                      "Use the command 'tolvan --search net/curl' instead !\n")),
    query("meta: a section and a name with an underscore", ["-i", "meta", "base/aaa_base"], 0,
          check=whole(line_form([package("aaa_base")]))),
    query("meta: two versions list the choice, then the partial matches", ["-i", "meta", "openssl"], 1,
          stdout=["Package [openssl] has more than one version !", "The following package(s) were found:",
                  " openssl         [1.1.1g] Secure Sockets Layer toolkit",
                  " openssl         [1.1.1d] Secure Sockets Layer toolkit", "",
                  "Searching our package database for partial matches ...",
                  "The following package(s) were found:"],
          stdout_absent=["identifier = "]),
    query("meta: a binary and a build package of one name", ["-i", "summary", "hello"], 1,
          stdout=["Package [hello] has more than one version !", "The following package(s) were found:",
                  " hello           [2.12-src] GNU hello, built from source",
                  " hello           [2.12] GNU hello, the greeting program"]),
    query("info: several arguments are refused", ["-i", "meta", "bash", "vim"], 1,
          stdout=["Only one argument can be specified !", "Use tolvan --help or man tolvan !"]),
]

# ---- descriptions ------------------------------------------------------------------------

BASH_EN = one_row("descriptions.db", "SELECT * FROM descriptions WHERE identifier = 'bash' AND locale = 'en_US'")
VIM_TEXT = "Vim ist ein Texteditor – äöü ß € <tag> & 'quote' (kompatibel zu vi)."
ODD_TEXT = "The manual pages (sections 2, 3 and 5) of Linux's system calls."
DESCRIPTIONS = patched_database("descriptions.db", [
    ("UPDATE descriptions SET encoding = 'zlib-base64', text = ? WHERE identifier = 'vim' AND locale = 'en_US'",
     (encoded_text(VIM_TEXT),)),
    ("UPDATE descriptions SET encoding = 'zlib-base64', text = '%%not Base64%%' "
     "WHERE identifier = 'nano' AND locale = 'en_US'", ()),
    ("UPDATE descriptions SET text = ? WHERE identifier = 'man-pages' AND locale = 'en_US'", (ODD_TEXT,)),
])
PATCHED = {"/etc/tolvan/descriptions.db": DESCRIPTIONS}
BASH_TEXT = ("Bash is the GNU shell, compatible with the Bourne shell, with command line editing, job control and "
             "shell functions.")

DESCR_CASES = [
    query("descr: the row of the configured locale only", ["-D", "bash"], 0,
          stdout=["identifier = bash", "    locale = en_US", "  encoding = identity", "      tags = shell base",
                  "      text = " + BASH_TEXT],
          stdout_absent=["de_DE", "zlib-base64"], check=whole(line_form([BASH_EN]))),
    query("descr: -i descr is the same view", ["-i", "descr", "bash"], 0, check=whole(line_form([BASH_EN]))),
    query("descr: S-expression of the description row", ["-fsexpr", "-D", "bash"], 0,
          check=all_of(whole("(package\n" + sexpr_row("descr", BASH_EN) + ")\n"),
                       contains("(tags 'shell base') (text 'Bash is the GNU shell, compatible "))),
    query("descr: CSV of the description row", ["-fcsv", "-D", "bash"], 0, check=whole(csv_form([BASH_EN]))),
    query("descr: a zlib+Base64 text is shown decoded", ["-D", "vim"], 0, files=PATCHED,
          stdout=["    locale = en_US", "  encoding = zlib-base64", "      text = " + VIM_TEXT]),
    query("descr: the S-expression keeps the stored text", ["-fsexpr", "-D", "vim"], 0, files=PATCHED,
          check=contains("(encoding zlib-base64) (tags 'editors text') (text " + encoded_text(VIM_TEXT) + "))\n"),
          stdout_absent=["äöü"]),
    query("descr: a text that cannot be decoded is shown as stored", ["-D", "nano"], 0, files=PATCHED,
          stdout=["  encoding = zlib-base64", "      text = %%not Base64%%"]),
    query("descr: quotes and parentheses are escaped in S-expressions", ["-fsexpr", "-D", "man-pages"], 0,
          files=PATCHED,
          check=contains("(text 'The manual pages \\(sections 2, 3 and 5\\) of Linux\\'s system calls.'))\n")),
    query("descr: the same escapes in CSV", ["-fcsv", "-D", "man-pages"], 0, files=PATCHED,
          check=contains("'The manual pages \\(sections 2, 3 and 5\\) of Linux\\'s system calls.')\n)\n")),
    query("descr: the second locale stays out of the view", ["-D", "openssh"], 0,
          stdout=["    locale = en_US",
                  "      text = OpenSSH encrypts all traffic between client and server: ssh, scp, sftp and the sshd "
                  "daemon."],
          stdout_absent=["verschlüsselt", "de_DE"]),
    query("descr: words of the second locale are not searched", ["-l", "descr", "Verkehr"], 0,
          check=whole("")),
]

# ---- private data, hashes, alternatives -------------------------------------------------

PRIVATE = one_row("packages.db", "SELECT * FROM private WHERE identifier = 'bash'")
HASHES = one_row("packages.db", "SELECT * FROM hashes WHERE identifier = 'bash'")
HELLO_HASHES = rows("packages.db", "SELECT * FROM hashes WHERE identifier = 'hello' AND version = '2.12-src'")
VIM_ALT = one_row("packages.db", "SELECT * FROM alternatives WHERE identifier = 'vim'")

PRIVATE_CASES = [
    query("private: the signing data of the package", ["-i", "private", "bash"], 0,
          stdout=[" identifier = bash", "fingerprint = " + dict(PRIVATE)["fingerprint"],
                  " key-server = hkps://keys.openpgp.org"],
          check=whole(line_form([PRIVATE]))),
    query("private: S-expression", ["-fsexpr", "-i", "private", "bash"], 0,
          check=whole("(package\n" + sexpr_row("private", PRIVATE) + ")\n")),
    query("private: CSV", ["-fcsv", "-i", "private", "bash"], 0, check=whole(csv_form([PRIVATE]))),
    query("hashes: both digest sets of the package", ["-i", "hashes", "bash"], 0,
          stdout=["          archive = archive.tgz",
                  "archive-sha256sum = " + dict(BASH)["signature"]],
          check=whole(line_form([HASHES]))),
    query("hashes: a build package has a row per source archive", ["-i", "hashes", "hello_2.12-src"], 0,
          stdout=["", "-" * 50, "          archive = hello-2.12.tar.gz"],
          check=records_in_any_order(line_form(HELLO_HASHES))),
    query("hashes: S-expression", ["-fsexpr", "-i", "hashes", "bash"], 0,
          check=whole("(package\n" + sexpr_row("hashes", HASHES) + ")\n")),
    query("hashes: CSV", ["-fcsv", "-i", "hashes", "bash"], 0, check=whole(csv_form([HASHES]))),
    query("checksums of a name: the hashes view", ["-i", "checksums", "bash"], 0, check=whole(line_form([HASHES]))),
    query("alt: the alternatives of the package", ["-i", "alt", "vim"], 0,
          stdout=["identifier = vim", "      name = editor", "      link = /usr/bin/editor",
                  "      path = /usr/bin/vim", "  priority = 60"],
          check=whole(line_form([VIM_ALT]))),
    query("alt: S-expression", ["-fsexpr", "-i", "alt", "vim"], 0,
          check=whole("(package\n(alt (identifier vim) (version 8.2.0) (section editors) (name editor) "
                      "(link /usr/bin/editor) (path /usr/bin/vim) (priority 60))\n)\n")),
    query("alt: CSV", ["-fcsv", "-i", "alt", "vim"], 0,
          check=whole("(csv\n(identifier version section name link path priority)\n"
                      "('vim' '8.2.0' 'editors' 'editor' '/usr/bin/editor' '/usr/bin/vim' '60')\n)\n")),
    query("alt: a name that is no package finds no row", ["-i", "alt", "editor"], 1,
          stdout=["Package [editor] is not in our database !"], stdout_absent=["identifier ="]),
]

# ---- dependencies in both directions ------------------------------------------------------

def depends_line(kind, identifier, op="", version=""):
    return "%-10s %-20s %-4s %s" % (kind, identifier, op, version)


def colored_depends_line(kind, identifier, op="", version=""):
    colour = {"conflicts": RED, "depends": GREEN}.get(kind, CYAN)
    return "%s%-10s%s %-20s %-4s %s" % (colour, kind, RESET, identifier, op, version)


def required_line(identifier, version, kind):
    return "%-25s %-25s %s" % (identifier, version, kind)


XFCE_DEPENDS = rows("packages.db", "SELECT * FROM dependencies WHERE identifier = 'xfce4-session'")
PROVIDERS = rows("packages.db", "SELECT * FROM dependencies WHERE \"item:identifier\" = 'ssh-server' "
                                "AND deptype = 'provides'")
BASH_DEPENDENCIES = rows("packages.db", "SELECT * FROM dependencies WHERE identifier = 'bash'")
BASH_PROVIDES = one_row("packages.db", "SELECT * FROM dependencies WHERE \"item:identifier\" = 'sh'")
BASH_DEPENDS = [depends_line("depends", "glibc"), depends_line("depends", "readline", ">=", "8.0"),
                depends_line("depends", "ncurses"), depends_line("provides", "sh")]

DEPENDENCY_CASES = [
    query("required: the packages that depend on it", ["-r", "glibc"], 0,
          check=framed("", [required_line(p, v, "depends") for p, v in (
              ("bash", "5.0"), ("readline", "8.0"), ("ncurses", "6.1"), ("coreutils", "8.31"),
              ("openssl", "1.1.1d"), ("openssl", "1.1.1g"), ("glib2", "2.62.4"), ("python3", "3.8.1"),
              ("cronie", "1.5.5"), ("gcc", "9.2.0"))], "")),
    query("required: the dependency kind in its colour", ["-r", "base/aaa_base"], 0,
          check=framed("", ["%-25s %-25s %sprecedes%s" % (p, v, CYAN, RESET) for p, v in (
              ("glibc", "2.30"), ("coreutils", "8.31"), ("cronie", "1.5.5"))], "", raw=True)),
    query("required: nobody depends on it", ["-r", "nano"], 1,
          check=whole("nano [4.7] is not required by any other package.\n")),
    query("required: S-expression", ["-fsexpr", "-i", "required", "gtk3"], 0,
          check=whole("(package\n(required (identifier libxfce4ui) (version 4.14.1) (section xfce) (type binary) "
                      "(deptype depends) (item:identifier gtk3) (item:version '') (item:op '') (item:tracking '') "
                      "(item:idx 2))\n)\n")),
    query("required: CSV keeps identifier, version and type", ["-fcsv", "-r", "gtk3"], 0,
          check=whole("(csv\n(identifier version type)\n('libxfce4ui' '4.14.1' 'binary')\n)\n")),
    query("depends: kinds in their colours, operator and version", ["-d", "xfce4-session"], 0,
          check=framed("", [colored_depends_line("depends", "libxfce4ui"), colored_depends_line("depends", "xfconf"),
                            colored_depends_line("conflicts", "xfce4-session-legacy", "<=", "4.12.0")], "",
                       raw=True)),
    query("depends: S-expression opens package and dependencies", ["-fsexpr", "-d", "xfce4-session"], 0,
          check=all_of(framed("(package\n(dependencies\n", [sexpr_row("depends", r)[:-1] for r in XFCE_DEPENDS],
                              ")\n)\n"),
                       contains("(depends (identifier xfce4-session) (version 4.14.0) (section xfce) (type binary) "
                                "(deptype conflicts) (item:identifier xfce4-session-legacy) (item:version 4.12.0) "
                                "(item:op <=) (item:tracking 4.12) (item:idx 3))\n"))),
    query("depends: CSV keeps the item columns and the type", ["-fcsv", "-d", "xfce4-session"], 0,
          check=framed("(csv\n(type item:identifier item:version item:op)\n",
                       ["('binary' 'libxfce4ui'  )", "('binary' 'xfconf'  )",
                        "('binary' 'xfce4-session-legacy' '4.12.0' '<=')"], ")\n")),
    query("requires: what the package needs, as depends shows it", ["-i", "requires", "bash"], 0,
          check=framed("", BASH_DEPENDS, "")),
    query("depends: the same for bash", ["-d", "bash"], 0, check=framed("", BASH_DEPENDS, "")),
    query("requires: S-expression as depends writes it", ["-fsexpr", "-i", "requires", "bash"], 0,
          check=framed("(package\n(dependencies\n", [sexpr_row("depends", r)[:-1] for r in BASH_DEPENDENCIES],
                       ")\n)\n")),
    query("provides: S-expression", ["-fsexpr", "-i", "provides", "sh"], 0,
          check=whole("Package [sh] is not in our database !\n(package\n" +
                      sexpr_row("provides", BASH_PROVIDES) + ")\n")),
    query("provides: the packages that provide a virtual name", ["-i", "provides", "ssh-server"], 0,
          check=records_in_any_order(line_form(PROVIDERS), after="Package [ssh-server] is not in our database !\n")),
    query("provides: CSV with every column", ["-fcsv", "-i", "provides", "ssh-server"], 0,
          check=framed("Package [ssh-server] is not in our database !\n(csv\n(identifier version section type "
                       "deptype item:identifier item:version item:op item:tracking item:idx)\n",
                       ["('openssh' '8.1p1' 'net' 'binary' 'provides' 'ssh-server'    '4')",
                        "('dropbear' '2019.78' 'net' 'binary' 'provides' 'ssh-server'    '2')"], ")\n")),
]

# ---- journal ------------------------------------------------------------------------------

def activity_line(date, status, identifier, version, revision="1", raw=False):
    if raw:
        colour = {"installed": GREEN, "updated": CYAN}.get(status, RED)
        return "%-20s %s%-10s%s %-15s %-10s %s /" % (date, colour, status, RESET, identifier, version, revision)
    return "%-20s %-10s %-15s %-10s %s /" % (date, status, identifier, version, revision)


JOURNAL = rows("updates.db", "SELECT * FROM activity")
CURL_JOURNAL = [[(n, v) for n, v in r] for r in JOURNAL if dict(r)["identifier"] == "curl"]
CURL_JOURNAL.sort(key=lambda r: dict(r)["date"], reverse=True)
ALL_JOURNAL = [activity_line(dict(r)["date"] + " +0000", dict(r)["status"], dict(r)["identifier"],
                             dict(r)["version"]) for r in JOURNAL]

ACTIVITY_CASES = [
    query("activity: the journal of one package, newest first", ["-a", "curl"], 0,
          stdout_exact=activity_line("2020-01-20 12:00:00 +0000", "updated", "curl", "7.68.0", raw=True) + "\n" +
          activity_line("2019-11-02 08:00:00 +0000", "installed", "curl", "7.66.0", raw=True) + "\n"),
    query("activity: -i activity is the same view", ["-i", "activity", "curl"], 0,
          check=whole(activity_line("2020-01-20 12:00:00 +0000", "updated", "curl", "7.68.0") + "\n" +
                      activity_line("2019-11-02 08:00:00 +0000", "installed", "curl", "7.66.0") + "\n")),
    query("activity: dates in the configured time zone", ["-a", "curl"], 0, time_zone="Asia/Kolkata",
          check=whole(activity_line("2020-01-20 17:30:00 +0530", "updated", "curl", "7.68.0") + "\n" +
                      activity_line("2019-11-02 13:30:00 +0530", "installed", "curl", "7.66.0") + "\n")),
    query("activity: without an argument the whole journal", ["-a"], 0,
          stdout=[activity_line("2020-01-20 12:00:00 +0000", "updated", "curl", "7.68.0"),
                  activity_line("2019-11-02 08:00:00 +0000", "installed", "curl", "7.66.0")],
          check=all_of(framed("", ALL_JOURNAL, ""),
                       lambda r: None if r.stdout.split("\n")[2] == activity_line(
                           "2020-01-20 12:00:00 +0000", "updated", "curl", "7.68.0")
                       else "the journal is not ordered by date")),
    query("activity: S-expression", ["-fsexpr", "-a", "curl"], 0,
          check=whole("(package\n" + "".join(sexpr_row("activity", r) for r in CURL_JOURNAL) + ")\n")),
    query("activity: CSV keeps the journal columns", ["-fcsv", "-a", "curl"], 0,
          check=whole("(csv\n(identifier version revision status date rootdir)\n"
                      "('curl' '7.68.0' '1' 'updated' '2020-01-20 12:00:00' '/')\n"
                      "('curl' '7.66.0' '1' 'installed' '2019-11-02 08:00:00' '/')\n)\n")),
    query("activity: a package without journal rows", ["-a", "gtk3"], 1,
          check=whole("No activity entry for package [gtk3 [3.24.13]] !\n")),
]

# ---- shared libraries ---------------------------------------------------------------------

READLINE_SHLIBS = rows("packages.db", "SELECT * FROM shlibs WHERE identifier = 'readline' ORDER BY deptype")
XZ_LIBRARY = one_row("manifests.db", "SELECT path FROM manifests WHERE identifier = 'xz' AND doctype = 'library'")

SHLIBS_CASES = [
    query("shlibs: the listed libraries, a record each", ["-i", "shlibs", "readline"], 0,
          stdout=["   deptype = depends", "   library = libncursesw.so.6", "", "-" * 50, "   deptype = provides",
                  "   library = libreadline.so.8"],
          check=whole(line_form(READLINE_SHLIBS))),
    query("shlibs: S-expression", ["-fsexpr", "-i", "shlibs", "readline"], 0,
          check=whole("(package\n" + "".join(sexpr_row("shlibs", r) for r in READLINE_SHLIBS) + ")\n")),
    query("shlibs: CSV", ["-fcsv", "-i", "shlibs", "readline"], 0, check=whole(csv_form(READLINE_SHLIBS))),
    query("shlibs: none listed, the libraries of the manifest", ["-i", "shlibs", "xz"], 0,
          check=whole("%-10s %s\n" % ("provides", XZ_LIBRARY[0][1]))),
    query("shlibs: the manifest libraries as an S-expression", ["-fsexpr", "-i", "shlibs", "xz"], 0,
          check=whole("(package\n(manifest-shlibs (path /lib64/liblzma.so.5.2.4))\n)\n")),
    query("shlibs: the manifest libraries as CSV", ["-fcsv", "-i", "shlibs", "xz"], 0,
          check=whole("(csv\n(path)\n('/lib64/liblzma.so.5.2.4')\n)\n")),
    query("shlibs: neither listed nor in the manifest", ["-i", "shlibs", "vim"], 1,
          check=whole("No shlib deps listed for package vim [8.2.0] !\n")),
    query("shlibs: without manifests the search is off", ["-i", "shlibs", "vim"], 1, files=NO_MANIFESTS,
          stdout=MANIFEST_OFF, stdout_absent=["No shlib deps"]),
]

# ---- package contents -------------------------------------------------------------------------

NANO_FILES = rows("manifests.db", "SELECT owner, \"group\", size, date, mimetype, path, posix FROM manifests "
                                  "WHERE identifier = 'nano'")
NANO_ROWS = [[(n, "2020-01-01 00:00" if n == "date" else v) for n, v in r] for r in NANO_FILES]
NANO_ROWS = [[("strftime('%Y-%m-%d %H:%M',date,'unixepoch','localtime')", v) if n == "date" else (n, v)
              for n, v in r] for r in NANO_ROWS]


def mode_text(posix):
    mode = int(posix)
    kind = {0o100000: "-", 0o120000: "l", 0o040000: "d"}[mode & 0o170000]
    bits = "".join(c if mode & (1 << (8 - i)) else "-" for i, c in enumerate("rwxrwxrwx"))
    return kind + bits


def manifest_line(r, verbosity):
    v = dict(r)
    date = "2020-01-01 00:00"
    if verbosity == 0:
        return v["path"]
    if verbosity == 1:
        return "%-10s %s/%-5s %8s %10s %s" % (mode_text(v["posix"]), v["owner"], v["group"], v["size"], date,
                                              v["path"])
    return "%-10s %s/%-5s %8s %10s %-15s %s" % (mode_text(v["posix"]), v["owner"], v["group"], v["size"], date,
                                                v["mimetype"], v["path"])


BASH_FOLDER = {CACHE + "bash/archive.tgz": tkg_member(BASH_TKG, "archive.tgz"),
               CACHE + "bash/settings.xml": tkg_member(BASH_TKG, "settings.xml"),
               CACHE + "bash/manifest.xml": tkg_member(BASH_TKG, "manifest.xml")}
BASH_XML_LISTING = ["-rwxr-xr-x root/root          46 2020-01-01 00:00 bin/bash",
                    "-rw-r--r-- root/root          66 2020-01-01 00:00 usr/man/man1/bash.1.gz",
                    "-rw-r--r-- root/root        3000 2020-01-01 00:00 usr/doc/bash-5.0/README"]


def tar_listing(*paths):
    """GNU tar's verbose listing holds each path at the end of a line."""
    def check(r):
        lines = r.stdout.split("\n")
        missing = [p for p in paths if not any(line.endswith(" " + p) and line.startswith("-") for line in lines)]
        return f"no listing line for {missing!r}" if missing else None
    return check


MANIFEST_CASES = [
    query("manifest: the files of a package", ["-M", "nano"], 0,
          check=framed("", [manifest_line(r, 1) for r in NANO_FILES], "")),
    query("manifest: verbosity 0 prints bare paths", ["-q", "-M", "nano"], 0,
          check=framed("", ["/etc/nanorc", "/usr/bin/nano"], "")),
    query("manifest: -v adds the MIME type", ["-v", "-M", "nano"], 0,
          check=framed("", [manifest_line(r, 2) for r in NANO_FILES], "")),
    query("manifest: S-expression entries", ["-fsexpr", "-M", "nano"], 0,
          check=all_of(framed("(package\n(manifest\n", [sexpr_row("entry", r)[:-1] for r in NANO_ROWS], "))\n"),
                       contains("(entry (owner root) (group root) (size 50) (date '2020-01-01 00:00') "
                                "(mimetype application/x-shellscript) (path /usr/bin/nano) (posix 33261))"))),
    query("manifest: CSV with every column", ["-fcsv", "-i", "manifest", "nano"], 0,
          check=framed("(csv\n(owner group size strftime('%Y-%m-%d %H:%M',date,'unixepoch','localtime') "
                       "mimetype path posix)\n",
                       [csv_values([v for _, v in r])[:-1] for r in NANO_ROWS], ")\n")),
    query("manifest: an unknown package", ["-M", "nosuchpackage"], 1,
          stdout=["Package [nosuchpackage] is not in our database !",
                  "Searching our package database for partial matches ...",
                  "No partial matches found using pattern 'nosuchpackage' !"]),
    query("manifest: without manifests the unpacked document is listed", ["-M", "bash"], 0,
          files={**NO_MANIFESTS, **BASH_FOLDER}, check=framed("", BASH_XML_LISTING, "")),
    query("manifest: without manifests nor an unpacked package", ["-M", "bash"], 1, files=NO_MANIFESTS,
          check=whole("No such XML file '/var/cache/tolvan/packages/bash/manifest.xml' !\n")),
    query("manifest2: the archive of the unpacked package", ["-MM", "bash"], 0, files=BASH_FOLDER,
          check=tar_listing("bin/bash", "usr/man/man1/bash.1.gz", "usr/doc/bash-5.0/README")),
    query("manifest2: no unpacked package", ["-MM", "bash"], 1,
          check=whole("No such XML file '/var/cache/tolvan/packages/bash/' !\n")),
    query("settings: the scripts of the unpacked package", ["-i", "settings", "bash"], 0, files=BASH_FOLDER,
          check=whole("%-15s %-10s %-25s %s\n" % ("post-install", "", "application/x-sh", ""))),
    query("settings: no unpacked package", ["-i", "settings", "bash"], 1,
          check=whole("No such XML file '/var/cache/tolvan/packages/bash/settings.xml' !\n")),
]

# ---- file owners -----------------------------------------------------------------------------------

def owner_line(identifier, path):
    return "%-25s %s" % (identifier, path)


SSH_FILES = ["/usr/bin/ssh", "/usr/sbin/sshd", "/etc/rc.d/rc.sshd", "/etc/ssh/sshd_config", "/usr/man/man8/sshd.8.gz"]
SSH_SUMS = one_row("manifests.db", "SELECT identifier, path, md5sum, sha1sum, sha256sum, sha512sum FROM manifests "
                                   "WHERE path = '/usr/bin/ssh'")
SSH_MIMES = dict((r[0][1], r[1][1]) for r in rows(
    "manifests.db", "SELECT path, mimetype FROM manifests WHERE identifier = 'openssh'"))

OWNER_CASES = [
    query("owner: files with the word in their name", ["-e", "ssh"], 0,
          check=framed("", [owner_line("openssh", p) for p in SSH_FILES], "")),
    query("owner: the exact name", ["-e", "-x", "ssh"], 0, check=whole(owner_line("openssh", "/usr/bin/ssh") + "\n")),
    query("owner: the exact path", ["-E", "-x", "/usr/bin/ssh"], 0,
          check=whole(owner_line("openssh", "/usr/bin/ssh") + "\n")),
    query("owner: the exact path of a file of coreutils", ["-E", "-x", "/bin/ls"], 0,
          check=whole(owner_line("coreutils", "/bin/ls") + "\n")),
    query("owner: a part of the path", ["-E", "bin/ss"], 0,
          check=framed("", [owner_line("openssh", "/usr/bin/ssh"), owner_line("openssh", "/usr/sbin/sshd")], "")),
    query("owner: -v adds version and MIME type", ["-v", "-e", "ssh"], 0,
          check=framed("", ["%-25s %-15s %-15s %s" % ("openssh", "8.1p1", SSH_MIMES[p], p) for p in SSH_FILES], "")),
    query("owner: S-expression", ["-fsexpr", "-e", "-x", "ssh"], 0,
          check=whole("(package\n(manifest\n(entry (identifier openssh) (version 8.1p1) "
                      "(mimetype application/x-shellscript) (path /usr/bin/ssh))\n)\n)\n")),
    query("owner: CSV keeps identifier and path", ["-fcsv", "-e", "-x", "ssh"], 0,
          check=whole("(csv\n(identifier path)\n('openssh' '/usr/bin/ssh')\n)\n")),
    query("owner: checksums of the file in the line form", ["-i", "checksums", "-E", "-x", "/usr/bin/ssh"], 0,
          stdout=["identifier = openssh", "      path = /usr/bin/ssh"], check=whole(line_form([SSH_SUMS]))),
    query("owner: checksums by exact name", ["-i", "checksums", "-e", "-x", "ssh"], 0,
          check=whole(line_form([SSH_SUMS]))),
    query("owner: no exact path", ["-E", "-x", "/usr/bin/nothere"], 1,
          check=whole("No file, with a path matching '/usr/bin/nothere', was found in any package manifest !\n\n")),
    query("owner: no exact name", ["-e", "-x", "nothere"], 1,
          check=whole("No file, with a name matching 'nothere', was found in any package manifest !\n\n")),
    query("owner: no path part", ["-E", "nothere"], 1,
          check=whole("No file, with 'nothere' in its path, was found in any package manifest !\n\n")),
    query("owner: no name part", ["-e", "nothere"], 1,
          check=whole("No file, with 'nothere' in its filename, was found in any package manifest !\n\n")),
    query("owner: without manifests.db the search is off", ["-e", "ssh"], 1, files=NO_MANIFESTS,
          check=whole("\nDatabase searches on manifest disabled !\n")),
    query("owner: by path without manifests.db", ["-E", "-x", "/usr/bin/ssh"], 1, files=NO_MANIFESTS,
          check=whole("\nDatabase searches on manifest disabled !\n")),
    query("owner: -x alone is accepted for manifest", ["-x", "-i", "manifest", "/usr/bin/ls"], 1,
          stdout=["Searching our package database for partial matches ..."],
          stdout_absent=["Can only use search options"]),
]

# ---- package files ---------------------------------------------------------------------------------

def unpacked(name, *members):
    return {CACHE + name + "/" + m: PRESENT for m in members}


BASH_META = ["              arch = amd64", "              bugs = https://bugs.corvelos.org/bash",
             "             build = 2", "          filepath = All/bash_5.0#2_amd64.tkg", "         footprint = 3112",
             "          homepage = https://www.corvelos.org/packages/bash", "        identifier = bash",
             "           license = GPL", "            locale = en_US",
             "        maintainer = Corvel::OS team &lt;packages@corvelos.org&gt;", "         namespace = corvelos",
             "          priority = essential", "        repository = stable", "          revision = 1",
             "           section = base", "              size = 513", "            source = bash-5.0.tar.xz",
             "              tags = shell base", "             title = GNU Bourne-Again shell",
             "              type = binary", "           version = 5.0"]
BASH_PRIVATE = dict(PRIVATE)
NEW_META = ("<?xml version=\"1.0\"?>\n<package:meta xmlns:package=\"p\" xmlns:meta=\"m\">\n"
            "<meta:identifier>newpkg</meta:identifier><meta:version>2.0</meta:version>"
            "<meta:title>A package the databases do not know</meta:title><meta:locale>en_US</meta:locale>"
            "<meta:tags>new test</meta:tags>"
            "<meta:description><![CDATA[Shown up to here]] and not this part]]></meta:description>\n"
            "</package:meta>\n")
NEW_TKG = zip_bytes([("meta.xml", NEW_META.encode()),
                     ("archive.txz", txz_bytes([("usr/bin/newpkg", b"#!/bin/sh\necho new\n")]))])
WITH_BASH = {BASH_FILE: package_file(BASH_TKG)}

FILE_CASES = [
    query("file: meta in key order without the description", ["-i", "meta", BASH_FILE], 0, files=WITH_BASH,
          check=whole("\n".join(BASH_META) + "\n"), expect_files=unpacked("bash", "meta.xml", "archive.tgz")),
    query("file: summary fields", ["-s", BASH_FILE], 0, files=WITH_BASH,
          check=whole(record_lines([("identifier", "bash"), ("version", "5.0"), ("type", "binary"),
                                    ("title", "GNU Bourne-Again shell"), ("revision", "1"), ("section", "base"),
                                    ("priority", "essential"), ("source", "bash-5.0.tar.xz"),
                                    ("repository", "stable"), ("namespace", "corvelos"),
                                    ("filepath", "All/bash_5.0#2_amd64.tkg"), ("footprint", "3112"),
                                    ("size", "513")], 10))),
    query("file: description fields", ["-D", BASH_FILE], 0, files=WITH_BASH,
          check=whole(record_lines([("identifier", "bash"), ("version", "5.0"), ("locale", "en_US"),
                                    ("bugs", "https://bugs.corvelos.org/bash"), ("tags", "shell base"),
                                    ("description", BASH_TEXT)], 10))),
    query("file: private data with the key id and the name from the file", ["-i", "private", BASH_FILE], 0,
          files=WITH_BASH,
          check=whole(record_lines([("identifier", "bash"), ("version", "5.0"),
                                    ("key-id", BASH_PRIVATE["key-id"]), ("numeric-id", BASH_PRIVATE["numeric-id"]),
                                    ("fingerprint", BASH_PRIVATE["fingerprint"]),
                                    ("signature", BASH_PRIVATE["signature"]),
                                    ("key-server", BASH_PRIVATE["key-server"])], 11))),
    query("file: dependency items of the document", ["-d", BASH_FILE], 0, files=WITH_BASH,
          check=whole("".join("%-20s %-20s %-4s %s\n" % ("depends:item", i, op, v) for i, op, v in (
              ("glibc", "", ""), ("readline", ">=", "8.0"), ("ncurses", "", ""))))),
    query("file: requires reads the same document", ["-i", "requires", BASH_FILE], 0, files=WITH_BASH,
          stdout=["depends:item         readline             >=   8.0"]),
    query("file: shared libraries of the document", ["-i", "shlibs", BASH_FILE], 0, files=WITH_BASH,
          check=whole("shlibs:item libreadline.so.8\nshlibs:item libncursesw.so.6\nshlibs:item libc.so.6\n")),
    query("file: scripts and items of the settings document", ["-i", "settings", OPENSSH_FILE], 0,
          files={OPENSSH_FILE: package_file(OPENSSH_TKG)},
          check=whole("%-15s %-10s %-25s %s\n" % ("post-install", "", "application/x-sh", "") +
                      "%-15s %-10s %-25s %s\n" % ("pre-removal", "", "application/x-sh-cmd", "/etc/rc.d/rc.sshd stop"))),
    query("file: the manifest document without the package documents", ["-M", BASH_FILE], 0, files=WITH_BASH,
          stdout_absent=["meta.xml", "depends.xml"], check=whole("\n".join(BASH_XML_LISTING) + "\n")),
    query("file: -v adds the content type to the manifest document", ["-v", "-M", OPENSSH_FILE], 0,
          files={OPENSSH_FILE: package_file(OPENSSH_TKG)},
          stdout=["-rwxr-xr-x root/root          55 2020-01-01 00:00 application/x-shellscript usr/bin/ssh",
                  "-rw-r--r-- root/root          36 2020-01-01 00:00 text/plain etc/ssh/sshd_config"]),
    query("file: manifest2 lists the file archive", ["-MM", BASH_FILE], 0, files=WITH_BASH,
          check=tar_listing("bin/bash", "usr/man/man1/bash.1.gz", "usr/doc/bash-5.0/README")),
    query("file: a package the databases do not know", ["-s", "/var/tmp/newpkg_2.0#1_amd64.tkg"], 0,
          files={"/var/tmp/newpkg_2.0#1_amd64.tkg": NEW_TKG},
          stdout=["identifier = newpkg", "   version = 2.0", "     title = A package the databases do not know"],
          stdout_absent=["not in our database"], expect_files=unpacked("newpkg", "meta.xml", "archive.txz")),
    query("file: the description is cut at its first ]]", ["-D", "/var/tmp/newpkg_2.0#1_amd64.tkg"], 0,
          files={"/var/tmp/newpkg_2.0#1_amd64.tkg": NEW_TKG},
          check=whole(record_lines([("identifier", "newpkg"), ("version", "2.0"), ("locale", "en_US"), ("bugs", ""),
                                    ("tags", "new test"), ("description", "Shown up to here")], 10))),
    query("file: manifest2 of an xz archive", ["-MM", "/var/tmp/newpkg_2.0#1_amd64.tkg"], 0,
          files={"/var/tmp/newpkg_2.0#1_amd64.tkg": NEW_TKG}, check=tar_listing("usr/bin/newpkg")),
    query("file: a list command refuses a package file", ["-l", "all", BASH_FILE], 1, files=WITH_BASH,
          check=whole("Can only install, or query info from 'bash_5.0#2_amd64.tkg' !\n")),
] + [
    query(f"file: {' '.join(args)} needs the databases", args + [BASH_FILE], 1, files=WITH_BASH,
          check=whole(REFUSED_FOR_FILE + "\n"), expect_files={CACHE + "bash/meta.xml": ABSENT})
    for args in (["-r"], ["-a"], ["-i", "hashes"], ["-i", "checksums"], ["-i", "alt"], ["-i", "provides"],
                 ["-e"], ["-E"])
]

# ---- lists -------------------------------------------------------------------------------------------

PY_PACKAGES = [package(n) for n in ("python3", "python3-pip", "python3-setuptools")]
LISTING_COLUMNS = ["identifier", "type", "title", "version", "section", "priority", "source", "repository",
                   "filepath", "algorithm", "signature", "footprint", "size", "status"]
PY_LISTING = [fields(p, LISTING_COLUMNS) for p in PY_PACKAGES]
PY_ROWS = [("python3", "3.8.1", "standard", "Python programming language"),
           ("python3-pip", "19.3.1", "optional", "Python package installer"),
           ("python3-setuptools", "44.0.0", "optional", "Python packaging tools")]


def listed(*entries, width=16, versions=False):
    """Listing rows (name, status, priority, title) or with versions."""
    return [listing_row(e[0] + ("_" + e[1] if versions else ""), *e[-3:], width=width) for e in entries]


REQUIRED_PLUS = [("aaa_base", "installed", "essential", "Basic file system layout"),
                 ("glibc", "installed", "essential", "GNU C library"),
                 ("bash", "installed", "essential", "GNU Bourne-Again shell"),
                 ("readline", "installed", "required", "Line editing library"),
                 ("ncurses", "installed", "required", "Terminal handling library"),
                 ("coreutils", "installed", "essential", "GNU core utilities"),
                 ("zlib", "installed", "required", "Compression library"),
                 ("xz", "installed", "required", "XZ compression utilities"),
                 ("openssl", "installed", "important", "Secure Sockets Layer toolkit"),
                 ("kernel-generic", "inactive", "important", "Linux kernel (generic)"),
                 ("gcc", "inactive", "required", "GNU compiler collection")]
INSTALLED = [("aaa_base", "essential", "Basic file system layout"), ("glibc", "essential", "GNU C library"),
             ("bash", "essential", "GNU Bourne-Again shell"), ("readline", "required", "Line editing library"),
             ("ncurses", "required", "Terminal handling library"), ("coreutils", "essential", "GNU core utilities"),
             ("zlib", "required", "Compression library"), ("xz", "required", "XZ compression utilities"),
             ("less", "standard", "Text pager"), ("openssl", "important", "Secure Sockets Layer toolkit"),
             ("openssh", "standard", "Secure shell client and server"),
             ("vim", "standard", "Vi IMproved text editor"), ("cronie", "standard", "Periodic command scheduler")]
X11 = [("pango", "inactive", "optional", "Text layout library"),
       ("gtk3", "inactive", "optional", "GIMP toolkit version 3"),
       ("adwaita-icon-theme", "inactive", "optional", "Adwaita icon theme")]
SSH_TAGGED = [("dropbear", "purged", "optional", "Small SSH server"),
              ("openssh", "installed", "standard", "Secure shell client and server")]
SSH_DESCRIPTIONS = rows("descriptions.db", "SELECT identifier, version, tags, text FROM descriptions "
                                           "WHERE locale = 'en_US' AND identifier IN ('openssh', 'dropbear')")
BIG = [(p["identifier"], p["status"], p["priority"], p["title"]) for p in
       [dict(r) for r in rows("packages.db", "SELECT * FROM packages WHERE size > 3000")]]
BIG = list({e[0]: e for e in reversed(BIG)}.values())

LIST_CASES = [
    query("list all: identifiers containing the word, each once", ["-l", "all", "gtk"], 0,
          check=whole(listing_row("gtk3", "inactive", "optional", "GIMP toolkit version 3") + "\n")),
    query("list all: status and priority colours", ["-l", "all", "py"], 0,
          check=framed("", [f"{n:<16} {RED}{'inactive':<10}{RESET} {CYAN if p == 'standard' else BLUE}{p:<8}{RESET} {t}"
                            for n, _, p, t in PY_ROWS], "", raw=True)),
    query("list all: verbosity 0 names with versions", ["-q", "-l", "all", "py"], 0,
          check=framed("", ["python3_3.8.1", "python3-pip_19.3.1", "python3-setuptools_44.0.0"], "")),
    query("list all: verbosity 2 widens the name column", ["-v", "-l", "all", "py"], 0,
          check=framed("", listed(*[(n, v, "inactive", p, t) for n, v, p, t in PY_ROWS], width=25, versions=True),
                       "")),
    query("list all: verbosity 3 is the line form", ["-vv", "-l", "all", "py"], 0,
          stdout=["identifier = python3", "", "-" * 50],
          check=records_in_any_order(line_form(PY_LISTING))),
    query("list all: S-expression rows headed by the verb", ["-fsexpr", "-l", "all", "py"], 0,
          check=framed("(package\n", [sexpr_row("list", r)[:-1] for r in PY_LISTING], ")\n")),
    query("list all: CSV keeps identifier, title, priority and status", ["-fcsv", "-l", "all", "py"], 0,
          check=framed("(csv\n(identifier title priority status)\n",
                       [f"('{n}' '{t}' '{p}' 'inactive')" for n, _, p, t in PY_ROWS], ")\n")),
    query("list all: a pattern", ["-l", "all", "b%"], 0,
          check=whole(listing_row("bash", "installed", "essential", "GNU Bourne-Again shell") + "\n")),
    query("list all: a condition on a column", ["-l", "all", "identifier like py*"], 0,
          check=framed("", listed(*[(n, "inactive", p, t) for n, _, p, t in PY_ROWS]), "")),
    query("list all: two versions are listed once", ["-l", "all", "openssl"], 0,
          check=whole(listing_row("openssl", "installed", "important", "Secure Sockets Layer toolkit") + "\n")),
    query("list all: nothing found", ["-l", "all", "zzzz"], 0, check=whole("")),
    query("list priority: required+ and the priorities above it", ["-l", "priority", "required+"], 0,
          check=framed("", listed(*REQUIRED_PLUS), "")),
    query("list priority: one priority", ["-l", "priority", "extra"], 0,
          check=framed("", listed(("nano", "inactive", "extra", "Small text editor"),
                                  ("corvel-desktop-xfce", "inactive", "extra", "Corvel::OS Xfce desktop selection"),
                                  ("man-pages", "inactive", "extra", "Linux manual pages")), "")),
    query("list status: installed packages", ["-l", "status", "installed"], 0,
          check=framed("", listed(*[(n, "installed", p, t) for n, p, t in INSTALLED]), "")),
    query("list status: S-expression", ["-fsexpr", "-l", "status", "updated"], 0,
          check=whole("(package\n" + sexpr_row("list", fields(package("curl"), LISTING_COLUMNS)) + ")\n")),
    query("list status: CSV", ["-fcsv", "-l", "status", "purged"], 0,
          check=whole("(csv\n(identifier title priority status)\n"
                      "('dropbear' 'Small SSH server' 'optional' 'purged')\n)\n")),
    query("list column: equality", ["-l", "section", "x11"], 0, check=framed("", listed(*X11), "")),
    query("list column: numeric comparison", ["-l", "size", ">3000"], 0, check=framed("", listed(*BIG), "")),
    query("list column: a pattern after like", ["-l", "title", "like *editor*"], 0,
          check=framed("", listed(("vim", "installed", "standard", "Vi IMproved text editor"),
                                  ("nano", "inactive", "extra", "Small text editor")), "")),
    query("list column: S-expression", ["-fsexpr", "-l", "section", "editors"], 0,
          check=framed("(package\n", [sexpr_row("list", fields(package(n), LISTING_COLUMNS))[:-1]
                                      for n in ("vim", "nano")], ")\n")),
    query("list column: CSV", ["-fcsv", "-l", "section", "editors"], 0,
          check=framed("(csv\n(identifier title priority status)\n",
                       ["('vim' 'Vi IMproved text editor' 'standard' 'installed')",
                        "('nano' 'Small text editor' 'extra' 'inactive')"], ")\n")),
    query("list tags: a keyword begins or ends at a blank", ["-l", "tags", "ssh"], 0,
          check=framed("", listed(*SSH_TAGGED), "")),
    query("list tags: part of a word is no keyword", ["-l", "tags", "ompress"], 0, check=whole("")),
    query("list tags: a whole word", ["-l", "tags", "compression"], 0,
          check=framed("", listed(("zlib", "installed", "required", "Compression library"),
                                  ("xz", "installed", "required", "XZ compression utilities")), "")),
    query("list tags: verbosity 3 shows the description rows", ["-vvv", "-l", "tags", "ssh"], 0,
          stdout=["identifier = openssh", "      tags = net ssh"],
          check=records_in_any_order(line_form(SSH_DESCRIPTIONS))),
    query("list tags: S-expression", ["-fsexpr", "-l", "tags", "ssh"], 0,
          check=framed("(package\n", [sexpr_row("list", fields(package(n), LISTING_COLUMNS))[:-1]
                                      for n in ("dropbear", "openssh")], ")\n")),
    query("list tags: CSV", ["-fcsv", "-l", "tags", "compression"], 0,
          check=framed("(csv\n(identifier title priority status)\n",
                       ["('zlib' 'Compression library' 'required' 'installed')",
                        "('xz' 'XZ compression utilities' 'required' 'installed')"], ")\n")),
    query("list text: S-expression", ["-fsexpr", "-l", "descr", "traffic"], 0,
          check=whole("(package\n" + sexpr_row("list", fields(package("openssh"), LISTING_COLUMNS)) + ")\n")),
    query("list priority: S-expression", ["-fsexpr", "-l", "priority", "important"], 0,
          check=framed("(package\n", [sexpr_row("list", fields(package(n, v), LISTING_COLUMNS))[:-1] for n, v in (
              ("openssl", "1.1.1d"), ("openssl", "1.1.1g"), ("kernel-generic", None))], ")\n")),
    query("list priority: CSV", ["-fcsv", "-l", "priority", "essential+"], 0,
          check=framed("(csv\n(identifier title priority status)\n",
                       ["('aaa_base' 'Basic file system layout' 'essential' 'installed')",
                        "('glibc' 'GNU C library' 'essential' 'installed')",
                        "('bash' 'GNU Bourne-Again shell' 'essential' 'installed')",
                        "('coreutils' 'GNU core utilities' 'essential' 'installed')"], ")\n")),
    query("list column: verbosity 0 names with versions", ["-q", "-l", "section", "x11"], 0,
          check=framed("", ["pango_1.44.7", "gtk3_3.24.13", "adwaita-icon-theme_3.34.3"], "")),
    query("list text: words of the descriptions", ["-l", "descr", "traffic"], 0,
          check=whole(listing_row("openssh", "installed", "standard", "Secure shell client and server") + "\n")),
    query("list text: tags count too", ["-l", "descr", "ssh"], 0, check=framed("", listed(*SSH_TAGGED), "")),
    query("list text: CSV", ["-fcsv", "-l", "descr", "traffic"], 0,
          check=whole("(csv\n(identifier title priority status)\n"
                      "('openssh' 'Secure shell client and server' 'standard' 'installed')\n)\n")),
    query("list: a status word is no metadata key", ["-l", "installed", "x"], 1,
          stdout=["Cannot use 'installed' as metadata key !", "Use tolvan --help or man tolvan !"]),
    query("list: a priority word is no metadata key", ["-l", "optional", "x"], 1,
          stdout=["Cannot use 'optional' as metadata key !"]),
    query("list: a selector belongs to search", ["-l", "all", "xfce/*"], 1,
          stdout=["Cannot use 'xfce/*' with LIST or INFO command !", "Use the command 'tolvan --search xfce/*' instead !"]),
    query("info: a status selector belongs to search", ["-i", "meta", "base/installed"], 1,
          stdout=["Cannot use 'base/installed' with LIST or INFO command !"]),
    query("list: several arguments are refused", ["-l", "all", "py", "gtk"], 1,
          stdout=["Only one argument can be specified !"]),
]

# ---- search ------------------------------------------------------------------------------------------

XFCE = [("libxfce4util", "inactive", "optional", "Xfce utility library"),
        ("xfconf", "inactive", "optional", "Xfce configuration storage"),
        ("libxfce4ui", "inactive", "optional", "Xfce widget library"),
        ("xfce4-session", "inactive", "optional", "Xfce session manager")]
GTK_TEXT = [("adwaita-icon-theme", "inactive", "optional", "Adwaita icon theme"),
            ("glib2", "inactive", "standard", "GLib library of C routines")]

SEARCH_CASES = [
    query("search: identifiers first, then the descriptions, each package once", ["-S", "gtk"], 0,
          check=all_of(
              lambda r: None if r.stdout.startswith(listing_row("gtk3", "inactive", "optional", "GIMP toolkit version 3")
                                                    + "\n") else "the identifier match does not come first",
              framed("", listed(("gtk3", "inactive", "optional", "GIMP toolkit version 3"), *GTK_TEXT), ""))),
    query("search: words of the descriptions", ["-S", "shell"], 0,
          check=framed("", listed(("bash", "installed", "essential", "GNU Bourne-Again shell"),
                                  ("coreutils", "installed", "essential", "GNU core utilities")), "")),
    query("search: S-expression runs the description search only", ["-fsexpr", "-S", "gtk"], 0,
          check=framed("(package\n", [sexpr_row("listing", fields(package(n), LISTING_COLUMNS))[:-1]
                                      for n in ("adwaita-icon-theme", "glib2", "gtk3")], ")\n")),
    query("search: CSV", ["-fcsv", "-S", "shell"], 0,
          check=framed("(csv\n(identifier title priority status)\n",
                       ["('bash' 'GNU Bourne-Again shell' 'essential' 'installed')",
                        "('coreutils' 'GNU core utilities' 'essential' 'installed')"], ")\n")),
    query("search: every package of a section", ["-S", "xfce/*"], 0, check=framed("", listed(*XFCE), "")),
    # A section name may hold digits.
    query("search: every package of the section x11", ["-S", "x11/*"], 0,
          check=framed("", listed(*X11), "")),
    query("search: a priority within a section", ["-S", "editors/extra"], 0,
          check=whole(listing_row("nano", "inactive", "extra", "Small text editor") + "\n")),
    query("search: priorities within a section", ["-S", "libs/required+"], 0,
          check=framed("", listed(("glibc", "installed", "essential", "GNU C library"),
                                  ("readline", "installed", "required", "Line editing library"),
                                  ("ncurses", "installed", "required", "Terminal handling library"),
                                  ("zlib", "installed", "required", "Compression library"),
                                  ("openssl", "installed", "important", "Secure Sockets Layer toolkit")), "")),
    query("search: a status within a section", ["-S", "base/installed"], 0,
          check=framed("", listed(("aaa_base", "installed", "essential", "Basic file system layout"),
                                  ("bash", "installed", "essential", "GNU Bourne-Again shell"),
                                  ("coreutils", "installed", "essential", "GNU core utilities"),
                                  ("xz", "installed", "required", "XZ compression utilities"),
                                  ("less", "installed", "standard", "Text pager")), "")),
    query("search: a selector as CSV", ["-fcsv", "-S", "editors/extra"], 0,
          check=whole("(csv\n(identifier title priority status)\n"
                      "('nano' 'Small text editor' 'extra' 'inactive')\n)\n")),
    query("search: several arguments in turn", ["-S", "editors/extra", "xfconf"], 0,
          stdout=[listing_row("nano", "inactive", "extra", "Small text editor"),
                  listing_row("xfconf", "inactive", "optional", "Xfce configuration storage")]),
    query("search: nothing found", ["-S", "zzzz"], 0, check=whole("")),
    query("search: the exact bit is refused", ["-x", "-S", "ssh"], 1,
          check=whole("Can only use search options with --info manifest !\n")),
]

# ---- output format options ---------------------------------------------------------------------------

GTK_REQUIRED_CSV = "(csv\n(identifier version type)\n('libxfce4ui' '4.14.1' 'binary')\n)\n"

FORMAT_CASES = [
    query("format: the long option with a value", ["--force=csv", "-r", "gtk3"], 0, check=whole(GTK_REQUIRED_CSV)),
    query("format: the value is compared without case", ["-fCSV", "-r", "gtk3"], 0, check=whole(GTK_REQUIRED_CSV)),
    query("format: S-expression wins over CSV", ["-fcsv", "-fsexpr", "-i", "alt", "vim"], 0,
          check=contains("(package\n(alt (identifier vim) ")),
    # -f takes its value only when attached: "sexpr" is then a second argument.
    query("format: a detached value is an argument", ["-f", "sexpr", "-d", "xfce4-session"], 1,
          check=whole("Only one argument can be specified !\n" + "Use tolvan --help or man tolvan !\n")),
    query("format: -z writes no colour escapes", ["-z", "-l", "all", "gtk"], 0,
          stdout_exact=listing_row("gtk3", "inactive", "optional", "GIMP toolkit version 3") + "\n"),
    query("format: -q twice writes bare names without escapes", ["-q", "-q", "-l", "all", "gtk"], 0,
          stdout_exact="gtk3_3.24.13\n"),
]

CASES = (FORMAT_CASES + META_CASES + DESCR_CASES + PRIVATE_CASES + DEPENDENCY_CASES + ACTIVITY_CASES + SHLIBS_CASES +
         MANIFEST_CASES + OWNER_CASES + FILE_CASES + LIST_CASES + SEARCH_CASES)
