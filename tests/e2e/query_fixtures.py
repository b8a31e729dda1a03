"""Fixtures and expected-text helpers shared by the query scenarios
(cases/queries.py, cases/queries_badinput.py).

Every query case runs on the generated sample distribution (its configuration
folder copied to /etc/tolvan, time zone UTC) and, unless told otherwise,
expects the four database files to be left byte for byte as they were laid:
queries never write to the databases.

Expected texts are built here from the display rules (column widths, the
separator line, S-expression and CSV quoting) and from the sample's own
databases, read with Python's sqlite3 on the host.
"""

import base64
import hashlib
import io
import os
import shutil
import sqlite3
import stat
import tarfile
import zipfile
import zlib
from typing import Dict, List, Optional, Sequence, Tuple

from distro import sample
from runner import Case, Digest

ROOT = sample()
CONF = ROOT + "/etc/tolvan"
ALL = ROOT + "/repo/corvelos/slackware/All"
DATABASES = ("packages.db", "descriptions.db", "updates.db", "manifests.db")
CACHE = "/var/cache/tolvan/packages/"

# Colour escapes of the console.
RED, GREEN, YELLOW, BLUE, CYAN, RESET = "\x1b[1;31m", "\x1b[1;32m", "\x1b[1;33m", "\x1b[1;34m", "\x1b[1;36m", "\x1b[0m"

SEPARATOR = "\n" + "-" * 50 + "\n"


# ---- the sample's data ----

def rows(database: str, sql: str, params: Sequence = ()) -> List[List[Tuple[str, str]]]:
    """Rows of a statement on a sample database, each a list of (column, text)."""
    connection = sqlite3.connect(f"file:{CONF}/{database}?mode=ro", uri=True)
    try:
        cursor = connection.execute(sql, params)
        names = [d[0] for d in cursor.description]
        return [[(n, "" if v is None else str(v)) for n, v in zip(names, row)] for row in cursor.fetchall()]
    finally:
        connection.close()


def one_row(database: str, sql: str, params: Sequence = ()) -> List[Tuple[str, str]]:
    found = rows(database, sql, params)
    assert len(found) == 1, f"{sql} {params}: {len(found)} rows"
    return found[0]


def package_file(name: str) -> bytes:
    with open(os.path.join(ALL, name), "rb") as f:
        return f.read()


def tkg_member(name: str, member: str) -> bytes:
    with zipfile.ZipFile(os.path.join(ALL, name)) as z:
        return z.read(member)


# ---- display rules ----

def line_form(records: List[List[Tuple[str, str]]]) -> str:
    """The line form: "%WIDTHs = %s" per column, records separated by a
    newline and 50 "-"; the width is the longest column name, at least 10."""
    if not records:
        return ""
    width = max([10] + [len(n) for n, _ in records[0]])
    blocks = ["".join(f"{n:>{width}} = {v}\n" for n, v in record) for record in records]
    return SEPARATOR.join(blocks)


def record_lines(fields: List[Tuple[str, str]], width: int) -> str:
    """printRecord: "%WIDTHs = %s" for each field ("description" shown as "text")."""
    return "".join(f"{('text' if n == 'description' else n):>{width}} = {v}\n" for n, v in fields)


def escaped(text: str) -> str:
    return "".join("\\" + c if c in "'()" else c for c in text)


def sexpr_value(value: str) -> str:
    value = escaped(value.strip())
    if not value:
        return "''"
    if any(c in value for c in "', \"()"):
        return f"'{value}'"
    return value


def sexpr_row(head: str, record: List[Tuple[str, str]]) -> str:
    name = lambda n: "date" if n.startswith("strftime") else escaped(n)
    return "(" + head + "".join(f" ({name(n)} {sexpr_value(v)})" for n, v in record) + ")\n"


def csv_values(values: Sequence[str]) -> str:
    return "(" + " ".join(f"'{escaped(v.strip())}'" if v.strip() else "" for v in values) + ")\n"


def csv_form(records: List[List[Tuple[str, str]]]) -> str:
    """The CSV form with every column."""
    body = "".join(csv_values([v for _, v in r]) for r in records)
    return "(csv\n(" + " ".join(n for n, _ in records[0]) + ")\n" + body + ")\n"


def listing_row(name: str, status: str, priority: str, title: str, width: int = 16) -> str:
    """A listing row as printed at verbosity 1 (width 16) or 2 (width 25),
    colours removed."""
    return f"{name:<{width}} {status:<10} {priority:<8} {title}"


# ---- package files built here ----

