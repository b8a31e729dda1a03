"""The package databases: restore files, compressed and missing database files,
the two table layouts, the journal's revision column, and the read-only open
beside another instance."""

import os
import re
import shlex
import shutil
import sqlite3
import sys
import tempfile

from distro import sample
from runner import ABSENT, PRESENT, Case

CONF = "/etc/tolvan/"
PACKAGES = CONF + "packages.db"
UPDATES = CONF + "updates.db"
LOCK = "/var/run/tolvan.lock"
LOCK_LINES = [
    "Only info and list commands are allowed; because",
    "of a running instance, or stale lock file !",
    "Try to remove the file /var/run/tolvan.lock !",
]
FRAME = "-" * 54
V1_WARNING = "Proceeding with database schema version 1.0 !"
NOT_UP_TO_DATE = ["The database schema is not up-to-date.", "You must upgrade your installation !"]

SAMPLE = sample()
V1 = sample("--layout", "v1")
XZ = sample("--xz")
NO_UPDATES = sample("--no-updates")
# Before release 1.2 a 32-bit installation may still have a journal without
# the revision column.
OLD_I486_V1 = sample("--layout", "v1", "--arch", "i486", "--version", "1.2")
NEW_I486_V1 = sample("--layout", "v1", "--arch", "i486", "--version", "1.3")
TEXT_ORDER_I486_V1 = sample("--layout", "v1", "--arch", "i486", "--version", "1.10")
OLD_I486_NO_BUILD_NB = sample("--no-build-nb", "--arch", "i486", "--version", "1.2")

STATUS = ("SELECT identifier, version, status FROM packages "
          "WHERE identifier IN ('nano', 'openssl', 'sqlite', 'vim') ORDER BY identifier, version")
EVERY_STATUS = "SELECT identifier, version, status FROM packages ORDER BY identifier, version"
JOURNAL = "SELECT * FROM activity ORDER BY identifier, version, status, date"
JOURNAL_COUNT = "SELECT count(*) FROM activity"
VIM = "SELECT status FROM packages WHERE identifier = 'vim'"
REVISION_COLUMN = "SELECT count(*) FROM pragma_table_info('activity') WHERE name = 'revision'"
BUILD_NB_COLUMN = "SELECT count(*) FROM pragma_table_info('activity') WHERE name = 'build-nb'"

REMOVE_VIM = {"/var/tmp/set.pkg": "vim|8.2.0|removed\n"}


# Another process holds the write lock of packages.db (readers may go on).
# The interpreter is started directly, without site packages, so that it holds
# the lock well before the binary starts.
HOLD_WRITE_LOCK = (f"exec {shlex.quote(sys.executable)} -S -c \"import sqlite3, time; "
                   "c = sqlite3.connect('/etc/tolvan/packages.db', isolation_level=None); "
                   "c.execute('BEGIN IMMEDIATE'); time.sleep(30)\"")


def rows(root, name, query):
    """The rows of a query on a database of a generated distribution, as laid
    before the run."""
    connection = sqlite3.connect(f"file:{root}/etc/tolvan/{name}?mode=ro", uri=True)
    try:
        return [list(row) for row in connection.execute(query)]
    finally:
        connection.close()


# The sample before any run. STATUS rows: nano 4.7 inactive, openssl 1.1.1d
# installed, openssl 1.1.1g inactive, sqlite 3.30.1 inactive, vim 8.2.0
# installed.
UNCHANGED = rows(SAMPLE, "packages.db", STATUS)
EVERY_STATUS_BEFORE = rows(SAMPLE, "packages.db", EVERY_STATUS)
JOURNAL_BEFORE = rows(SAMPLE, "updates.db", JOURNAL)


def on(root, **files):
    """A generated distribution as the configuration folder, plus extra files."""
    laid = {"/etc/timezone": "UTC\n"}
    laid.update(files)
    return {"base": None, "trees": {"/etc/tolvan": root + "/etc/tolvan"}, "files": laid}


def changed(*rows):
    """UNCHANGED with the given [identifier, version, status] rows in place."""
    new = {(name, version): status for name, version, status in rows}
    return [[name, version, new.get((name, version), status)] for name, version, status in UNCHANGED]


