"""The source lines: loading sources.lst, generating it from the factory
mirror list for a country, and the repository key check with its one-time
import."""

import re

from distro import sample
from runner import ABSENT, PRESENT, Case, Dir, Mode, Symlink

CONF = "/etc/tolvan/"
SOURCES = CONF + "sources.lst"
FACTORY = CONF + "factory/MIRRORS.txt"
LIST = ["-l", "all", "bash"]  # reaches the sources and the databases, and succeeds
COUNTRY_PROMPT = "Please enter a two-letter code for country: "
CONTINUE_PROMPT = "Continue (n/y) [n]: "
GPG_PROMPT = "Proceed without GnuPG verification (y/n) [n] ? "
KEYS_MISSING = "Some source repository's public keys are missing !"
IMPORT_HINT = "Then, invoke 'gpg --import <key>' as root !"

SAMPLE = sample()
OLD_I486 = sample("--arch", "i486", "--version", "1.2")
# Keys exported as CONF/NAME.asc but never imported: no keyring, no markers.
NOT_IMPORTED = sample("--gen-key", keys=False)
KEY_NAMES = ("corvelos", "salix", "slackware", "slackbuilds", "dev-slack64")

# A factory list whose mirrors are on other hosts, so that the country decides.
OWN = "http://www.corvelos.org /distro/slackware us stable amd64 corvelos gpg"
DE_OWN_FAMILY = "https://mirror.example.de /corvelos/slackware de stable amd64 corvelos gpg"
DE = "http://mirror.example.de /slackware de stable amd64 slackware gpg"
DE_SECURE = "https://secure.example.de /slackware de stable amd64 slackware gpg"
FR_FTP = "ftp://ftp.example.fr /pub/slackware fr stable amd64 slackware gpg"
US = "https://mirror.example.com /slackware us stable amd64 slackware gpg"
SALIX = "https://mirror.example.com /salix/slackware us stable amd64 salix nogpg"
SLACKBUILDS = "https://mirror.example.com /slackbuilds/slackware us stable amd64 slackbuilds nogpg nocert"
HEAD = "# Factory mirrors of the test distribution\nWEBSYNC=http://127.0.0.1:8080/corvelos/slackware/websync\n"
MIRRORS = HEAD + "COUNTRY=\n\n" + "".join(line + "\n" for line in (
    OWN, DE_OWN_FAMILY, DE, DE_SECURE, FR_FTP, US, SALIX, SLACKBUILDS))


def generated(country, *lines):
    """The sources list written from MIRRORS for `country` with these lines."""
    return (HEAD + "COUNTRY=" + country + "\n"
            + "# Site       Archive    Locale    Repository    Arch    Variant\n"
            + "#" + "-" * 70 + "\n"
            + "# www.corvelos.org must be the 1st entry, your default entry should be 2nd.\n\n"
            + "".join(line + "\n" for line in lines))


# The https lines of the country come first, then every network line of the
# country (an https one again), then the salix and slackbuilds lines.
FOR_DE = generated("de", DE_SECURE, OWN, DE, DE_SECURE, SALIX, SLACKBUILDS)
# "us" adds every network line with the us locale, even ones already taken.
FOR_US = generated("us", US, OWN, US, SALIX, SLACKBUILDS, OWN, US, SALIX, SLACKBUILDS)
DEFAULT_COUNTRIES = "au|at|ca|us|ru|bg|br|ch|nl|gb|de|dk|hk|tw|ie|it|fr|fi|gr|id|jp"
FOR_DEFAULT = generated(DEFAULT_COUNTRIES, DE_SECURE, US, OWN, DE, DE_SECURE, FR_FTP, US, SALIX, SLACKBUILDS)


def on(root, **files):
    """A generated distribution as the configuration folder, plus extra files."""
    laid = {"/etc/timezone": "UTC\n"}
    laid.update(files)
    return {"base": None, "trees": {"/etc/tolvan": root + "/etc/tolvan"}, "files": laid}


def regenerating(**files):
    """The sample without sources.lst and with the test factory list."""
    return on(SAMPLE, **{SOURCES: None, FACTORY: MIRRORS, **files})


def settings_without_default_mirrors():
    with open(SAMPLE + "/etc/tolvan/settings.cfg") as f:
        return "".join(line for line in f if not line.startswith("default-mirrors"))


def in_order(*texts):
    """The texts appear in this order in the output (a prompt and the message
    after it share a line, as the answers are not echoed)."""
    def check(r):
        at = 0
        for text in texts:
            found = r.stdout.find(text, at)
            if found < 0:
                return f"missing (in order): {text!r}"
            at = found + len(text)
        return None
    return check


def all_of(*checks):
    def check(r):
        for one in checks:
            problem = one(r)
            if problem:
                return problem
        return None
    return check


LISTED_BASH = re.compile(r"bash\s+installed\b")


def listed_bash(r):
    return None if LISTED_BASH.search(r.stdout) else "no list output"


