"""Start-up, options, validation and the set-up steps of the tolvan binary."""

import re
import signal

from distro import sample
from runner import ABSENT, LSB_RELEASE, OS_RELEASE, PRESENT, SETTINGS, Case, Dir, Mode, Symlink, machine_arch

LOCK = "/var/run/tolvan.lock"
USAGE = "Use tolvan --help or man tolvan !"
NOT_IN_BUILD = "is not available in this build."
LOCK_LINES = [
    "Only info and list commands are allowed; because",
    "of a running instance, or stale lock file !",
    "Try to remove the file /var/run/tolvan.lock !",
]
NO_LOCAL_VARS = "Could not initialize local distro variables !"
SAMPLE = {"/etc/tolvan": sample() + "/etc/tolvan"}


def os_release(**changes):
    """The fixture os-release with some keys changed (None drops the key)."""
    lines = []
    for line in OS_RELEASE.splitlines():
        key = line.split("=", 1)[0]
        if key in changes:
            if changes[key] is not None:
                lines.append(f"{key}={changes[key]}")
        else:
            lines.append(line)
    return "\n".join(lines) + "\n"


def release_files(text):
    """os-release and its cached copy, kept identical."""
    return {"/etc/tolvan/os-release": text, "/etc/tolvan/.os-release": text}


def starts_with(prefix):
    def check(r):
        return None if r.raw_stdout.startswith(prefix) else f"stdout does not start with {prefix!r}"
    return check