def without_pkgtype(root: str) -> bytes:
    """The v1 packages.db of `root` as an older file whose dependencies table
    has no package type column."""
    folder = tempfile.mkdtemp()
    try:
        copy = os.path.join(folder, "packages.db")
        shutil.copy(root + "/etc/tolvan/packages.db", copy)
        connection = sqlite3.connect(copy)
        connection.execute('ALTER TABLE dependencies RENAME COLUMN "pkgtype" TO "kind"')
        connection.commit()
        connection.close()
        with open(copy, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(folder)


def a_line_matching(pattern):
    def check(r):
        return None if re.search(pattern, r.stdout, re.M) else f"no line matching {pattern!r}"
    return check


CASES = [
    # ---- restore from a package status list ----
    Case(".pkg sets the status of each listed version", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(SAMPLE, **{"/var/tmp/set.pkg": "sqlite|3.30.1|installed\nvim|8.2.0|removed\n"
                                             "openssl|1.1.1g|updated\nnosuchpackage|1.0|installed\n"}),
         stdout_absent=[V1_WARNING, "Should not occur", "Database fatal error"],
         sql={PACKAGES: {STATUS: changed(["sqlite", "3.30.1", "installed"], ["vim", "8.2.0", "removed"],
                                         ["openssl", "1.1.1g", "updated"])},
              UPDATES: {JOURNAL: JOURNAL_BEFORE}}),
    Case(".pkg line without a version ends the restore, earlier lines kept", ["-J", "/var/tmp/set.pkg"], status=1,
         **on(SAMPLE, **{"/var/tmp/set.pkg": "sqlite|3.30.1|installed\nnano||installed\nvim|8.2.0|removed\n"}),
         stdout=["Should not occur -- version must be specified !", "Post a bug report to our website !"],
         sql={PACKAGES: {STATUS: changed(["sqlite", "3.30.1", "installed"])}}),
    Case(".pkg fields are literals, never SQL", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(SAMPLE, **{"/var/tmp/set.pkg": "o'hara|1.0|installed\nvim' OR '1'='1|8.2.0|removed\n"
                                             "vim|8.2.0' OR '1'='1|removed\n"}),
         stdout_absent=["Database fatal error"],
         sql={PACKAGES: {EVERY_STATUS: EVERY_STATUS_BEFORE}}),

    # ---- restore from a list of statements ----
    Case(".sql runs each line, journal rows included", ["-J", "/var/tmp/set.sql"], status=0,
         **on(SAMPLE, **{"/var/tmp/set.sql":
                         "-- packages of the old machine\n"
                         "UPDATE packages SET status = 'installed' WHERE identifier = 'nano';\n"
                         "\n"
                         "REPLACE INTO updates.activity (identifier, version, revision, \"build-nb\", status, \\\n"
                         "  date, rootdir) VALUES ('nano', '4.7', '1', '1', 'installed', '2021-03-01 10:00:00', '/');\n"}),
         stdout_absent=["Database fatal error"],
         sql={PACKAGES: {STATUS: changed(["nano", "4.7", "installed"])},
              UPDATES: {JOURNAL_COUNT: [[len(JOURNAL_BEFORE) + 1]],
                        "SELECT * FROM activity WHERE identifier = 'nano'":
                            [["nano", "4.7", "1", "1", "installed", "2021-03-01 10:00:00", "/"]]}}),
    Case(".sql line that does not prepare ends the restore, earlier lines kept", ["-J", "/var/tmp/set.sql"],
         status=1,
         **on(SAMPLE, **{"/var/tmp/set.sql": "UPDATE packages SET status = 'installed' WHERE identifier = 'nano';\n"
                                             "REPLACE INTO updates.activity (identifier, version, status, date) "
                                             "VALUES ('nano', '4.7', 'installed', '2021-03-01 10:00:00');\n"
                                             "UPDATE packages SET colour = 'red' WHERE identifier = 'vim';\n"
                                             "UPDATE packages SET status = 'removed' WHERE identifier = 'vim';\n"}),
         stdout=[FRAME, "Database fatal error: no such column: colour", FRAME],
         sql={PACKAGES: {STATUS: changed(["nano", "4.7", "installed"])},
              UPDATES: {"SELECT identifier, status, date FROM activity WHERE identifier = 'nano'":
                        [["nano", "installed", "2021-03-01 10:00:00"]]}}),
    Case(".sql line that fails to run ends the restore quietly, earlier lines kept", ["-J", "/var/tmp/set.sql"],
         status=1,
         **on(SAMPLE, **{"/var/tmp/set.sql": "UPDATE packages SET status = 'installed' WHERE identifier = 'nano';\n"
                                             "INSERT INTO packages (identifier, version) VALUES ('vim', '8.2.0');\n"
                                             "UPDATE packages SET status = 'removed' WHERE identifier = 'vim';\n"}),
         stdout_absent=["Database fatal error"],
         sql={PACKAGES: {STATUS: changed(["nano", "4.7", "installed"])}, UPDATES: {JOURNAL: JOURNAL_BEFORE}}),
    Case("a line of 40 000 bytes is one statement", ["-J", "/var/tmp/set.sql"], status=0,
         **on(SAMPLE, **{"/var/tmp/set.sql": "UPDATE packages SET title = '" + "x" * 40000 + "' WHERE identifier = 'vim';\n"
                                             "UPDATE packages SET status = 'removed' WHERE identifier = 'vim';\n"}),
         sql={PACKAGES: {"SELECT length(title), status FROM packages WHERE identifier = 'vim'": [[40000, "removed"]]}}),
    Case("any other file is read without effect", ["-J", "/var/tmp/set.txt"], status=0,
         **on(SAMPLE, **{"/var/tmp/set.txt": "vim|8.2.0|removed\nUPDATE packages SET status = 'removed';\n"}),
         sql={PACKAGES: {EVERY_STATUS: EVERY_STATUS_BEFORE}}),
    Case("a missing restore file fails", ["-J", "/var/tmp/none.pkg"], status=1, **on(SAMPLE),
         sql={PACKAGES: {STATUS: UNCHANGED}}),

    Case("under a target root the target's databases are restored", ["-T", "/var/tmp/new", "-J", "/var/tmp/set.pkg"],
         status=0, base=None, files={"/etc/timezone": "UTC\n", **REMOVE_VIM},
         trees={"/etc/tolvan": SAMPLE + "/etc/tolvan", "/var/tmp/new/etc/tolvan": SAMPLE + "/etc/tolvan"},
         sql={"/var/tmp/new" + PACKAGES: {VIM: [["removed"]]}, PACKAGES: {VIM: [["installed"]]}}),

    # ---- compressed, missing and damaged database files ----
    Case("compressed databases are unpacked in place", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(XZ, **{CONF + name: None for name in ("packages.db", "descriptions.db", "updates.db", "manifests.db")},
              **REMOVE_VIM),
         expect_files={**{CONF + name + ".xz": ABSENT
                          for name in ("packages.db", "descriptions.db", "updates.db", "manifests.db")},
                       **{CONF + name: PRESENT
                          for name in ("packages.db", "descriptions.db", "updates.db", "manifests.db")}},
         sql={PACKAGES: {VIM: [["removed"]]}, UPDATES: {JOURNAL: rows(XZ, "updates.db", JOURNAL)}}),
    Case("the unpacked file replaces the plain one", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(XZ, **{PACKAGES: "a stale copy\n"}, **REMOVE_VIM),
         expect_files={PACKAGES + ".xz": ABSENT},
         sql={PACKAGES: {VIM: [["removed"]]}}),
    Case("an empty updates.db.xz counts as missing", ["-J", "/var/tmp/set.pkg"], status=1,
         **on(SAMPLE, **{UPDATES: None, UPDATES + ".xz": ""}, **REMOVE_VIM),
         stdout=["Cannot open database 'updates.db' !", "Check your installation under /etc/tolvan !"],
         expect_files={UPDATES + ".xz": PRESENT, UPDATES: ABSENT},
         sql={PACKAGES: {VIM: [["installed"]]}}),
    Case("a damaged .xz stops the run beside a good plain file", ["-J", "/var/tmp/set.pkg"], status=1,
         **on(SAMPLE, **{PACKAGES + ".xz": "not xz data\n"}, **REMOVE_VIM),
         stdout=["Cannot open database 'packages.db' !", "Check your installation under /etc/tolvan !"],
         sql={PACKAGES: {VIM: [["installed"]]}}),
    Case("no updates.db", ["-J", "/var/tmp/set.pkg"], status=1, **on(NO_UPDATES, **REMOVE_VIM),
         stdout=["Cannot open database 'updates.db' !", "Check your installation under /etc/tolvan !"],
         sql={PACKAGES: {VIM: [["installed"]]}}),
    Case("no descriptions.db", ["-J", "/var/tmp/set.pkg"], status=1,
         **on(SAMPLE, **{CONF + "descriptions.db": None}, **REMOVE_VIM),
         stdout=["Cannot open database 'descriptions.db' !", "Check your installation under /etc/tolvan !"],
         sql={PACKAGES: {VIM: [["installed"]]}}),
    Case("a descriptions.db that is not a database", ["-J", "/var/tmp/set.pkg"], status=1,
         **on(SAMPLE, **{CONF + "descriptions.db": "not a database\n"}, **REMOVE_VIM),
         stdout=["Cannot open database 'descriptions' !", "Check your installation under /etc/tolvan !"],
         sql={PACKAGES: {VIM: [["installed"]]}}),
    Case("no manifests.db is no error", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(SAMPLE, **{CONF + "manifests.db": None}, **REMOVE_VIM),
         stdout_absent=["Cannot open database"],
         sql={PACKAGES: {VIM: [["removed"]]}}),

    # ---- the two table layouts ----
    Case("v1 layout: warned, and the restore works", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(V1, **REMOVE_VIM), stdout=[V1_WARNING],
         sql={PACKAGES: {VIM: [["removed"]]}}),
    Case("v1 layout answers the queries that name the package type", ["-r", "glibc"], status=0,
         **on(V1), stdout=[V1_WARNING], stdout_absent=NOT_UP_TO_DATE + ["Database fatal error"]),
    Case("v1 file without the package type column: not up-to-date", ["-r", "glibc"], status=1,
         **on(V1, **{PACKAGES: without_pkgtype(V1)}),
         stdout=[V1_WARNING, FRAME, "Database fatal error: no such column: pkgtype", FRAME] + NOT_UP_TO_DATE),

    # ---- the journal's revision column ----
    Case("an i486 1.2 journal gains the revision column", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(OLD_I486_V1, **REMOVE_VIM), stdout_absent=["Database alter table error"],
         sql={UPDATES: {REVISION_COLUMN: [[1]], "SELECT DISTINCT revision FROM activity": [["1"]],
                        JOURNAL_COUNT: rows(OLD_I486_V1, "updates.db", JOURNAL_COUNT)},
              PACKAGES: {VIM: [["removed"]]}}),
    Case("release 1.10 is below 1.2 as text: the column is added", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(TEXT_ORDER_I486_V1, **REMOVE_VIM),
         sql={UPDATES: {REVISION_COLUMN: [[1]]}}),
    Case("an i486 1.3 journal is left alone", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(NEW_I486_V1, **REMOVE_VIM),
         sql={UPDATES: {REVISION_COLUMN: [[0]]}, PACKAGES: {VIM: [["removed"]]}}),
    Case("an amd64 journal is left alone", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(V1, **REMOVE_VIM),
         sql={UPDATES: {REVISION_COLUMN: [[0]]}}),
    Case("a journal that has the revision column is not altered", ["-J", "/var/tmp/set.pkg"], status=0,
         **on(OLD_I486_NO_BUILD_NB, **REMOVE_VIM), stdout_absent=["Database alter table error"],
         sql={UPDATES: {REVISION_COLUMN: [[1]], BUILD_NB_COLUMN: [[0]]}, PACKAGES: {VIM: [["removed"]]}}),
    Case("a read-only open cannot add the revision column", ["-l", "all", "bash"], status=1,
         **on(OLD_I486_V1), stdout=["Database alter table error ... !"],
         sql={UPDATES: {REVISION_COLUMN: [[0]]}}),

    # ---- another instance ----
    Case("beside another instance list reads the databases", ["-l", "all", "bash"], status=0,
         **on(SAMPLE, **{LOCK: ""}), stdout_absent=LOCK_LINES[:1],
         check=a_line_matching(r"^bash\s+installed\b"), expect_files={LOCK: PRESENT}),
    Case("beside another instance restore is refused", ["-J", "/var/tmp/set.pkg"], status=1,
         **on(SAMPLE, **{LOCK: ""}, **REMOVE_VIM), stdout=LOCK_LINES,
         expect_files={LOCK: PRESENT}, sql={PACKAGES: {VIM: [["installed"]]}}),
    Case("a database another process is writing: the status update fails", ["-J", "/var/tmp/set.pkg"], status=1,
         **on(SAMPLE, **REMOVE_VIM),
         background=HOLD_WRITE_LOCK,
         stdout=["Status update of package [vim] failed !", "Should not occur -- databases might be corrupted !",
                 "Post a bug report to our website !"],
         sql={PACKAGES: {VIM: [["installed"]]}}),
]