def prompted(text, times):
    def check(r):
        count = r.stdout.count(text)
        return None if count == times else f"{text!r} shown {count} times, expected {times}"
    return check


def on_target(root, target="/var/tmp/new", **files):
    """A generated distribution as the running system and under a target root.
    The target keyring tells gpg not to start an agent, which would outlive
    the run: importing public keys needs none."""
    laid = {"/etc/timezone": "UTC\n", target + "/etc/tolvan/keyring/.gnupg": Dir(0o700),
            target + "/etc/tolvan/keyring/.gnupg/gpg.conf": "no-autostart\n"}
    laid.update(files)
    return {"base": None, "files": laid,
            "trees": {"/etc/tolvan": root + "/etc/tolvan", target + "/etc/tolvan": root + "/etc/tolvan"}}


TARGET_CONF = "/var/tmp/new/etc/tolvan/"
KEYRING = TARGET_CONF + "keyring/.gnupg/pubring.kbx"


def keyring_holds(present, absent=()):
    """The target keyring holds the keys named in `present` (by their user id
    NAME@corvelos.org) and none of those in `absent`."""
    def check(r):
        info = r.files[KEYRING]
        text = info.get("content", "") if info["exists"] else ""
        missing = [n for n in present if f"<{n}@corvelos.org>" not in text]
        extra = [n for n in absent if f"<{n}@corvelos.org>" in text]
        if missing or extra:
            return f"keyring lacks {missing}, holds {extra}"
        return None
    return check


def markers(names, want):
    return {TARGET_CONF + ".imported/" + name + ".asc": want for name in names}