CASES = [
    # ---- start-up ----
    Case("refuses to run without root", ["-V"], status=1, user=65534,
         stderr=["tolvan: execute only as root !"], expect_files={LOCK: ABSENT}),
    Case("version banner then an empty line", ["-V"], status=0,
         check=lambda r: None if re.fullmatch(r"tolvan v2\.3\.0 \S.*\n\n", r.raw_stdout)
         else f"banner is {r.raw_stdout!r}"),
    Case("long version option", ["--version"], status=0, check=starts_with("tolvan v2.3.0 ")),
    Case("help text", ["-h"], status=0,
         stdout=["", "Usage: tolvan [ options ] [ package(s) ]", "-I --install   Install package(s)",
                 "-h --help      Show help information.", "", "See man page for complete information."],
         check=lambda r: None if r.raw_stdout.endswith("See man page for complete information.\n")
         else "help does not end with the man page line"),
    Case("help by unambiguous prefix", ["--hel"], status=0, stdout=["See man page for complete information."]),
    Case("qr code as text", ["-#"], status=0, check=starts_with("QR-Code: http")),
    Case("qr code as utf8", ["--qrcode", "utf8"], status=0, check=starts_with("QR-Code: http")),
    Case("qr code kind is case-sensitive", ["-#", "PNG"], status=1, stdout=["Invalid qrcode type 'PNG' !"]),
    Case("qr code wins over an earlier command", ["-I", "-#"], status=0, check=starts_with("QR-Code: ")),
    Case("os-release is printed", ["-Q", "os-release"], status=0, stdout_exact=OS_RELEASE + "\n"),
    Case("lsb-release query word ignores case", ["-Q", "LSBRelease"], status=0, stdout_exact=LSB_RELEASE + "\n"),
    Case("os-release query with the file missing", ["-Q", "osrelease"], status=1,
         files={"/etc/tolvan/os-release": None}, stdout=["Invalid or missing OS release file !"]),

    # ---- the option loop ----
    Case("unknown option", ["--bogus"], status=1, stderr=[USAGE], check=lambda r: None
         if "tolvan v2.3.0 " in r.stderr else "no banner on standard error"),
    Case("ambiguous prefix", ["--in", "foo"], status=1, stderr=[USAGE]),
    Case("missing required value", ["-Q"], status=1, stderr=[USAGE]),
    Case("no command", ["foo"], status=1, stdout=["Command missing, use tolvan --help or man tolvan !"]),
    Case("mixing two commands", ["-I", "-R", "pkg"], status=1,
         stdout=["Mixing commands, use tolvan --help or man tolvan !"]),
    Case("manifest after info is one command", ["-i", "meta", "-M", "pkg"], status=1,
         stdout_absent=["Mixing commands"], stdout=[]),
    Case("manifest after install mixes", ["-I", "-M", "pkg"], status=1,
         stdout=["Mixing commands, use tolvan --help or man tolvan !"]),
    Case("exact matching needs info", ["-x", "-S", "pkg"], status=1,
         stdout=["Can only use search options with --info manifest !"]),
    Case("origin only with upgrade", ["-O", "slackware", "-I", "foo"], status=1,
         stdout=["Can only use '--origin' option with upgrade command !"]),
    Case("origin must be the source distro", ["--origin", "debian", "-u"], status=1,
         stdout=["Invalid source distro 'debian' !"]),
    Case("invalid force word", ["--force=bogus", "-I", "x"], status=1, stdout=["Invalid force option 'bogus' !"]),
    Case("invalid exclude word", ["-X", "bogus", "-I", "x"], status=1, stdout=["Invalid exclude option 'bogus' !"]),
    Case("empty exclude word", ["-X", "", "-I", "x"], status=1, stdout=["Missing exclude option !"]),
    Case("invalid query word", ["-Q", "bogus"], status=1, stdout=["Invalid query option 'bogus' !"]),
    Case("invalid info kind", ["-i", "bogus", "x"], status=1, stdout=["Invalid or missing info option !"]),
    Case("list kind may not be an info kind", ["-l", "meta", "x"], status=1,
         stdout=["Invalid or missing list option !"]),
    Case("list kind must be lower-case words", ["-l", "Name1", "x"], status=1,
         stdout=["Invalid or missing list option !"]),
    Case("target must be a folder", ["-T", "/nonexistent", "-I", "x"], status=1,
         stdout=["No such folder -- '/nonexistent' !"]),
    Case("target may be a link to a folder", ["-T", "/var/tmp/link", "-l", "all", "x"], status=1,
         files={"/var/tmp/real": Dir(), "/var/tmp/link": Symlink("/var/tmp/real")},
         stdout_absent=["No such folder"]),
    Case("location that is neither folder nor url", ["-L", "nonsense", "-I", "x"], status=1,
         stdout=["Invalid repository location !"]),
    Case("media location must name a folder", ["-L", "usb:///nonexistent", "-I", "x"], status=1,
         stdout=["No such folder -- '/nonexistent' !"]),
    Case("clone source must be a file", ["-W", "missing.desktop"], status=1,
         stdout=["Invalid argument 'missing.desktop' !"]),
    Case("clone source may not be empty", ["-W", "/var/tmp/empty.desktop"], status=1,
         files={"/var/tmp/empty.desktop": ""}, stdout=["Invalid argument '/var/tmp/empty.desktop' !"]),

    # ---- the lock file ----
    Case("the holder removes its lock", ["-l", "all", "x"], status=1, expect_files={LOCK: ABSENT}),
    Case("a second instance may list", ["-l", "all", "x"], status=1, files={LOCK: ""},
         stdout_absent=["Only info and list commands"], expect_files={LOCK: PRESENT}),
    Case("a second instance may not install", ["-I", "x"], status=1, files={LOCK: ""},
         stdout=LOCK_LINES, expect_files={LOCK: PRESENT}),

    # ---- jails ----
    Case("a running jail blocks changes", ["-I", "x"], status=1,
         background="cp /bin/sleep /tmp/firejail && exec /tmp/firejail 30",
         stdout=["Only read-only commands can be invoked because", "Use the --force kill option to terminate it !"],
         check=lambda r: None if re.search(r"of a running Linux jail instance \(pid=\d+\) !", r.stdout)
         else "no jail pid line"),
    Case("force kill ends the jail but still refuses", ["-fkill", "-I", "x"], status=1,
         background="cp /bin/sleep /tmp/firejail && exec /tmp/firejail 30",
         stdout=["Only read-only commands can be invoked because"],
         check=lambda r: None if r.background_alive is False else "the jail process survived"),
    Case("a jail does not block queries", ["-l", "all", "x"], status=1,
         background="cp /bin/sleep /tmp/firejail && exec /tmp/firejail 30",
         stdout_absent=["Only read-only commands"]),
    Case("an argument naming the jail is not a jail", ["-I", "firejail"], status=1,
         stdout_absent=["Only read-only commands"]),

    # ---- settings ----
    Case("no settings file", ["-I", "x"], status=1, files={"/etc/tolvan/settings.cfg": None},
         stdout=["No package settings file was found !"]),
    Case("an empty settings file counts as missing", ["-I", "x"], status=1,
         files={"/etc/tolvan/settings.cfg": ""}, stdout=["No package settings file was found !"]),
    Case("a linked settings file counts as missing", ["-I", "x"], status=1,
         files={"/etc/tolvan/settings.cfg": Symlink("/etc/tolvan/real.cfg"), "/etc/tolvan/real.cfg": SETTINGS},
         stdout=["No package settings file was found !"]),
    Case("settings found relative to /var/lib/tolvan", ["-I", "x"], status=1, cwd="/var/lib/tolvan",
         files={"/etc/tolvan/settings.cfg": None, "/var/lib/tolvan/etc/tolvan/settings.cfg": SETTINGS},
         stdout_absent=["No package settings file was found !"], stdout=[]),
    Case("argument missing for install", ["-I"], status=1,
         stdout=["Argument missing, use tolvan --help or man tolvan !"]),
    Case("argument missing for info", ["-i", "meta"], status=1,
         stdout=["Argument missing, use tolvan --help or man tolvan !"]),
    Case("activity needs no argument", ["-a"], status=1, stdout_absent=["Argument missing"]),
    Case("missing sources entry", ["-I", "x"], status=1,
         files={"/etc/tolvan/settings.cfg": SETTINGS.replace("sources = corvelos,slackware\n", "")},
         stdout=["Missing sources entry in settings"]),
    Case("pgp tool must exist", ["-I", "x"], status=1,
         files={"/etc/tolvan/settings.cfg": SETTINGS.replace("/usr/bin/gpg", "/nonexistent/gpg2")},
         stdout=["No valid path to the GnuPG executable !"]),

    # ---- time zone prompt and signals ----
    Case("time zone asked and written", ["-l", "all", "x"], status=1, files={"/etc/timezone": None},
         stdin="Europe/Paris\ny\n",
         stdout=[], check=lambda r: None if "Please enter a timezone [America/New_York]: " in r.stdout
         and "Write timezone to /etc/timezone (n/y) [n] ? " in r.stdout else "no time zone prompts",
         expect_files={"/etc/timezone": "Europe/Paris"}),
    Case("time zone not written on no", ["-l", "all", "x"], status=1, files={"/etc/timezone": None},
         stdin="\n\n", expect_files={"/etc/timezone": ABSENT}),
    Case("SIGTERM at a prompt exits 0 and frees the lock", ["-l", "all", "x"], status=0,
         files={"/etc/timezone": None}, signal_after=("Please enter a timezone", signal.SIGTERM),
         expect_files={LOCK: ABSENT}),
    Case("SIGINT at a prompt exits 1 and frees the lock", ["-I", "x"], status=1,
         files={"/etc/timezone": None}, signal_after=("Please enter a timezone", signal.SIGINT),
         expect_files={LOCK: ABSENT}),
    Case("SIGTERM leaves another instance's lock", ["-l", "all", "x"], status=0,
         files={"/etc/timezone": None, LOCK: ""}, signal_after=("Please enter a timezone", signal.SIGTERM),
         expect_files={LOCK: PRESENT}),

    # ---- release files ----
    Case("os-release missing", ["-I", "x"], status=1, files={"/etc/tolvan/os-release": None},
         stdout=["Invalid or missing OS release file !", "Copy the valid one from your INSTALL media !",
                 NO_LOCAL_VARS]),
    Case("lsb-release missing", ["-I", "x"], status=1, files={"/etc/tolvan/lsb-release": None},
         stdout=["Invalid or missing LSB release file !", NO_LOCAL_VARS]),
    Case("cached os-release differs", ["-I", "x"], status=1,
         files={"/etc/tolvan/.os-release": OS_RELEASE + "EXTRA=1\n"},
         stdout=["Mismatch between os-release and current base version !",
                 "The cached copy of os-release is updated on upgrades !", NO_LOCAL_VARS]),
    Case("os-release without the distribution name", ["-I", "x"], status=1,
         files=release_files(os_release(NAME="Other")),
         stdout=["The /etc/tolvan/os-release file is invalid !", NO_LOCAL_VARS]),
    Case("os-release from another source distro", ["-I", "x"], status=1,
         files=release_files(os_release(SOURCE_DISTRO="debian")),
         stdout=["Source distro specified in os-release is [debian] !",
                 "The invoked binary is from the [slackware] derivative !", NO_LOCAL_VARS]),
    Case("os-release without a version", ["-I", "x"], status=1, files=release_files(os_release(VERSION="")),
         stdout=["Missing version entry in os-release !", NO_LOCAL_VARS]),
    Case("lsb-release with another version", ["-I", "x"], status=1,
         files={"/etc/tolvan/lsb-release": LSB_RELEASE.replace("1.3", "1.4")},
         stdout=["Mismatch version in os-release and lsb-release !", NO_LOCAL_VARS]),
    Case("lsb-release version is matched literally", ["-I", "x"], status=1,
         files={"/etc/tolvan/lsb-release": LSB_RELEASE.replace("1.3", "1x3")},
         stdout=["Mismatch version in os-release and lsb-release !", NO_LOCAL_VARS]),
    Case("os-release without an architecture", ["-I", "x"], status=1,
         files=release_files(os_release(ARCHITECTURE=None)),
         stdout=["Missing entries in os-release !", NO_LOCAL_VARS]),
    Case("os-release with a bad repository branch", ["-I", "x"], status=1,
         files=release_files(os_release(SOURCE_REPOSITORY="testing")),
         stdout=["Invalid or missing source repository !", NO_LOCAL_VARS]),
    Case("no package database", ["-I", "x"], status=1, files={"/etc/tolvan/packages.db": None},
         stdout=["No package database was found !", NO_LOCAL_VARS]),
    Case("a compressed package database is enough", ["-I", "x"], status=1,
         files={"/etc/tolvan/packages.db": None, "/etc/tolvan/packages.db.xz": "xz data"},
         stdout_absent=["No package database was found !"], stdout=[]),

    # ---- legacy configuration folder, under a target root ----
    Case("legacy folder renamed and linked", ["-T", "/var/tmp/new", "-I", "x"], status=1,
         files={"/var/tmp/new/etc/packager/packages.db": "db",
                "/var/tmp/new/etc/packager/os-release": OS_RELEASE,
                "/var/tmp/new/etc/packager/.os-release": OS_RELEASE,
                "/var/tmp/new/etc/packager/lsb-release": LSB_RELEASE},
         expect_files={"/var/tmp/new/etc/tolvan/packages.db": "db",
                       "/var/tmp/new/etc/packager": Symlink("/etc/tolvan")},
         stdout_absent=[NO_LOCAL_VARS]),
    Case("obsolete legacy folder reported", ["-T", "/var/tmp/new", "-I", "x"], status=1,
         files={"/var/tmp/new/etc/packager/packages.db": "db",
                "/var/tmp/new/etc/tolvan/packages.db": "db",
                "/var/tmp/new/etc/tolvan/os-release": OS_RELEASE,
                "/var/tmp/new/etc/tolvan/.os-release": OS_RELEASE,
                "/var/tmp/new/etc/tolvan/lsb-release": LSB_RELEASE},
         stdout=["You may wish to remove the now obsolete /etc/packager !"]),

    # ---- locations and target root ----
    Case("location without target for a query warns", ["-T", "/", "-L", "/var/tmp/repo", "-l", "all", "x"],
         status=1, files={"/var/tmp/repo": Dir()}, stdout=["Maybe you mean --target and not --location !"]),
    Case("www location for a query warns", ["-L", "www.example.org", "-i", "meta", "x"], status=1,
         stdout=["Maybe you mean --target and not --location !"]),
    Case("a location and a target do not warn", ["-T", "/var/tmp/new/", "-L", "/var/tmp/repo", "-l", "all", "x"],
         status=1, files={"/var/tmp/repo": Dir(), "/var/tmp/new/etc/tolvan/packages.db": "db",
                          "/var/tmp/new/etc/tolvan/os-release": OS_RELEASE,
                          "/var/tmp/new/etc/tolvan/.os-release": OS_RELEASE,
                          "/var/tmp/new/etc/tolvan/lsb-release": LSB_RELEASE},
         stdout_absent=["Maybe you mean"]),
    Case("local repository must match the release", ["-L", "/var/tmp/repo", "-I", "x"], status=1,
         files={"/var/tmp/repo/distfiles/os-release": OS_RELEASE.replace("1.3", "1.4")},
         stdout=["Mismatch between os-release and current base version !",
                 "Could not sync with distfiles package metadata !"]),

    # ---- path protection ----
    Case("writable system paths closed after one prompt", ["-l", "all", "x"], status=1, stdin="y\n",
         files={"/etc/tolvan/settings.cfg": SETTINGS.replace(
             "[security]\n", "[security]\nsystem-paths = /var/tmp/p1:/var/tmp/p2:/var/tmp/file\n"
             "system-paths-read-only = yes\n"),
             "/var/tmp/p1": Dir(0o755), "/var/tmp/p2": Dir(0o755), "/var/tmp/file": "x"},
         check=lambda r: None if r.stdout.count("Set all paths to read-only (n/y) [n] ?") == 1
         else "expected exactly one prompt",
         expect_files={"/var/tmp/p1": Mode(0o555), "/var/tmp/p2": Mode(0o555), "/var/tmp/file": Mode(0o644)}),
    Case("protection off touches nothing", ["-l", "all", "x"], status=1,
         files={"/etc/tolvan/settings.cfg": SETTINGS.replace(
             "[security]\n", "[security]\nsystem-paths = /var/tmp/p1\nsystem-paths-read-only = no\n"),
             "/var/tmp/p1": Dir(0o755)},
         stdout_absent=["Set all paths"], expect_files={"/var/tmp/p1": Mode(0o755)}),

    # ---- the repository key check ----
    Case("missing repository keys are refused", ["-l", "all", "x"], status=1,
         stdout=["Some source repository's public keys are missing !",
                 "Proceed without GnuPG verification (y/n) [n] ? "]),

    # ---- upgrade argument, on a generated distribution ----
    Case("upgrade validates its architecture", ["-fcmd", "-u", "1.2:sparc"], status=1, base=None,
         trees=SAMPLE, files={"/etc/timezone": "UTC\n"},
         stdout=["Invalid processor architecture specified (sparc) !"]),
    Case("upgrade refuses a version list", ["-fcmd", "-u", "1.2;1.3"], status=1, base=None,
         trees=SAMPLE, files={"/etc/timezone": "UTC\n"},
         stdout=["Invalid upgrade version '1.2;1.3' !"]),
    Case("upgrade needs the network", ["-u", "1.4"], status=2, no_network=True,
         stdout=["First, enable your internet connection !"]),
]

if machine_arch() == "amd64":
    CASES.append(Case("upgrade to another architecture needs a target", ["-fcmd", "-u", "1.4:i686"], status=1,
                      base=None, trees=SAMPLE, files={"/etc/timezone": "UTC\n"},
                      stdout=["Cannot upgrade to an i486 installation !",
                              "Use a different root folder with option --target !"]))