def zip_bytes(members: Sequence[Tuple[str, bytes]] = (), links: Sequence[Tuple[str, str]] = ()) -> bytes:
    """A zip archive in memory; `links` become symbolic-link members."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data in members:
            z.writestr(name, data)
        for name, target in links:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, target)
    return buffer.getvalue()


def txz_bytes(members: Sequence[Tuple[str, bytes]]) -> bytes:
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:xz") as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o755 if "/bin/" in "/" + name else 0o644
            info.mtime = 1577836800
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


# ---- databases laid as fixtures ----

def scratch_folder() -> str:
    """A folder beside the generated distributions for files made here."""
    folder = os.path.join(os.path.dirname(os.path.dirname(ROOT)), "query-fixtures")
    os.makedirs(folder, exist_ok=True)
    return folder


def patched_database(database: str, statements: Sequence[Tuple[str, Sequence]]) -> bytes:
    """A copy of a sample database with some statements applied."""
    path = os.path.join(scratch_folder(), f"{os.getpid()}-{database}")
    shutil.copyfile(os.path.join(CONF, database), path)
    try:
        connection = sqlite3.connect(path)
        with connection:
            for sql, params in statements:
                connection.execute(sql, params)
        connection.close()
        with open(path, "rb") as f:
            return f.read()
    finally:
        os.unlink(path)


def encoded_text(text: str) -> str:
    """A description text stored with the encoding zlib-base64."""
    return base64.b64encode(zlib.compress(text.encode(), 9)).decode()


# ---- cases ----

def database_digests(laid: Dict[str, object]) -> Dict[str, Digest]:
    """The digest every database file must still have after the run."""
    expect = {}
    for database in DATABASES:
        path = "/etc/tolvan/" + database
        if path in laid:
            content = laid[path]
            if content is None:
                continue
            data = content.encode() if isinstance(content, str) else content
            expect[path] = Digest(hashlib.sha256(data).hexdigest())
        else:
            expect[path] = Digest.of(os.path.join(CONF, database))
    return expect


def query(name: str, args: List[str], status: int, files: Optional[Dict[str, object]] = None,
          expect_files: Optional[Dict[str, object]] = None, time_zone: str = "UTC", **options) -> Case:
    """A case on the sample distribution that leaves the databases unchanged
    and runs no statement that fails (a failed statement is reported on
    standard error as "Error: ...")."""
    laid: Dict[str, object] = {"/etc/timezone": time_zone + "\n"}
    laid.update(files or {})
    expect = database_digests(laid)
    expect.update(expect_files or {})
    checks = [no_failed_statement] + ([options.pop("check")] if options.get("check") else [])
    return Case(name, args, status, base=None, trees={"/etc/tolvan": CONF}, files=laid, expect_files=expect,
                check=all_of(*checks), **options)


def no_failed_statement(r):
    failed = [line for line in r.stderr.split("\n") if line.startswith(("Error:", "Server Error:"))]
    return f"a statement failed: {failed!r}" if failed else None


def whole(expected: str):
    """A check: standard output, colours removed, is exactly `expected`."""
    def check(r):
        return None if r.stdout == expected else f"stdout is {r.stdout!r},\n     expected {expected!r}"
    return check


def contains(*texts: str, raw: bool = False):
    """A check: standard output holds every text (with colours when raw)."""
    def check(r):
        out = r.raw_stdout if raw else r.stdout
        missing = [t for t in texts if t not in out]
        return f"stdout lacks {missing!r}" if missing else None
    return check


def all_of(*checks):
    def check(r):
        for c in checks:
            problem = c(r)
            if problem:
                return problem
        return None
    return check


def framed(head: str, body: Sequence[str], tail: str, raw: bool = False):
    """A check: standard output is `head`, then the `body` lines in any order
    (the statements leave the row order open), then `tail`."""
    want = sorted(body)

    def check(r):
        out = r.raw_stdout if raw else r.stdout
        if not out.startswith(head):
            return f"stdout does not start with {head!r}: {out[:300]!r}"
        if not out.endswith(tail) or len(out) < len(head) + len(tail):
            return f"stdout does not end with {tail!r}: {out[-300:]!r}"
        middle = out[len(head):len(out) - len(tail)]
        got = sorted(middle.split("\n")[:-1]) if middle else []
        if middle and not middle.endswith("\n"):
            return f"body does not end with a newline: {middle[-100:]!r}"
        if got != want:
            return f"body lines {got!r},\n     expected {want!r}"
        return None
    return check


def records_in_any_order(expected: str, after: str = ""):
    """A check: standard output is `after`, then the line form's records
    (split at the separator line), the expected ones in any order."""
    def check(r):
        if not r.stdout.startswith(after):
            return f"stdout does not start with {after!r}"
        got = sorted(r.stdout[len(after):].split(SEPARATOR))
        want = sorted(expected.split(SEPARATOR))
        return None if got == want else f"records {got!r},\n     expected {want!r}"
    return check