CASES = [
    # ---- loading sources.lst ----
    Case("the generated sources list is loaded", LIST, status=0, **on(SAMPLE), check=listed_bash,
         stdout_absent=[COUNTRY_PROMPT, "No valid mirrors"]),
    Case("only ftp lines: no valid mirrors", LIST, status=1,
         **on(SAMPLE, **{SOURCES: FR_FTP + "\n"}), stdout=["No valid mirrors were found !"],
         expect_files={SOURCES: FR_FTP + "\n"}),
    Case("ftp lines are loaded with --force ftp", ["-fftp"] + LIST, status=0,
         **on(SAMPLE, **{SOURCES: FR_FTP + "\n"}), stdout_absent=["No valid mirrors"]),
    Case("rsync lines are loaded with --force rsync", ["--force=rsync"] + LIST, status=0,
         **on(SAMPLE, **{SOURCES: "rsync://nl.mirror.example.nl /slackware nl stable amd64 slackware gpg\n"}),
         stdout_absent=["No valid mirrors"]),
    Case("comments and local lines are not mirrors", LIST, status=1,
         **on(SAMPLE, **{SOURCES: "# " + US + "\nfile:/mnt/repo / local stable amd64 corvelos gpg\n  " + US + "\n"}),
         stdout=["No valid mirrors were found !"]),

    # ---- generating sources.lst for a country ----
    Case("sources generated for the country typed", LIST, status=0, **regenerating(), stdin="de\n",
         check=prompted(COUNTRY_PROMPT, 1), expect_files={SOURCES: FOR_DE}),
    Case("the country is taken in lower case; us takes every us line", LIST, status=0, **regenerating(),
         stdin="US\n", expect_files={SOURCES: FOR_US}),
    Case("with --yes the setting default-mirrors is the country", ["-y"] + LIST, status=0, **regenerating(),
         stdout_absent=[COUNTRY_PROMPT], expect_files={SOURCES: FOR_US}),
    Case("an empty answer takes the setting default-mirrors", LIST, status=0, **regenerating(), stdin="\n",
         expect_files={SOURCES: FOR_US}),
    Case("without default-mirrors the built-in country list", ["-y"] + LIST, status=0,
         **regenerating(**{CONF + "settings.cfg": settings_without_default_mirrors()}),
         expect_files={SOURCES: FOR_DEFAULT}),
    Case("an empty sources list is generated again", ["-y"] + LIST, status=0,
         **regenerating(**{SOURCES: ""}), expect_files={SOURCES: FOR_US}),
    Case("a linked sources list is replaced by a generated one", ["-y"] + LIST, status=0,
         **regenerating(**{SOURCES: Symlink("/var/tmp/elsewhere.lst"), "/var/tmp/elsewhere.lst": US + "\n"}),
         expect_files={SOURCES: FOR_US, "/var/tmp/elsewhere.lst": US + "\n"}),
    Case("five countries without mirrors, then the list is written without mirrors", LIST, status=1,
         **regenerating(), stdin="xx\ny\nyy\ny\nzz\ny\nqq\ny\nww\n",
         stdout_absent=["No valid mirrors"],
         check=all_of(in_order("No mirrors were found for [xx] !", "No mirrors were found for [yy] !",
                               "No mirrors were found for [zz] !", "No mirrors were found for [qq] !",
                               "No mirrors were found for [ww] !"),
                      prompted(COUNTRY_PROMPT, 5), prompted(CONTINUE_PROMPT, 4)),
         expect_files={SOURCES: generated("")}),
    Case("no at the continue question stops without writing", LIST, status=1, **regenerating(),
         stdin="xx\nn\nde\n",
         check=all_of(in_order("No mirrors were found for [xx] !", CONTINUE_PROMPT), prompted(COUNTRY_PROMPT, 1)),
         expect_files={SOURCES: ABSENT}),
    Case("with --yes a country without mirrors stops at once", ["-y"] + LIST, status=1,
         **regenerating(**{CONF + "settings.cfg": settings_without_default_mirrors().replace(
             "[settings]\n", "[settings]\ndefault-mirrors = xx\n", 1)}),
         stdout=["No mirrors were found for [xx] !"], stdout_absent=[COUNTRY_PROMPT],
         check=prompted(CONTINUE_PROMPT, 0), expect_files={SOURCES: ABSENT}),
    Case("a second attempt finds the mirrors", LIST, status=0, **regenerating(), stdin="xx\ny\nde\n",
         check=all_of(in_order("No mirrors were found for [xx] !", CONTINUE_PROMPT, COUNTRY_PROMPT), listed_bash),
         expect_files={SOURCES: FOR_DE}),
    Case("the distribution's factory copy stands in for MIRRORS.txt", ["-y"] + LIST, status=0,
         **regenerating(**{FACTORY: None, CONF + "factory/slackware/MIRRORS.txt": MIRRORS}),
         expect_files={SOURCES: FOR_US, FACTORY: MIRRORS}),
    Case("an empty MIRRORS.txt and no copy: factory/sources.lst is the source", ["-y"] + LIST, status=0,
         **regenerating(**{FACTORY: "", CONF + "factory/sources.lst": MIRRORS}),
         expect_files={SOURCES: FOR_US}),

    # ---- repository keys ----
    Case("missing keys are named, and no stops the run", LIST, status=1,
         **on(SAMPLE, **{CONF + "salix.asc": None, CONF + "dev-slack64.asc": ""}), stdin="n\n",
         stdout=[KEYS_MISSING, "Store the GnuPG public key as /etc/tolvan/salix.asc",
                 "Store the GnuPG public key as /etc/tolvan/dev-slack64.asc", IMPORT_HINT],
         stdout_absent=["/etc/tolvan/corvelos.asc", "/etc/tolvan/slackware.asc", "slacky"],
         check=prompted(GPG_PROMPT, 1)),
    Case("missing keys, answered yes: the run goes on", LIST, status=0,
         **on(SAMPLE, **{CONF + "salix.asc": None}), stdin="y\n",
         stdout=[KEYS_MISSING, "Store the GnuPG public key as /etc/tolvan/salix.asc"],
         check=all_of(prompted(GPG_PROMPT, 1), in_order(GPG_PROMPT, "bash"), listed_bash)),
    Case("missing keys with --yes: the run goes on", ["-y"] + LIST, status=0,
         **on(SAMPLE, **{CONF + "salix.asc": None}), stdout=[KEYS_MISSING]),
    Case("an old 32-bit installation also needs the slacky key", LIST, status=1,
         **on(OLD_I486, **{CONF + "slacky.asc": None}), stdin="n\n",
         stdout=[KEYS_MISSING, "Store the GnuPG public key as /etc/tolvan/slacky.asc", IMPORT_HINT],
         stdout_absent=["dev-slack"]),
    Case("keys are imported once and marked", ["-T", "/var/tmp/new"] + LIST, status=0, **on_target(NOT_IMPORTED),
         stdout_absent=[KEYS_MISSING, GPG_PROMPT],
         expect_files={TARGET_CONF + ".imported": Mode(0o700), KEYRING: PRESENT, **markers(KEY_NAMES, PRESENT)},
         check=keyring_holds(KEY_NAMES)),
    Case("marked keys are not imported again", ["-T", "/var/tmp/new"] + LIST, status=0,
         **on_target(NOT_IMPORTED, **{TARGET_CONF + ".imported": Dir(0o700),
                                      TARGET_CONF + ".imported/corvelos.asc": "",
                                      TARGET_CONF + ".imported/salix.asc": ""}),
         expect_files={KEYRING: PRESENT, **markers(KEY_NAMES, PRESENT)},
         check=keyring_holds(("slackware", "slackbuilds", "dev-slack64"), absent=("corvelos", "salix"))),
    Case("a key that does not import is not marked, and the user is asked", ["-T", "/var/tmp/new"] + LIST,
         status=1, **on_target(NOT_IMPORTED, **{TARGET_CONF + "slackware.asc": "not a key\n"}), stdin="n\n",
         stdout_absent=[KEYS_MISSING],
         expect_files={KEYRING: PRESENT, **markers(("slackware",), ABSENT),
                       **markers(("corvelos", "salix", "slackbuilds", "dev-slack64"), PRESENT)},
         check=all_of(prompted(GPG_PROMPT, 1), keyring_holds(("corvelos", "salix", "slackbuilds", "dev-slack64")))),
]
