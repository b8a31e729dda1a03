#!/usr/bin/env python3
"""Sample distribution generator for tolvan.

From one declarative description (sample.json beside this file) it writes a
complete configuration folder (OUT/etc/tolvan/) and a repository tree
(OUT/repo/) that the tolvan binary reads: the four package databases, .tkg
package files and Slackware-style packages, release files, settings, source
lists, the repository public keys, the news/advisory/update feeds and the
salix and slackbuilds mirror trees.  It also makes large synthetic
databases for the benchmarks (--synthetic N --manifest-rows M).

Python 3 standard library only; gpg and lz4 are run as external tools when
keys or lz4 archives are asked for.  See README.md for the description format
and every option.
"""

import argparse
import base64
import bz2
import gzip
import hashlib
import io
import json
import lzma
import os
import random
import shutil
import sqlite3
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DESCRIPTION = os.path.join(HERE, "sample.json")

LAYOUTS = ("v1", "v2")
ARCHIVE_KINDS = ("txz", "tgz", "tbz", "lz4")
SLACK_ARCH = {"amd64": "x86_64", "i486": "i486", "aarch64": "aarch64"}
LIB_DIR = {"amd64": "lib64", "i486": "lib", "aarch64": "lib64"}
DOCUMENT_NAMES = ("meta.xml", "depends.xml", "private.xml", "settings.xml", "manifest.xml")
DEPENDENCY_KINDS = ("depends", "precedes", "conflicts", "provides")
ENCODING_IDENTITY = "identity"
ENCODING_ZLIB = "zlib-base64"
KEY_SERVER = "hkps://keys.openpgp.org"
BUILD_FOLDER = "/var/lib/slackbuilds/"

XML_NAMESPACES = {
    "package": "http://www.corvelos.org/ns/package",
    "meta": "http://www.corvelos.org/ns/meta",
    "depends": "http://www.corvelos.org/ns/depends",
    "settings": "http://www.corvelos.org/ns/settings",
    "manifest": "http://www.corvelos.org/ns/manifest",
    "shlibs": "http://www.corvelos.org/ns/shlibs",
}


class GenError(Exception):
    """A fault in the description or the environment; reported without a trace."""


def log(options, text):
    if not options.quiet:
        print(text, file=sys.stderr)


# ---------------------------------------------------------------------------
# Database layout
# ---------------------------------------------------------------------------

def q(name):
    """A column or table name in double quotes, as every statement writes it."""
    return '"' + name.replace('"', '""') + '"'


def _per_package_head():
    return [("identifier", "varchar(64) NOT NULL"),
            ("version", "varchar(32) NOT NULL DEFAULT ''"),
            ("section", "varchar(32) DEFAULT ''")]


def _kind_columns(layout):
    """The package-type and dependency-kind columns, named by layout."""
    if layout == "v1":
        return [("pkgtype", "varchar(16) DEFAULT 'binary'"),
                ("type", "varchar(16) NOT NULL")]
    return [("type", "varchar(16) DEFAULT 'binary'"),
            ("deptype", "varchar(16) NOT NULL")]


def schema(layout, build_nb=True):
    """The tables of each database file: {file: [(table, columns, extra)]}.

    columns is a list of (name, declaration); extra holds table constraints.
    """
    if layout not in LAYOUTS:
        raise GenError("unknown layout '%s' (v1 or v2)" % layout)
    digests = [("md5sum", "varchar(32) DEFAULT ''"), ("sha1sum", "varchar(40) DEFAULT ''"),
               ("sha256sum", "varchar(64) DEFAULT ''"), ("sha512sum", "varchar(128) DEFAULT ''")]
    packages = [
        ("identifier", "varchar(64) NOT NULL"),
        ("type", "varchar(16) NOT NULL DEFAULT 'binary'"),
        ("title", "varchar(255) DEFAULT ''"),
        ("version", "varchar(32) NOT NULL"),
        ("revision", "varchar(32) DEFAULT '1'"),
        ("section", "varchar(32) DEFAULT ''"),
        ("priority", "varchar(16) DEFAULT 'optional'"),
        ("source", "varchar(255) DEFAULT ''"),
        ("repository", "varchar(32) DEFAULT ''"),
        ("namespace", "varchar(32) DEFAULT ''"),
        ("filepath", "varchar(255) DEFAULT ''"),
        ("algorithm", "varchar(16) DEFAULT 'sha256'"),
        ("signature", "varchar(128) DEFAULT ''"),
        ("footprint", "integer DEFAULT 0"),
        ("size", "integer DEFAULT 0"),
        ("status", "varchar(16) DEFAULT 'inactive'"),
        ("archive-source", "varchar(255) DEFAULT ''"),
        ("archive-pkgsrc", "varchar(32) DEFAULT ''"),
        ("archive-redirect", "integer DEFAULT 0"),
        ("archive-update", "integer DEFAULT 0"),
        ("archive-size", "integer DEFAULT 0"),
        ("has-sharedlib", "integer DEFAULT 0"),
        ("has-scripts", "integer DEFAULT 0"),
        ("source-archive", "text DEFAULT ''"),
        ("build-nb", "varchar(16) DEFAULT '1'"),
    ]
    dependencies = _per_package_head() + _kind_columns(layout) + [
        ("item:identifier", "varchar(64) NOT NULL"),
        ("item:version", "varchar(32) DEFAULT ''"),
        ("item:op", "varchar(4) DEFAULT ''"),
        ("item:tracking", "varchar(32) DEFAULT ''"),
        ("item:idx", "integer DEFAULT 0"),
    ]
    shlibs = _per_package_head() + _kind_columns(layout) + [("library", "varchar(128) NOT NULL")]
    alternatives = _per_package_head() + [
        ("name", "varchar(64) NOT NULL"), ("link", "varchar(255) NOT NULL"),
        ("path", "varchar(255) NOT NULL"), ("priority", "integer DEFAULT 0")]
    hashes = _per_package_head() + [("type", "varchar(16) DEFAULT 'binary'"),
                                    ("archive", "varchar(255) DEFAULT ''")] + digests + [
        ("archive-" + name, decl) for name, decl in digests]
    private = _per_package_head() + [
        ("key-id", "varchar(40) DEFAULT ''"), ("numeric-id", "varchar(16) DEFAULT ''"),
        ("fingerprint", "varchar(64) DEFAULT ''"), ("signature", "text DEFAULT ''"),
        ("key-server", "varchar(128) DEFAULT ''")]
    descriptions = _per_package_head() + [
        ("locale", "varchar(16) DEFAULT 'en_US'"),
        ("encoding", "varchar(16) DEFAULT 'identity'"),
        ("tags", "varchar(255) DEFAULT ''"),
        ("text", "text DEFAULT ''")]
    manifests = _per_package_head() + [
        ("path", "varchar(1024) NOT NULL"), ("basename", "varchar(255) NOT NULL"),
        ("doctype", "varchar(16) DEFAULT ''"), ("mimetype", "varchar(64) DEFAULT ''"),
        ("owner", "varchar(32) DEFAULT 'root'"), ("group", "varchar(32) DEFAULT 'root'"),
        ("size", "integer DEFAULT 0"), ("date", "integer DEFAULT 0"),
        ("posix", "integer DEFAULT 0")] + digests
    activity = [("identifier", "varchar(64) NOT NULL"), ("version", "varchar(32) NOT NULL")]
    if layout == "v2":
        activity.append(("revision", "varchar(32) DEFAULT '1'"))
    if build_nb:
        activity.append(("build-nb", "varchar(16) DEFAULT '1'"))
    activity += [("status", "varchar(16) NOT NULL"), ("date", "varchar(20) NOT NULL"),
                 ("rootdir", "varchar(255) DEFAULT '/'")]
    kind = "deptype" if layout == "v2" else "type"
    return {
        "packages.db": [
            ("packages", packages, ["UNIQUE (%s, %s)" % (q("identifier"), q("version"))]),
            ("dependencies", dependencies, []),
            ("shlibs", shlibs, ["UNIQUE (%s, %s, %s, %s)" % (q("identifier"), q("version"), q(kind), q("library"))]),
            ("alternatives", alternatives, []),
            ("hashes", hashes, ["UNIQUE (%s, %s, %s, %s)" % (q("identifier"), q("version"), q("type"), q("archive"))]),
            ("private", private, ["UNIQUE (%s, %s)" % (q("identifier"), q("version"))]),
        ],
        "descriptions.db": [
            ("descriptions", descriptions, ["UNIQUE (%s, %s, %s)" % (q("identifier"), q("version"), q("locale"))]),
        ],
        "updates.db": [
            ("activity", activity,
             ["UNIQUE (%s, %s, %s, %s)" % (q("identifier"), q("version"), q("status"), q("date"))]),
        ],
        "manifests.db": [
            ("manifests", manifests, ["UNIQUE (%s, %s, %s)" % (q("identifier"), q("version"), q("path"))]),
        ],
    }


INDEXES = {
    "packages.db": [("packages", ["identifier"]), ("packages", ["status"]),
                    ("dependencies", ["identifier"]), ("dependencies", ["item:identifier"]),
                    ("shlibs", ["library"]), ("alternatives", ["identifier"]),
                    ("hashes", ["archive"])],
    "descriptions.db": [],
    "updates.db": [("activity", ["identifier"])],
    "manifests.db": [("manifests", ["path"]), ("manifests", ["basename"])],
}


def create_statement(table, columns, extra):
    body = ["  %s %s" % (q(name), decl) for name, decl in columns] + ["  " + e for e in extra]
    return "CREATE TABLE %s (\n%s\n);" % (q(table), ",\n".join(body))


class Databases:
    """The four database files under construction, filled in one transaction each."""

    def __init__(self, folder, layout, build_nb=True, with_updates=True):
        self.folder = folder
        self.layout = layout
        self.tables = schema(layout, build_nb)
        self.files = [f for f in self.tables if with_updates or f != "updates.db"]
        self.columns = {}
        self.owner = {}
        self.conns = {}
        for f in self.files:
            path = os.path.join(folder, f)
            for stale in (path, path + ".xz", path + "-journal"):
                if os.path.lexists(stale):
                    os.remove(stale)
            conn = sqlite3.connect(path, isolation_level=None)
            conn.execute("PRAGMA journal_mode=OFF")
            conn.execute("PRAGMA synchronous=OFF")
            conn.execute("BEGIN")
            for table, columns, extra in self.tables[f]:
                conn.execute(create_statement(table, columns, extra))
                self.columns[table] = [c for c, _ in columns]
                self.owner[table] = f
            self.conns[f] = conn
        for f in self.tables:
            if f not in self.conns:
                for table, columns, _ in self.tables[f]:
                    self.columns[table] = [c for c, _ in columns]

    @property
    def kind_column(self):
        return "deptype" if self.layout == "v2" else "type"

    @property
    def pkgtype_column(self):
        return "type" if self.layout == "v2" else "pkgtype"

    def insert(self, table, rows):
        """Inserts dict rows with executemany; a key a row lacks is written as ''."""
        if table not in self.owner:
            return
        cols = self.columns[table]
        sql = "INSERT INTO %s (%s) VALUES (%s)" % (
            q(table), ", ".join(q(c) for c in cols), ", ".join("?" for _ in cols))
        conn = self.conns[self.owner[table]]
        conn.executemany(sql, (tuple(_cell(r.get(c)) for c in cols) for r in rows))

    def finish(self, xz=False):
        for f, conn in self.conns.items():
            for table, cols in INDEXES[f]:
                if table not in self.columns or any(c not in self.columns[table] for c in cols):
                    continue
                name = "idx_%s_%s" % (table, "_".join(c.replace(":", "_").replace("-", "_") for c in cols))
                conn.execute("CREATE INDEX %s ON %s (%s)" % (q(name), q(table), ", ".join(q(c) for c in cols)))
            conn.execute("COMMIT")
            conn.execute("PRAGMA journal_mode=DELETE")
            conn.close()
        self.conns = {}
        written = [os.path.join(self.folder, f) for f in self.files]
        if xz:
            for path in written:
                xz_file(path, path + ".xz")
        return written


def _cell(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return int(value)
    return value


def xz_file(src, dst):
    with open(src, "rb") as fin, lzma.open(dst, "wb", preset=6) as fout:
        shutil.copyfileobj(fin, fout, 1 << 20)


# ---------------------------------------------------------------------------
# Digests and encodings
# ---------------------------------------------------------------------------

def digests_of(data):
    return {"md5sum": hashlib.md5(data).hexdigest(),
            "sha1sum": hashlib.sha1(data).hexdigest(),
            "sha256sum": hashlib.sha256(data).hexdigest(),
            "sha512sum": hashlib.sha512(data).hexdigest()}


def encode_text(text):
    """zlib (level 9) then Base64, the stored form of an encoded description."""
    return base64.b64encode(zlib.compress(text.encode("utf-8"), 9)).decode("ascii")


# ---------------------------------------------------------------------------
# GnuPG keys
# ---------------------------------------------------------------------------

class Keyring:
    """Repository keys in a GnuPG home: found there by e-mail, or generated."""

    def __init__(self, home, generate, domain, temporary=False):
        self.home = home
        self.generate = generate
        self.domain = domain
        self.temporary = temporary
        self.keys = {}
        os.makedirs(home, mode=0o700, exist_ok=True)
        os.chmod(home, 0o700)

    def _gpg(self, *args, data=None, check=True):
        cmd = ["gpg", "--batch", "--quiet", "--no-tty", "--homedir", self.home,
               "--pinentry-mode", "loopback", "--passphrase", ""] + list(args)
        result = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if check and result.returncode != 0:
            raise GenError("gpg %s failed: %s" % (" ".join(args[:2]), result.stderr.decode(errors="replace").strip()))
        return result

    def _secret_keys(self):
        out = self._gpg("--with-colons", "--list-secret-keys", check=False).stdout.decode()
        keys, current = [], None
        for line in out.splitlines():
            fields = line.split(":")
            if fields[0] == "sec":
                current = {"keyid": fields[4], "fpr": "", "uids": []}
                keys.append(current)
            elif fields[0] == "fpr" and current is not None and not current["fpr"]:
                current["fpr"] = fields[9]
            elif fields[0] == "uid" and current is not None:
                current["uids"].append(fields[9])
        return keys

    def key(self, name, title):
        """The key for one repository name (corvelos, slackware, ...)."""
        if name in self.keys:
            return self.keys[name]
        email = "%s@%s" % (name, self.domain)
        found = [k for k in self._secret_keys() if any("<%s>" % email in u for u in k["uids"])]
        if not found and self.generate:
            algo = "rsa3072" if name == "corvelos" else "ed25519"
            self._gpg("--quick-gen-key", "%s <%s>" % (title, email), algo, "sign", "never")
            found = [k for k in self._secret_keys() if any("<%s>" % email in u for u in k["uids"])]
        if not found:
            every = self._secret_keys()
            if not every:
                raise GenError("no secret key in GnuPG home %s (use --gen-key)" % self.home)
            found = every[:1]
        self.keys[name] = found[0]
        return found[0]

    def export(self, name, title):
        key = self.key(name, title)
        return self._gpg("--armor", "--export", key["fpr"]).stdout

    def sign(self, name, title, data, armor=True):
        key = self.key(name, title)
        args = ["--local-user", key["fpr"], "--detach-sign"]
        if armor:
            args.insert(0, "--armor")
        return self._gpg(*args, "-o", "-", "-", data=data).stdout

    def import_into(self, home, armored):
        os.makedirs(home, mode=0o700, exist_ok=True)
        os.chmod(home, 0o700)
        # gpg names its sockets after the home it is given, and a socket path
        # may not exceed about 108 bytes: reach a deep home through a short
        # link. Importing public keys needs no agent.
        short = tempfile.mkdtemp(prefix="gk")
        link = os.path.join(short, "h")
        os.symlink(os.path.abspath(home), link)
        try:
            subprocess.run(["gpg", "--batch", "--quiet", "--no-autostart", "--homedir", link, "--import"],
                           input=armored, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
            stop_agent(link)
        finally:
            shutil.rmtree(short, ignore_errors=True)

    def close(self):
        stop_agent(self.home)
        if self.temporary:
            shutil.rmtree(self.home, ignore_errors=True)


def stop_agent(home):
    subprocess.run(["gpgconf", "--homedir", home, "--kill", "gpg-agent"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def repository_key_names(distro, arch, version):
    """The public key files a configuration folder must hold, in check order."""
    names = ["corvelos", "salix", "slackware", "slackbuilds"]
    if arch == "i486" and not version > "1.2" and arch != "amd64":
        names.append("slacky")
    names.append("dev-slack64" if arch == "amd64" else "dev-slack32")
    if distro not in names:
        names.append(distro)
    return names


KEY_TITLES = {
    "corvelos": "Corvel::OS release signing", "salix": "Salix repository",
    "slackware": "Slackware repository", "slackbuilds": "SlackBuilds repository",
    "slacky": "Slacky repository", "dev-slack64": "Corvel::OS 64-bit developers",
    "dev-slack32": "Corvel::OS 32-bit developers",
}


# ---------------------------------------------------------------------------
# Description loading
# ---------------------------------------------------------------------------

def load_description(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        raise GenError("cannot read description %s: %s" % (path, e))


def parse_item(spec):
    """'name', 'name >= 1.0' or {"name":..., "op":..., "version":..., "tracking":...}."""
    if isinstance(spec, dict):
        item = {"name": spec["name"], "op": spec.get("op", ""), "version": spec.get("version", ""),
                "tracking": spec.get("tracking", "")}
    else:
        parts = spec.split()
        if len(parts) == 1:
            item = {"name": parts[0], "op": "", "version": "", "tracking": ""}
        elif len(parts) == 3:
            item = {"name": parts[0], "op": parts[1], "version": parts[2], "tracking": ""}
        else:
            raise GenError("bad dependency item '%s'" % spec)
    if item["op"] and not item["version"]:
        raise GenError("dependency item '%s' has an operator but no version" % item["name"])
    return item


def guess_kind(path):
    base = os.path.basename(path)
    if "/bin/" in "/" + path or "/sbin/" in "/" + path:
        return "exec"
    if ".so" in base and base.startswith("lib") or base.endswith(".so"):
        return "lib"
    if path.startswith("etc/"):
        return "config"
    if path.startswith(("usr/doc/", "usr/share/doc/", "usr/man/", "usr/share/man/")):
        return "doc"
    if base.endswith(".sh"):
        return "script"
    return "data"


KIND_INFO = {
    # kind: (doctype, mode)
    "exec": ("executable", 0o755),
    "script": ("script", 0o755),
    "lib": ("library", 0o755),
    "config": ("config", 0o644),
    "doc": ("document", 0o644),
    "data": ("data", 0o644),
    "link": ("symlink", 0o777),
}


def mimetype_of(path, kind):
    base = os.path.basename(path)
    if kind == "link":
        return "system/link"
    if kind == "lib":
        return "application/x-sharedlib"
    if kind in ("exec", "script"):
        return "application/x-shellscript"
    for suffix, mime in ((".gz", "application/gzip"), (".html", "text/html"), (".xml", "text/xml"),
                         (".desktop", "application/x-desktop"), (".ttf", "font/ttf"),
                         (".svg", "image/svg+xml"), (".png", "image/png"), (".py", "text/x-python"),
                         (".conf", "text/plain"), (".SlackBuild", "application/x-shellscript")):
        if base.endswith(suffix):
            return mime
    return "text/plain"


def file_content(pkg, path, kind, size):
    """Deterministic content for one packaged file."""
    tag = "%s %s %s" % (pkg.name, pkg.version, path)
    if kind in ("exec", "script"):
        text = "#!/bin/sh\n# %s\necho '%s %s'\n" % (tag, os.path.basename(path), pkg.version)
        data = text.encode()
    elif kind == "lib":
        data = b"\x7fELF\x02\x01\x01\x00" + b"\x00" * 8 + ("%s\n" % tag).encode()
    elif path.endswith(".gz"):
        data = gzip.compress((".TH %s 1\n.SH NAME\n%s\n" % (pkg.name.upper(), tag)).encode(), mtime=0)
    else:
        data = ("# %s\n" % tag).encode()
    if size and size > len(data):
        seed = hashlib.sha256(tag.encode()).digest()
        filler = (seed * (size // len(seed) + 1))[: size - len(data)]
        if kind in ("exec", "script", "config", "doc", "data") and not path.endswith(".gz"):
            filler = base64.b64encode(filler)[: size - len(data)]
        data += filler
    return data


class Package:
    """One package of the description, normalised, with what was built for it."""

    def __init__(self, spec, dist):
        self.spec = spec
        self.dist = dist
        self.name = spec["name"]
        self.version = str(spec["version"])
        self.build = str(spec.get("build", "1"))
        self.revision = str(spec.get("revision", "1"))
        self.type = spec.get("type", "binary")
        self.family = spec.get("family", "corvelos")
        self.own = self.family == "corvelos"
        self.format = spec.get("format", "tkg" if self.own else "txz")
        self.archive_kind = spec.get("archive", "txz")
        if self.archive_kind not in ARCHIVE_KINDS:
            raise GenError("%s: archive kind '%s' is not one of %s" % (self.name, self.archive_kind, ARCHIVE_KINDS))
        if self.format == "txz" and self.archive_kind == "lz4":
            raise GenError("%s: Slackware packages are txz, tgz or tbz" % self.name)
        self.redirect = bool(spec.get("redirect", False))
        self.patch = bool(spec.get("patch", False))
        self.section = spec.get("section", "base")
        self.priority = spec.get("priority", "optional")
        self.title = spec.get("title", self.name)
        self.source = spec.get("source", "%s-%s.tar.xz" % (self.name, self.upstream_version))
        self.status = spec.get("status", "inactive")
        self.series = spec.get("series", "a")
        self.items = {kind: [parse_item(s) for s in spec.get(kind, [])] for kind in DEPENDENCY_KINDS}
        self.shlibs = spec.get("shlibs", {})
        self.alternatives = spec.get("alternatives", [])
        self.installs = spec.get("activity", self.default_activity())
        self.files = []
        self.digests = {}
        self.archive_digests = {}
        self.size = 0
        self.archive_size = 0
        self.footprint = 0
        self.signature = ""
        self.private = {}
        self.sources = []
        self.file_name = ""
        self.filepath = ""
        self.archive_source = ""
        self.archive_path = ""
        self.manifest_prefix = BUILD_FOLDER if self.type == "build" else "/"

    @property
    def pkgsrc(self):
        """The repository family the archive comes from ("archive-pkgsrc")."""
        redirect = self.spec.get("redirect")
        if isinstance(redirect, str) and redirect:
            return redirect
        return self.dist["distro"] if self.redirect else self.family

    def default_activity(self):
        """Journal rows matching the status: installed first, then the later change."""
        if self.status == "inactive":
            return []
        rows = [{"status": "installed", "date": self.dist.get("installed", "2020-01-05 09:30:00")}]
        if self.status != "installed":
            rows.append({"status": self.status, "date": self.dist.get("changed", "2020-02-10 18:15:00")})
        return rows

    @property
    def upstream_version(self):
        return self.version[:-4] if self.version.endswith("-src") else self.version

    def descriptions(self):
        found = self.spec.get("descriptions")
        if found:
            return found
        return [{"locale": "en_US", "tags": self.section, "text": self.title + "."}]

    @property
    def has_scripts(self):
        return bool(self.spec.get("doinst") or self.spec.get("scripts"))

    @property
    def has_sharedlib(self):
        return any(f["kind"] == "lib" for f in self.files)


def expand_files(pkg, dist):
    """The file entries of a package's archive, with their content."""
    specs = list(pkg.spec.get("files", []))
    if not specs:
        specs = ["usr/doc/%s-%s/README" % (pkg.name, pkg.upstream_version)]
    lib = LIB_DIR.get(dist["arch"], "lib64")
    date = int(dist["date"])
    files = []
    for spec in specs:
        if isinstance(spec, str):
            if " -> " in spec:
                path, target = spec.split(" -> ", 1)
                spec = {"path": path, "target": target}
            else:
                spec = {"path": spec}
        path = spec["path"].replace("{lib}", lib).replace("{version}", pkg.upstream_version).lstrip("/")
        kind = "link" if "target" in spec else spec.get("kind", guess_kind(path))
        doctype, mode = KIND_INFO[kind]
        entry = {"path": path, "kind": kind, "doctype": doctype, "mode": int(str(spec.get("mode", "%o" % mode)), 8),
                 "owner": spec.get("owner", "root"), "group": spec.get("group", "root"),
                 "date": date, "mimetype": spec.get("mimetype", mimetype_of(path, kind))}
        if kind == "link":
            entry["target"] = spec["target"].replace("{lib}", lib).replace("{version}", pkg.upstream_version)
            entry["data"] = b""
            entry["size"] = len(entry["target"])
        else:
            if "content" in spec:
                entry["data"] = spec["content"].encode()
            else:
                entry["data"] = file_content(pkg, path, kind, spec.get("size", 0))
            entry["size"] = len(entry["data"])
        files.append(entry)
    seen = set()
    for f in files:
        if f["path"] in seen:
            raise GenError("%s: file %s listed twice" % (pkg.name, f["path"]))
        seen.add(f["path"])
    return files


# ---------------------------------------------------------------------------
# Archives
# ---------------------------------------------------------------------------

def tar_bytes(files, extra_members=(), date=0):
    """An uncompressed tar of the files, with their parent folders first.

    extra_members: (path, data, mode) tuples added after the files (install/)."""
    buf = io.BytesIO()
    entries = [(f["path"], f) for f in files] + [
        (path, {"kind": "data", "data": data, "mode": mode, "owner": "root", "group": "root", "date": date})
        for path, data, mode in extra_members]
    folders = set()
    for path, _ in entries:
        parts = path.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for folder in sorted(folders):
            info = tarfile.TarInfo(folder)
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            info.mtime = date
            info.uname = info.gname = "root"
            tar.addfile(info)
        for path, f in entries:
            info = tarfile.TarInfo(path)
            info.mtime = f.get("date", date)
            info.uname, info.gname = f.get("owner", "root"), f.get("group", "root")
            info.mode = f["mode"]
            if f["kind"] == "link":
                info.type = tarfile.SYMTYPE
                info.linkname = f["target"]
                tar.addfile(info)
            else:
                info.size = len(f["data"])
                tar.addfile(info, io.BytesIO(f["data"]))
    return buf.getvalue()


def compress(data, kind):
    if kind == "txz":
        return lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32, preset=6)
    if kind == "tgz":
        return gzip.compress(data, compresslevel=9, mtime=0)
    if kind == "tbz":
        return bz2.compress(data, 9)
    if kind == "lz4":
        try:
            result = subprocess.run(["lz4", "-q", "-9", "-c"], input=data, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, check=True)
        except (OSError, subprocess.CalledProcessError) as e:
            raise GenError("lz4 archive asked for but the lz4 tool failed: %s" % e)
        return result.stdout
    raise GenError("unknown archive kind %s" % kind)


def posix_mode(f):
    return (stat.S_IFLNK if f["kind"] == "link" else stat.S_IFREG) | f["mode"]


# ---------------------------------------------------------------------------
# Package documents
# ---------------------------------------------------------------------------

def xml_text(value):
    return str(value).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def xml_attr(value):
    return xml_text(value).replace('"', "&quot;")


def xml_document(root, prefixes, body):
    ns = " ".join('xmlns:%s="%s"' % (p, XML_NAMESPACES[p]) for p in ["package"] + prefixes)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<package:%s %s>\n%s</package:%s>\n'
            % (root, ns, "".join(body), root)).encode("utf-8")


def cdata(text):
    return "<![CDATA[" + text.replace("]]>", "]]]]><![CDATA[>") + "]]>"


def meta_xml(pkg, dist, description):
    values = [
        ("identifier", pkg.name), ("version", pkg.version), ("revision", pkg.revision),
        ("build", pkg.build), ("arch", dist["arch"]), ("type", pkg.type), ("title", pkg.title),
        ("section", pkg.section), ("priority", pkg.priority), ("source", pkg.source),
        ("repository", dist["branch"]), ("namespace", pkg.family), ("filepath", pkg.filepath),
        ("footprint", pkg.footprint), ("size", pkg.archive_size), ("locale", description["locale"]),
        ("tags", description.get("tags", "")), ("bugs", "https://bugs.%s/%s" % (dist["domain"], pkg.name)),
        ("homepage", pkg.spec.get("homepage", "https://www.%s/packages/%s" % (dist["domain"], pkg.name))),
        ("license", pkg.spec.get("license", "GPL")),
        ("maintainer", "Corvel::OS team <packages@%s>" % dist["domain"]),
    ]
    body = ["  <meta:%s>%s</meta:%s>\n" % (k, xml_text(v), k) for k, v in values]
    body.append("  <meta:description>%s</meta:description>\n" % cdata(description["text"]))
    return xml_document("meta", ["meta"], body)


def depends_xml(pkg):
    body = []
    for kind in ("precedes", "depends", "conflicts"):
        for item in pkg.items[kind]:
            body.append('  <depends:item identifier="%s" op="%s" version="%s" type="%s" tracking="%s"/>\n' % (
                xml_attr(item["name"]), xml_attr(item["op"]), xml_attr(item["version"]), kind,
                xml_attr(item["tracking"])))
    return xml_document("depends", ["depends"], body)


def provides_xml(pkg):
    body = ['  <depends:item identifier="%s" op="" version="%s" type="provides"/>\n'
            % (xml_attr(i["name"]), xml_attr(i["version"])) for i in pkg.items["provides"]]
    return xml_document("provides", ["depends"], body)


def shlibs_xml(pkg):
    body = []
    for kind in ("provides", "depends"):
        for lib in pkg.shlibs.get(kind, []):
            body.append('  <shlibs:item library="%s" type="%s"/>\n' % (xml_attr(lib), kind))
    return xml_document("shlibs", ["shlibs"], body)


def private_xml(pkg):
    p = pkg.private
    values = [("identifier", p.get("key-id", "")), ("numeric-id", p.get("numeric-id", "")),
              ("fingerprint", p.get("fingerprint", "")), ("signature", p.get("signature", "")),
              ("key-server", p.get("key-server", ""))]
    body = ["  <meta:%s>%s</meta:%s>\n" % (k, xml_text(v), k) for k, v in values]
    return xml_document("private", ["meta"], body)


def settings_xml(pkg):
    body = []
    for script in pkg.spec.get("scripts", []):
        attrs = 'settings:type="%s" settings:mimetype="%s" settings:options="%s"' % (
            xml_attr(script["type"]), xml_attr(script.get("mimetype", "application/x-sh")),
            xml_attr(script.get("options", "")))
        if "url" in script:
            body.append("  <settings:item %s settings:url=\"%s\"/>\n" % (attrs, xml_attr(script["url"])))
        else:
            body.append("  <settings:script %s>%s</settings:script>\n" % (attrs, cdata(script["text"])))
    return xml_document("settings", ["settings"], body)


def manifest_xml(pkg, documents):
    body = []
    for name, data in documents:
        body.append('  <manifest:entry manifest:url="%s" manifest:size="%d" manifest:posix="%d" '
                    'manifest:owner="root" manifest:group="root" manifest:doctype="document" '
                    'manifest:date="%d" manifest:mimetype="text/xml"/>\n'
                    % (name, len(data), stat.S_IFREG | 0o644, int(pkg.dist["date"])))
    for f in pkg.files:
        body.append('  <manifest:entry manifest:url="%s" manifest:size="%d" manifest:posix="%d" '
                    'manifest:owner="%s" manifest:group="%s" manifest:doctype="%s" '
                    'manifest:date="%d" manifest:mimetype="%s"/>\n'
                    % (xml_attr(pkg.manifest_prefix.lstrip("/") + f["path"]), f["size"], posix_mode(f),
                       xml_attr(f["owner"]), xml_attr(f["group"]), f["doctype"], f["date"], f["mimetype"]))
    return xml_document("manifest", ["manifest"], body)


def zip_member(zf, name, data, date, compress_it=True):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(max(int(date), 315532800))[:6])
    info.compress_type = zipfile.ZIP_DEFLATED if compress_it else zipfile.ZIP_STORED
    info.external_attr = ((stat.S_IFREG | (0o755 if name.endswith(".sh") else 0o644)) << 16)
    info.create_system = 3
    zf.writestr(info, data)


# ---------------------------------------------------------------------------
# Repository and package files
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# Feeds (news, advisories, update notices) and the other families' trees
# ---------------------------------------------------------------------------

FAMILY_TREES = ("salix", "slackbuilds")
FEED_TITLES = {"news": "Corvel::OS news", "advisory": "Corvel::OS security advisories",
               "updates": "Corvel::OS package updates", "upgrades": "Corvel::OS release upgrades",
               "apps": "Corvel::OS applications"}


def feed_items(kind, year, items):
    """The items of one feed: a list as written, or a count of numbered filler items."""
    if isinstance(items, int):
        prefix = {"news": "N", "advisory": "CVSA"}.get(kind, kind[:1].upper())
        tag = "%s-%s" % (prefix, year) if year else prefix
        return [{"identifier": "%s-%02d" % (tag, n), "title": "%s item %d" % (kind.capitalize(), n),
                 "created": "%s-01-%02d" % (year or "2020", min(n, 28)),
                 "body": "Text of %s item %d." % (kind, n)} for n in range(1, items + 1)]
    if not isinstance(items, list):
        raise GenError("feed %s %s: items must be a list or a count" % (kind, year))
    result = []
    for item in items:
        if "identifier" not in item or "title" not in item:
            raise GenError("feed %s %s: every item needs an identifier and a title" % (kind, year))
        if "page" in item and not item.get("advisory"):
            raise GenError("feed %s %s: item %s has a page but no advisory name" % (kind, year, item["identifier"]))
        result.append(dict(item))
    return result


def feed_cdata(text):
    return "<![CDATA[" + text.replace("]]>", "]]]]><![CDATA[>") + "]]>"


def feed_xml(kind, dist, items):
    """An RSS document whose items carry the elements the program reads."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>', '<rss version="2.0">', "<channel>",
           "<title>%s</title>" % xml_text(FEED_TITLES.get(kind, kind)),
           "<link>https://www.%s/</link>" % xml_text(dist["domain"]),
           "<description>%s</description>" % xml_text(FEED_TITLES.get(kind, kind)),
           "<language>en-us</language>"]
    for item in items:
        out.append("<item>")
        for key, element in (("identifier", "identifier"), ("title", "title"), ("created", "created"),
                             ("link", "content-location"), ("advisory", "advisory"),
                             ("description", "description")):
            if item.get(key):
                out.append("<%s>%s</%s>" % (element, xml_text(item[key]), element))
        if item.get("body"):
            out.append("<content-body>%s</content-body>" % feed_cdata(item["body"]))
        out.append("</item>")
    out += ["</channel>", "</rss>"]
    return "\n".join(out) + "\n"


def html_page(item):
    return ("<!DOCTYPE html>\n<html>\n<head><title>%s</title></head>\n<body>\n<h1>%s: %s</h1>\n%s\n</body>\n"
            "</html>\n" % (xml_text(item["advisory"]), xml_text(item["advisory"]), xml_text(item["title"]),
                            item["page"]))


def slackbuild_members(name, version, title):
    """(file name, mode, text) of a SlackBuild folder."""
    script = ("#!/bin/sh\n# Slackware build script for %s\nPRGNAM=%s\nVERSION=${VERSION:-%s}\n"
              "echo \"building $PRGNAM $VERSION\"\n" % (name, name, version))
    info = ('PRGNAM="%s"\nVERSION="%s"\nHOMEPAGE="https://www.gnu.org/software/%s/"\n'
            'DOWNLOAD="https://ftp.gnu.org/gnu/%s/%s-%s.tar.gz"\nMD5SUM=""\nREQUIRES=""\n'
            % (name, version, name, name, name, version))
    return [("%s.SlackBuild" % name, 0o755, script), ("%s.info" % name, 0o644, info),
            ("README", 0o644, "%s: %s\n" % (name, title)),
            ("slack-desc", 0o644, "%s: %s (%s)\n" % (name, name, title))]


class Generator:
    def __init__(self, options, description):
        self.options = options
        self.description = description
        dist = dict(description.get("distribution", {}))
        if options.arch:
            dist["arch"] = options.arch
        if options.version:
            dist["version"] = options.version
        dist.setdefault("arch", "amd64")
        dist.setdefault("version", "1.3")
        dist.setdefault("distro", "slackware")
        dist.setdefault("source_version", "14.2")
        dist.setdefault("branch", "stable")
        dist.setdefault("checksum", "sha256")
        dist.setdefault("domain", "corvelos.org")
        dist.setdefault("country", "us")
        dist.setdefault("date", 1577836800)
        if dist["arch"] not in SLACK_ARCH:
            raise GenError("unknown architecture '%s' (amd64, i486 or aarch64)" % dist["arch"])
        if "source_release" not in dist or options.arch:
            prefix = {"amd64": "slackware64", "i486": "slackware", "aarch64": "slackwareaarch64"}[dist["arch"]]
            dist["source_release"] = "%s-%s" % (prefix, dist["source_version"])
        self.dist = dist
        self.out = os.path.abspath(options.out)
        self.conf = os.path.join(self.out, "etc", "tolvan")
        self.repo = os.path.join(self.out, "repo")
        self.mirror_url = options.mirror_url.rstrip("/")
        self.keyring = None

    # -- paths -------------------------------------------------------------
    @property
    def release_path(self):
        return "%s/%s" % (self.dist["arch"], self.dist["version"])

    @property
    def own_archive(self):
        return "/corvelos/%s" % self.dist["distro"]

    @property
    def foreign_archive(self):
        return "/%s" % self.dist["distro"]

    @property
    def own_base(self):
        return os.path.join(self.repo, self.own_archive.lstrip("/"))

    @property
    def foreign_release(self):
        return os.path.join(self.repo, self.foreign_archive.lstrip("/"), self.dist["source_release"])

    @property
    def metadata_dir(self):
        return os.path.join(self.own_base, "distfiles", self.dist["distro"], self.release_path)

    @property
    def packages_dir(self):
        return os.path.join(self.own_base, self.release_path, "All")

    def write(self, path, data, mode=0o644):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.lexists(path):
            os.remove(path)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        os.chmod(path, mode)

    def sign_file(self, key_name, path):
        if not self.keyring:
            return
        with open(path, "rb") as f:
            self.write(path + ".asc", self.keyring.sign(key_name, KEY_TITLES.get(key_name, key_name), f.read()))

    # -- keys --------------------------------------------------------------
    def open_keyring(self):
        o = self.options
        if o.gnupg_home:
            self.keyring = Keyring(os.path.abspath(o.gnupg_home), o.gen_key, self.dist["domain"])
        elif o.gen_key:
            self.keyring = Keyring(tempfile.mkdtemp(prefix="gendistro-gpg-"), True, self.dist["domain"],
                                   temporary=True)

    def key_record(self):
        if not self.keyring:
            return {}
        key = self.keyring.key("corvelos", KEY_TITLES["corvelos"])
        return {"key-id": key["keyid"], "numeric-id": str(int(key["keyid"][-8:], 16)),
                "fingerprint": key["fpr"], "key-server": KEY_SERVER}

    def write_keys(self):
        names = repository_key_names(self.dist["distro"], self.dist["arch"], self.dist["version"])
        if not self.keyring:
            log(self.options, "no GnuPG home given: repository keys and signatures are not written")
            return []
        written = []
        for name in names:
            armored = self.keyring.export(name, KEY_TITLES.get(name, name.capitalize() + " repository"))
            path = os.path.join(self.conf, name + ".asc")
            self.write(path, armored)
            written.append(path)
            if self.options.import_keys:
                self.keyring.import_into(os.path.join(self.conf, "keyring", ".gnupg"), armored)
                self.write(os.path.join(self.conf, ".imported", name + ".asc"), b"")
                os.chmod(os.path.join(self.conf, ".imported"), 0o700)
        self.write(os.path.join(self.own_base, self.release_path, "GPG_KEY"),
                   self.keyring.export("corvelos", KEY_TITLES["corvelos"]))
        return written

    # -- packages ----------------------------------------------------------
    def packages(self):
        specs = self.description.get("packages", [])
        pkgs = [Package(s, self.dist) for s in specs]
        seen = set()
        for p in pkgs:
            if (p.name, p.version) in seen:
                raise GenError("package %s %s is described twice" % (p.name, p.version))
            seen.add((p.name, p.version))
        return pkgs

    def slack_name(self, pkg, ext=None):
        return "%s-%s-%s-%s.%s" % (pkg.name, pkg.upstream_version, SLACK_ARCH[self.dist["arch"]], pkg.build,
                                   ext or pkg.archive_kind)

    def slack_relpath(self, pkg, ext=None):
        folder = "patches/packages" if pkg.patch else "%s/%s" % (self.dist["source_release"].split("-")[0],
                                                                  pkg.series)
        return "%s/%s" % (folder, self.slack_name(pkg, ext))

    def slack_tar(self, pkg):
        desc = pkg.descriptions()[0]["text"].strip().splitlines() or [pkg.title]
        lines = ["%s: %s (%s)" % (pkg.name, pkg.name, pkg.title), "%s:" % pkg.name]
        lines += ["%s: %s" % (pkg.name, line) for line in desc[:9]]
        extra = [("install/slack-desc", ("\n".join(lines) + "\n").encode(), 0o644)]
        if pkg.spec.get("doinst"):
            extra.append(("install/doinst.sh", pkg.spec["doinst"].encode(), 0o755))
        return tar_bytes(pkg.files, extra, int(self.dist["date"]))

    def build_sources(self, pkg):
        """Upstream source tarballs of a build package, written under repo/sources/."""
        rows = []
        for source in pkg.spec.get("sources", []):
            inner = "%s-%s" % (pkg.name, pkg.upstream_version)
            members = [{"path": "%s/%s" % (inner, p), "kind": "exec" if p.endswith(".sh") else "doc",
                        "mode": 0o755 if p.endswith(".sh") else 0o644, "owner": "root", "group": "root",
                        "date": int(self.dist["date"]), "data": text.encode()}
                       for p, text in sorted(source["files"].items())]
            data = gzip.compress(tar_bytes(members, (), int(self.dist["date"])), 9, mtime=0)
            name = "%s.tar.gz" % inner
            path = os.path.join(self.repo, "sources", name)
            self.write(path, data)
            url = self.options.sources_url.rstrip("/") + "/" + name if self.options.sources_url \
                else "file://" + path
            rows.append({"archive": name, "url": url, "digests": digests_of(data)})
        return rows

    def make_package(self, pkg):
        pkg.files = expand_files(pkg, self.dist)
        pkg.footprint = sum(f["size"] for f in pkg.files if f["kind"] != "link")
        pkg.private = dict(self.key_record())
        if pkg.type == "build":
            pkg.sources = self.build_sources(pkg)
        if pkg.format == "txz":
            self.make_slackware(pkg)
        else:
            self.make_tkg(pkg)

    def make_slackware(self, pkg):
        data = compress(self.slack_tar(pkg), pkg.archive_kind)
        rel = self.slack_relpath(pkg)
        path = os.path.join(self.foreign_release, rel)
        self.write(path, data)
        self.sign_file(pkg.family, path)
        pkg.file_name = os.path.basename(rel)
        pkg.filepath = pkg.archive_source = rel
        pkg.archive_path = path
        pkg.digests = pkg.archive_digests = digests_of(data)
        pkg.size = pkg.archive_size = len(data)
        pkg.signature = pkg.digests[self.dist["checksum"] + "sum"] if self.dist["checksum"] + "sum" in pkg.digests \
            else pkg.digests["sha256sum"]

    def make_tkg(self, pkg):
        pkg.file_name = "%s_%s#%s_%s.tkg" % (pkg.name, pkg.version, pkg.build, self.dist["arch"])
        pkg.filepath = "All/" + pkg.file_name
        archive = None
        if pkg.redirect:
            # The archive is the source distribution's own package, fetched from its mirrors.
            data = compress(self.slack_tar(pkg), "txz")
            rel = self.slack_relpath(pkg, "txz")
            path = os.path.join(self.foreign_release, rel)
            self.write(path, data)
            self.sign_file(pkg.pkgsrc, path)
            pkg.archive_source = rel
            pkg.archive_path = path
            pkg.archive_digests = digests_of(data)
            pkg.archive_size = len(data)
        else:
            archive = compress(tar_bytes(pkg.files, (), int(self.dist["date"])), pkg.archive_kind)
            pkg.archive_digests = digests_of(archive)
            pkg.archive_size = len(archive)
            if pkg.type == "build":
                pkg.archive_source = "SlackBuilds/%s.txz" % pkg.name
            else:
                pkg.archive_source = pkg.filepath
            if self.keyring:
                sig = self.keyring.sign("corvelos", KEY_TITLES["corvelos"], archive, armor=False)
                pkg.private["signature"] = base64.b64encode(sig).decode("ascii")
        description = pkg.descriptions()[0]
        docs = [("meta.xml", meta_xml(pkg, self.dist, description)), ("depends.xml", depends_xml(pkg)),
                ("private.xml", private_xml(pkg)), ("settings.xml", settings_xml(pkg))]
        extra_docs = []
        if pkg.shlibs:
            extra_docs.append(("shlibs.xml", shlibs_xml(pkg)))
        if pkg.items["provides"]:
            extra_docs.append(("provides.xml", provides_xml(pkg)))
        docs.append(("manifest.xml", manifest_xml(pkg, docs)))
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as zf:
            for name, data in docs + extra_docs:
                zip_member(zf, name, data, self.dist["date"])
            if archive is not None:
                zip_member(zf, "archive." + pkg.archive_kind, archive, self.dist["date"], compress_it=False)
            if pkg.spec.get("doinst"):
                zip_member(zf, "install/doinst.sh", pkg.spec["doinst"].encode(), self.dist["date"])
        data = buf.getvalue()
        path = os.path.join(self.packages_dir, pkg.file_name)
        self.write(path, data)
        self.sign_file("corvelos", path)
        pkg.digests = digests_of(data)
        pkg.size = len(data)
        pkg.signature = pkg.digests[self.dist["checksum"] + "sum"] if self.dist["checksum"] + "sum" in pkg.digests \
            else pkg.digests["sha256sum"]
        pkg.tkg_path = path

    # -- database rows -----------------------------------------------------
    def package_rows(self, pkgs, db):
        kind, pkgtype = db.kind_column, db.pkgtype_column
        algorithm = self.dist["checksum"] if self.dist["checksum"] in ("md5", "sha1", "sha256", "sha512") \
            else "sha256"
        rows = {t: [] for t in ("packages", "dependencies", "shlibs", "alternatives", "hashes", "private",
                                "descriptions", "manifests", "activity")}
        for p in pkgs:
            head = {"identifier": p.name, "version": p.version, "section": p.section}
            rows["packages"].append({
                "identifier": p.name, "type": p.type, "title": p.title, "version": p.version,
                "revision": p.revision, "section": p.section, "priority": p.priority,
                "source": p.source,
                "repository": self.dist["branch"], "namespace": p.family, "filepath": p.filepath,
                "algorithm": algorithm, "signature": p.signature, "footprint": p.footprint, "size": p.size,
                "status": p.status, "archive-source": p.archive_source, "archive-pkgsrc": p.pkgsrc,
                "archive-redirect": int(p.redirect), "archive-update": int(p.patch),
                "archive-size": p.archive_size, "has-sharedlib": int(p.has_sharedlib),
                "has-scripts": int(p.has_scripts), "source-archive": " ".join(s["url"] for s in p.sources),
                "build-nb": p.build})
            idx = 0
            for dep_kind in ("precedes", "depends", "conflicts", "provides"):
                for item in p.items[dep_kind]:
                    idx += 1
                    rows["dependencies"].append(dict(head, **{
                        pkgtype: p.type, kind: dep_kind, "item:identifier": item["name"],
                        "item:version": item["version"], "item:op": item["op"],
                        "item:tracking": item["tracking"], "item:idx": idx}))
            for dep_kind in ("provides", "depends"):
                for lib in p.shlibs.get(dep_kind, []):
                    rows["shlibs"].append(dict(head, **{pkgtype: p.type, kind: dep_kind, "library": lib}))
            for alt in p.alternatives:
                rows["alternatives"].append(dict(head, name=alt["name"], link=alt["link"], path=alt["path"],
                                                 priority=alt.get("priority", 0)))
            archive_name = os.path.basename(p.archive_source) if (p.redirect or p.format == "txz") \
                else "archive." + p.archive_kind
            hashes = dict(head, type=p.type, archive=archive_name, **p.archive_digests)
            hashes.update({"archive-" + k: v for k, v in p.digests.items()})
            rows["hashes"].append(hashes)
            for s in p.sources:
                src = dict(head, type="source", archive=s["archive"], **s["digests"])
                src.update({"archive-" + k: v for k, v in s["digests"].items()})
                rows["hashes"].append(src)
            if p.own:
                rows["private"].append(dict(head, **{k: p.private.get(k, "") for k in
                                                     ("key-id", "numeric-id", "fingerprint", "signature",
                                                      "key-server")}))
            for d in p.descriptions():
                text = d["text"]
                encoded = bool(d.get("encoded"))
                rows["descriptions"].append(dict(head, locale=d["locale"], tags=d.get("tags", ""),
                                                 encoding=ENCODING_ZLIB if encoded else ENCODING_IDENTITY,
                                                 text=encode_text(text) if encoded else text))
            for f in p.files:
                path = p.manifest_prefix + f["path"]
                sums = digests_of(f["data"]) if f["kind"] != "link" else {}
                rows["manifests"].append(dict(head, path=path, basename=os.path.basename(path),
                                              doctype=f["doctype"], mimetype=f["mimetype"], owner=f["owner"],
                                              group=f["group"], size=f["size"], date=f["date"],
                                              posix=posix_mode(f), **sums))
            for act in p.installs:
                rows["activity"].append({"identifier": p.name, "version": act.get("version", p.version),
                                         "revision": act.get("revision", p.revision),
                                         "build-nb": act.get("build", p.build), "status": act["status"],
                                         "date": act["date"], "rootdir": act.get("rootdir", "/")})
        return rows

    # -- configuration files -----------------------------------------------
    def os_release(self):
        d = self.dist
        return ("NAME=Corvel::OS\nVERSION=%(version)s\nID=corvelos\nVERSION_ID=%(version)s\n"
                "PRETTY_NAME=\"Corvel::OS %(version)s (%(arch)s)\"\n"
                "HOME_URL=\"https://www.%(domain)s/\"\n"
                "SOURCE_DISTRO=%(distro)s\nSOURCE_RELEASE=%(source_release)s\n"
                "SOURCE_VERSION=%(source_version)s\nSOURCE_REPOSITORY=%(branch)s\n"
                "ARCHITECTURE=%(arch)s\nCHECKSUM=%(checksum)s\n") % d

    def lsb_release(self, desktop=""):
        d = dict(self.dist, desktop=(" " + desktop) if desktop else "")
        return ("DISTRIB_ID=Corvel::OS\nDISTRIB_RELEASE=\"%(version)s\"\n"
                "DISTRIB_CODENAME=%(branch)s\nDISTRIB_DESCRIPTION=\"Corvel::OS %(version)s%(desktop)s\"\n") % d

    def mirror_lines(self):
        d = self.dist
        own = "%s %s local %s %s corvelos gpg" % (self.mirror_url, self.own_archive, d["branch"], d["arch"])
        foreign = "%s %s local %s %s %s gpg" % (self.mirror_url, self.foreign_archive, d["branch"], d["arch"],
                                               d["distro"])
        families = ["%s /%s local %s %s %s gpg" % (self.mirror_url, family, d["branch"], d["arch"], family)
                    for family in FAMILY_TREES]
        return [own, foreign] + families

    def sources_header(self):
        return ("# Site       Archive    Locale    Repository    Arch    Variant\n"
                "#" + "-" * 70 + "\n"
                "# www.%s must be the 1st entry, your default entry should be 2nd.\n\n" % self.dist["domain"])

    def sources_lst(self):
        d = self.dist
        return ("# Package sources of this Corvel::OS installation.\n"
                "# Generated from factory/MIRRORS.txt for the country below.\n"
                "WEBSYNC=%s%s/websync\n" % (self.mirror_url, self.own_archive)
                + "COUNTRY=%s\n" % d["country"] + self.sources_header()
                + "\n".join(self.mirror_lines()) + "\n")

    def mirrors_txt(self):
        d = self.dist
        lines = ["# Corvel::OS factory mirror list.",
                 "# One mirror per line: Site Archive Locale Repository Arch Variant [gpg|nogpg] [nocert]",
                 "WEBSYNC=%s%s/websync" % (self.mirror_url, self.own_archive),
                 "COUNTRY=", ""]
        lines += self.mirror_lines()
        for m in self.description.get("mirrors", []):
            lines.append(m.replace("{arch}", d["arch"]).replace("{distro}", d["distro"])
                         .replace("{branch}", d["branch"]).replace("{domain}", d["domain"]))
        return "\n".join(lines) + "\n"

    def settings_cfg(self, key_id):
        d = self.dist
        s = self.description.get("settings", {})
        exclude = ",".join(s.get("exclude-rcfiles", ["rc.local", "rc.modules", "rc.S"]))
        soft = ",".join(s.get("soft-failures", ["fontconfig"]))
        return "\n".join([
            "# tolvan settings of Corvel::OS %s (%s)" % (d["version"], d["arch"]),
            "[settings]",
            "sources = /etc/tolvan/sources.lst",
            "distfiles = %s%s" % (self.mirror_url, self.own_archive),
            "default-mirrors = %s" % d["country"],
            "init-manager = %s" % s.get("init-manager", "openrc"),
            "exclude-rcfiles = %s" % exclude,
            "exclude-rcfiles-chrooted = rc.inet1,rc.udev",
            "soft-failures = %s" % soft,
            "max-retr-mirrors = 12",
            "max-sync-mirrors = 8",
            "min-days-checksum-retr = 15",
            "enable-debug-script = no",
            "use-main-mirror-https = no",
            "use-aria2c-downloader = no",
            "use-random-http-agent = no",
            "use-tolvan-http-agent = yes",
            "use-build-attribute = no",
            "remove-build-folder = no",
            "delay-on-failure = no",
            "abort-on-failure = no",
            "jails = firejail",
            "hostname = %s%s/replication" % (self.mirror_url, self.own_archive),
            "alternate = https://replication.%s" % d["domain"],
            "[Pager]",
            "enabled = yes",
            "max-lines = 20",
            "text = less -R",
            "html = lynx",
            "[/Pager]",
            "[Scripts]",
            "shell = /bin/sh",
            "[types]",
            "doinst.sh = post-install",
            "pre-install = pre-install",
            "post-install = post-install",
            "pre-remove = pre-removal",
            "post-remove = post-removal",
            "[/types]",
            "[/Scripts]",
            "[security]",
            "pgp-tool = %s" % self.options.pgp_tool,
            "pgp-key = %s" % key_id,
            "hostname = ",
            "system-paths = /bin:/sbin:/lib:/lib64:/usr/bin:/usr/sbin:/usr/lib:/usr/lib64",
            "system-paths-read-only = no",
            "[/security]",
            "[/settings]",
        ]) + "\n"

    def http_agents(self):
        agents = self.description.get("http_agents") or [
            "tolvan/2.3.0 Gnu/Linux",
            "Wget/1.21.3 (linux-gnu)",
            "curl/7.88.1",
            "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0",
        ]
        return "\n".join(agents) + "\n"

    def blacklist(self):
        names = self.description.get("blacklist", [])
        return "# Packages that tolvan refuses to install.\n" + "".join(n + "\n" for n in names)

    def write_configuration(self, key_id):
        conf = self.conf
        os_release = self.os_release()
        files = {
            "os-release": os_release, ".os-release": os_release, "lsb-release": self.lsb_release(),
            "settings.cfg": self.settings_cfg(key_id), "sources.lst": self.sources_lst(),
            "factory/MIRRORS.txt": self.mirrors_txt(), "http-agents.lst": self.http_agents(),
            "factory/blacklist": self.blacklist(),
        }
        for desktop, names in sorted(self.description.get("desktops", {}).items()):
            files["releases/os-release-" + desktop] = os_release
            files["releases/lsb-release-" + desktop] = self.lsb_release(desktop)
            files["desktops/%s.lst" % desktop] = "".join(n + "\n" for n in names)
        for name, text in files.items():
            self.write(os.path.join(conf, name), text)
        return files

    # -- repository metadata -------------------------------------------------
    def write_repository_metadata(self, pkgs, config_files):
        d = self.dist
        self.write(os.path.join(self.own_base, "distfiles", "os-release"), config_files["os-release"])
        algo = d["checksum"] if d["checksum"] in ("md5", "sha1", "sha256", "sha512") else "sha256"
        own_lines = []
        foreign = {}
        for p in pkgs:
            if p.format == "tkg":
                own_lines.append("%s  ./%s" % (p.digests[algo + "sum"], p.filepath))
            else:
                foreign[p.filepath] = p.digests["md5sum"]
            if p.redirect:
                foreign[p.archive_source] = p.archive_digests["md5sum"]
        own_list = os.path.join(self.metadata_dir, "CHECKSUMS." + algo)
        self.write(own_list, "".join(line + "\n" for line in sorted(own_lines, key=lambda s: s.split()[1])))
        self.sign_file("corvelos", own_list)
        foreign_list = os.path.join(self.foreign_release, "CHECKSUMS.md5")
        self.write(foreign_list, "".join("%s  ./%s\n" % (v, k) for k, v in sorted(foreign.items())))
        self.sign_file(d["distro"], foreign_list)
        mirrors = os.path.join(self.own_base, "distfiles", d["distro"], d["arch"], "MIRRORS.txt")
        self.write(mirrors, config_files["factory/MIRRORS.txt"])
        self.sign_file("corvelos", mirrors)
        link = os.path.join(self.own_base, "All")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.join(self.release_path, "All"), link)

    def write_metadata_archive(self, config_files, key_files):
        """metadata.tgz of the release, as the release upgrade unpacks it."""
        buf = io.BytesIO()
        date = int(self.dist["date"])

        def add(name, data):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = date
            info.mode = 0o644
            info.uname = info.gname = "root"
            tar.addfile(info, io.BytesIO(data))

        with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tar:
            for name in ("os-release", "lsb-release", "settings.cfg"):
                add(name, config_files[name].encode())
            add("MIRRORS.txt", config_files["factory/MIRRORS.txt"].encode())
            for db in ("descriptions.db", "manifests.db", "packages.db", "updates.db"):
                path = os.path.join(self.conf, db)
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        add(db + ".xz", lzma.compress(f.read()))
            for path in key_files:
                with open(path, "rb") as f:
                    add(os.path.basename(path), f.read())
            for name in sorted(config_files):
                if name.startswith(("releases/", "desktops/")):
                    add(name, config_files[name].encode())
        path = os.path.join(self.own_base, self.release_path, "metadata.tgz")
        self.write(path, gzip.compress(buf.getvalue(), 9, mtime=0))
        self.sign_file("corvelos", path)

    # -- news, advisories and update notices -------------------------------------
    @property
    def feeds_dir(self):
        """The metadata URL of the "distfiles" location: SITE/corvelos/DISTRO/distfiles/DISTRO."""
        return os.path.join(self.own_base, "distfiles", self.dist["distro"])

    @property
    def feeds_url(self):
        return "%s%s/distfiles/%s" % (self.mirror_url, self.own_archive, self.dist["distro"])

    def feed_documents(self):
        """(path below feeds_dir, kind, items) of every feed the description declares."""
        feeds = self.description.get("feeds", {})
        d = self.dist
        documents = []
        for kind in ("news", "advisory"):
            for year, items in sorted(feeds.get(kind, {}).items()):
                year = str(time.gmtime().tm_year) if year == "current" else str(year)
                if not year.isdigit():
                    raise GenError("feed %s: year '%s' is not a number" % (kind, year))
                documents.append(("%s-%s.xml" % (kind, year), kind, feed_items(kind, year, items)))
        places = {"upgrades": "upgrades.xml", "apps": "%s/apps.xml" % d["arch"],
                  "updates": "%s/updates.xml" % self.release_path}
        for kind, path in places.items():
            if kind in feeds:
                documents.append((path, kind, feed_items(kind, "", feeds[kind])))
        return documents

    def write_feeds(self):
        """The feed documents, each with a detached signature, and the advisory pages."""
        for path, kind, items in self.feed_documents():
            for item in items:
                if "page" in item:
                    page = "advisories/%s.html" % item["advisory"].replace(":", "-")
                    self.write(os.path.join(self.feeds_dir, page), html_page(item))
                    item.setdefault("link", "%s/%s?lang=en&src=feed" % (self.feeds_url, page))
            target = os.path.join(self.feeds_dir, path)
            self.write(target, feed_xml(kind, self.dist, items))
            self.sign_file("corvelos", target)

    # -- salix and slackbuilds mirror trees -----------------------------------------
    def family_release(self):
        """The release folder of the salix and slackbuilds trees (14.2 for slackware64-14.2)."""
        d = self.dist
        folder = d["source_release"]
        prefix = "slackware-" if d["arch"] == "i486" else "slackware64-"
        if folder.startswith(prefix):
            folder = folder[len(prefix):]
        if d["branch"] == "current" and folder == "current":
            folder = d["source_version"]
        return folder

    def family_dir(self, family):
        if family == "salix":
            machine = "x86_64" if self.dist["arch"] == "amd64" else "i486"
            return os.path.join(self.repo, "salix", machine, self.family_release())
        return os.path.join(self.repo, family, self.family_release())

    def write_family_trees(self):
        """repo/salix/MACHINE/RELEASE and repo/slackbuilds/RELEASE with signed files and checksum lists."""
        families = self.description.get("families", {})
        date = int(self.dist["date"])
        for family in FAMILY_TREES:
            base = self.family_dir(family)
            files = {}
            listing = []
            for spec in families.get(family, []):
                name, version = spec["name"], str(spec.get("version", "1.0"))
                title = spec.get("title", name)
                if family == "salix":
                    rel = "%s/%s-%s-%s-%s.txz" % (spec.get("series", "xap"), name, version,
                                                   SLACK_ARCH[self.dist["arch"]], spec.get("build", "1"))
                    members = [{"path": "usr/doc/%s-%s/README" % (name, version), "kind": "doc", "mode": 0o644,
                                "data": ("%s %s: %s\n" % (name, version, title)).encode()}]
                    extra = [("install/slack-desc", ("%s: %s (%s)\n" % (name, name, title)).encode(), 0o644)]
                    listing.append("PACKAGE NAME:  %s\nPACKAGE LOCATION:  ./%s\nPACKAGE DESCRIPTION:\n%s: %s\n"
                                   % (os.path.basename(rel), os.path.dirname(rel), name, title))
                else:
                    rel = "%s/%s.txz" % (spec.get("category", "misc"), name)
                    members = [{"path": "%s/%s" % (name, member), "kind": "doc", "mode": mode, "data": text.encode()}
                               for member, mode, text in slackbuild_members(name, version, title)]
                    extra = []
                    listing.append("SLACKBUILD NAME: %s\nSLACKBUILD LOCATION: ./%s\nSLACKBUILD VERSION: %s\n"
                                   "SLACKBUILD SHORT DESCRIPTION:  %s\n" % (name, os.path.dirname(rel), version, title))
                files[rel] = compress(tar_bytes(members, extra, date), "txz")
            files["PACKAGES.TXT" if family == "salix" else "SLACKBUILDS.TXT"] = "\n".join(listing).encode()
            sums = []
            for rel, data in sorted(files.items()):
                path = os.path.join(base, rel)
                self.write(path, data)
                sums.append("%s  ./%s" % (hashlib.md5(data).hexdigest(), rel))
                if rel.endswith(".txz"):
                    self.sign_file(family, path)
                    if self.keyring:
                        with open(path + ".asc", "rb") as f:
                            sums.append("%s  ./%s.asc" % (hashlib.md5(f.read()).hexdigest(), rel))
            text = "".join(line + "\n" for line in sorted(sums, key=lambda s: s.split()[1]))
            if family == "salix":
                target = os.path.join(base, "CHECKSUMS.md5.gz")
                self.write(target, gzip.compress(text.encode(), 9, mtime=0))
            else:
                target = os.path.join(base, "CHECKSUMS.md5")
                self.write(target, text)
            self.sign_file(family, target)

    def populate_root(self, pkgs):
        """Extracts the archives of installed packages under OUT, the target root."""
        for p in pkgs:
            if p.status not in ("installed", "updated"):
                continue
            data = tar_bytes(p.files, (), int(self.dist["date"]))
            root = self.out if p.type != "build" else os.path.join(self.out, BUILD_FOLDER.strip("/"))
            os.makedirs(root, exist_ok=True)
            with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                if hasattr(tarfile, "tar_filter"):
                    tar.extractall(root, filter="tar")
                else:
                    tar.extractall(root)

    # -- graph check ---------------------------------------------------------
    def check_graph(self, pkgs):
        """Fails when the declared chain, diamond or cycle is not in the packages."""
        deps = {}
        for p in pkgs:
            deps.setdefault(p.name, set()).update(i["name"] for i in p.items["depends"] + p.items["precedes"])
        graph = self.description.get("graph", {})
        chain = graph.get("chain", [])
        for a, b in zip(chain, chain[1:]):
            if b not in deps.get(a, ()):
                raise GenError("declared chain: %s does not depend on %s" % (a, b))
        dia = graph.get("diamond")
        if dia:
            for a, b in ((dia["top"], dia["left"]), (dia["top"], dia["right"]),
                         (dia["left"], dia["bottom"]), (dia["right"], dia["bottom"])):
                if b not in deps.get(a, ()):
                    raise GenError("declared diamond: %s does not depend on %s" % (a, b))
        cycle = graph.get("cycle", [])
        for a, b in zip(cycle, cycle[1:] + cycle[:1]):
            if b not in deps.get(a, ()):
                raise GenError("declared cycle: %s does not depend on %s" % (a, b))

    # -- the whole run ---------------------------------------------------------
    def run(self):
        o = self.options
        os.makedirs(self.conf, exist_ok=True)
        self.open_keyring()
        try:
            key_files = self.write_keys()
            key_id = self.key_record().get("key-id", "")
            config_files = self.write_configuration(key_id)
            db = Databases(self.conf, o.layout, build_nb=not o.no_build_nb, with_updates=not o.no_updates)
            if o.synthetic:
                Synthetic(self, db).run(o.synthetic, o.manifest_rows)
                pkgs = []
            else:
                pkgs = self.packages()
                self.check_graph(pkgs)
                for p in pkgs:
                    self.make_package(p)
                for table, rows in self.package_rows(pkgs, db).items():
                    db.insert(table, rows)
            db.finish(xz=o.xz)
            if not o.synthetic:
                self.write_repository_metadata(pkgs, config_files)
                self.write_metadata_archive(config_files, key_files)
                self.write_feeds()
                self.write_family_trees()
                if o.populate_root:
                    self.populate_root(pkgs)
            log(o, "wrote %s (%s packages, layout %s)" % (self.out, len(pkgs) if pkgs else o.synthetic, o.layout))
        finally:
            if self.keyring:
                self.keyring.close()


# ---------------------------------------------------------------------------
# Synthetic distributions
# ---------------------------------------------------------------------------

SECTIONS = ("base", "libs", "net", "devel", "x11", "xfce", "python", "doc", "fonts", "db", "mail", "editors",
            "multimedia", "kernel", "system")
PRIORITIES = ("essential", "important", "required", "standard", "optional", "extra")
WORDS = ("network", "library", "desktop", "tool", "server", "client", "shell", "editor", "font", "audio",
         "video", "python", "compiler", "database", "mail", "terminal", "graphics", "security", "system",
         "archive")


class Synthetic:
    """Large reproducible databases (no package files) for the benchmarks."""

    def __init__(self, gen, db):
        self.gen = gen
        self.db = db
        self.rnd = random.Random(gen.options.seed)
        self.date = int(gen.dist["date"])

    def names(self, n):
        return ["synth-%s-%05d" % (WORDS[i % len(WORDS)], i) for i in range(n)]

    def fake_digests(self, text):
        h = hashlib.md5(text.encode()).hexdigest()
        return {"md5sum": h, "sha1sum": (h + h)[:40], "sha256sum": h * 2, "sha512sum": h * 4}

    def run(self, count, manifest_rows):
        db, rnd, dist = self.db, self.rnd, self.gen.dist
        kind, pkgtype = db.kind_column, db.pkgtype_column
        names = self.names(count)
        meta = []
        for i, name in enumerate(names):
            version = "%d.%d.%d" % (1 + i % 5, i % 50, i % 7)
            ptype = "build" if i % 50 == 49 else "binary"
            if ptype == "build":
                version += "-src"
            status = "installed" if i % 20 == 0 else ("updated" if i % 97 == 0 else "inactive")
            meta.append((name, version, SECTIONS[i % len(SECTIONS)], PRIORITIES[i % len(PRIORITIES)], ptype,
                         status))

        def packages():
            for i, (name, version, section, prio, ptype, status) in enumerate(meta):
                file_name = "%s_%s#1_%s.tkg" % (name, version, dist["arch"])
                d = self.fake_digests(file_name)
                yield {"identifier": name, "type": ptype, "title": "Synthetic %s %s" % (WORDS[i % len(WORDS)], i),
                       "version": version, "revision": "1", "section": section, "priority": prio,
                       "source": "%s-%s.tar.xz" % (name, version), "repository": dist["branch"],
                       "namespace": "corvelos", "filepath": "All/" + file_name, "algorithm": "sha256",
                       "signature": d["sha256sum"], "footprint": 10000 + i * 13, "size": 5000 + i * 7,
                       "status": status, "archive-source": "All/" + file_name, "archive-pkgsrc": "corvelos",
                       "archive-redirect": 0, "archive-update": 0, "archive-size": 4000 + i * 7,
                       "has-sharedlib": int(i % 3 == 0), "has-scripts": int(i % 4 == 0),
                       "source-archive": "", "build-nb": "1"}

        def dependencies():
            for i, (name, version, section, _, ptype, _) in enumerate(meta):
                idx = 0
                picks = sorted({rnd.randrange(i) for _ in range(min(i, 3))}) if i else []
                for j in picks:
                    idx += 1
                    yield {"identifier": name, "version": version, "section": section, pkgtype: ptype,
                           kind: "depends", "item:identifier": meta[j][0], "item:version": meta[j][1],
                           "item:op": ">=" if idx == 1 else "", "item:tracking": "", "item:idx": idx}
                if i % 20 == 7 and i > 1:
                    idx += 1
                    yield {"identifier": name, "version": version, "section": section, pkgtype: ptype,
                           kind: "conflicts", "item:identifier": meta[i - 1][0], "item:version": "9.0",
                           "item:op": "<", "item:tracking": "", "item:idx": idx}
                if i % 10 == 3:
                    idx += 1
                    yield {"identifier": name, "version": version, "section": section, pkgtype: ptype,
                           kind: "provides", "item:identifier": "virtual-%s" % WORDS[i % len(WORDS)],
                           "item:version": "", "item:op": "", "item:tracking": "", "item:idx": idx}

        def shlibs():
            for i, (name, version, section, _, ptype, _) in enumerate(meta):
                if i % 3 == 0:
                    yield {"identifier": name, "version": version, "section": section, pkgtype: ptype,
                           kind: "provides", "library": "lib%s.so.%d" % (name, 1 + i % 3)}
                if i >= 3:
                    j = (i // 3) * 3 - 3
                    yield {"identifier": name, "version": version, "section": section, pkgtype: ptype,
                           kind: "depends", "library": "lib%s.so.%d" % (meta[j][0], 1 + j % 3)}

        def alternatives():
            for i, (name, version, section, _, _, _) in enumerate(meta):
                if i % 50 == 5:
                    yield {"identifier": name, "version": version, "section": section,
                           "name": WORDS[i % len(WORDS)], "link": "/usr/bin/" + WORDS[i % len(WORDS)],
                           "path": "/usr/bin/" + name, "priority": i % 100}

        def hashes():
            for name, version, section, _, ptype, _ in meta:
                d = self.fake_digests(name + version)
                a = self.fake_digests(name + version + "archive")
                row = {"identifier": name, "version": version, "section": section, "type": ptype,
                       "archive": "archive.txz"}
                row.update(a)
                row.update({"archive-" + k: v for k, v in d.items()})
                yield row
                if ptype == "build":
                    s = self.fake_digests(name + "source")
                    row = {"identifier": name, "version": version, "section": section, "type": "source",
                           "archive": "%s-%s.tar.gz" % (name, version[:-4])}
                    row.update(s)
                    row.update({"archive-" + k: v for k, v in s.items()})
                    yield row

        key = self.gen.key_record()

        def private():
            for name, version, section, _, _, _ in meta:
                yield {"identifier": name, "version": version, "section": section,
                       "key-id": key.get("key-id", ""), "numeric-id": key.get("numeric-id", ""),
                       "fingerprint": key.get("fingerprint", ""), "signature": "",
                       "key-server": key.get("key-server", "")}

        def descriptions():
            for i, (name, version, section, _, _, _) in enumerate(meta):
                words = " ".join(WORDS[(i + k) % len(WORDS)] for k in range(3))
                text = "%s is a synthetic %s package for benchmarks. It provides %s." % (name, section, words)
                yield {"identifier": name, "version": version, "section": section, "locale": "en_US",
                       "encoding": ENCODING_IDENTITY, "tags": "%s %s" % (section, words), "text": text}
                de = "%s ist ein synthetisches Paket (%s)." % (name, words)
                encoded = i % 10 == 0
                yield {"identifier": name, "version": version, "section": section, "locale": "de_DE",
                       "encoding": ENCODING_ZLIB if encoded else ENCODING_IDENTITY, "tags": section,
                       "text": encode_text(de) if encoded else de}

        def activity():
            for i, (name, version, _, _, _, status) in enumerate(meta):
                if status in ("installed", "updated"):
                    yield {"identifier": name, "version": version, "revision": "1", "build-nb": "1",
                           "status": status,
                           "date": time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(self.date + i * 60)),
                           "rootdir": "/"}

        def manifests():
            if count == 0:
                return
            per, extra = divmod(manifest_rows, count)
            lib = LIB_DIR.get(dist["arch"], "lib64")
            for i, (name, version, section, _, _, _) in enumerate(meta):
                n = per + (1 if i < extra else 0)
                for k in range(n):
                    if k == 0:
                        path, doctype, mime, mode = "/usr/bin/" + name, "executable", "application/x-shellscript", 0o755
                    elif k == 1 and i % 3 == 0:
                        path, doctype, mime, mode = ("/usr/%s/lib%s.so.%d" % (lib, name, 1 + i % 3), "library",
                                                     "application/x-sharedlib", 0o755)
                    else:
                        path, doctype, mime, mode = ("/usr/share/%s/file-%06d.dat" % (name, k), "data",
                                                     "text/plain", 0o644)
                    row = {"identifier": name, "version": version, "section": section, "path": path,
                           "basename": path.rsplit("/", 1)[1], "doctype": doctype, "mimetype": mime,
                           "owner": "root", "group": "root", "size": 100 + (k * 37) % 9000,
                           "date": self.date, "posix": stat.S_IFREG | mode}
                    row.update(self.fake_digests(path))
                    yield row

        db.insert("packages", packages())
        db.insert("dependencies", dependencies())
        db.insert("shlibs", shlibs())
        db.insert("alternatives", alternatives())
        db.insert("hashes", hashes())
        db.insert("private", private())
        db.insert("descriptions", descriptions())
        db.insert("activity", activity())
        db.insert("manifests", manifests())


# ---------------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(description="Writes a sample Corvel::OS configuration folder and repository.")
    p.add_argument("--out", required=True, help="output folder: OUT/etc/tolvan/ and OUT/repo/")
    p.add_argument("--description", default=DEFAULT_DESCRIPTION, help="distribution description (JSON)")
    p.add_argument("--layout", choices=LAYOUTS, default="v2", help="database layout (default v2)")
    p.add_argument("--xz", action="store_true", help="also write every database as DB.xz")
    p.add_argument("--no-updates", action="store_true", help="omit updates.db")
    p.add_argument("--no-build-nb", action="store_true", help='omit the "build-nb" column of activity')
    p.add_argument("--arch", choices=sorted(SLACK_ARCH), help="installation architecture")
    p.add_argument("--version", help="release version (default from the description)")
    p.add_argument("--synthetic", type=int, metavar="N", help="make N synthetic packages instead")
    p.add_argument("--manifest-rows", type=int, default=0, metavar="M", help="manifest rows in synthetic mode")
    p.add_argument("--seed", type=int, default=1, help="random seed of the synthetic mode")
    p.add_argument("--gnupg-home", metavar="DIR", help="GnuPG home holding (or receiving) the repository keys")
    p.add_argument("--gen-key", action="store_true",
                   help="generate missing keys (into --gnupg-home, or a throwaway home)")
    p.add_argument("--import-keys", action="store_true",
                   help="import the keys into OUT/etc/tolvan/keyring/.gnupg and write the import markers")
    p.add_argument("--mirror-url", default="http://127.0.0.1:8080",
                   help="site of the generated mirror lines (serve OUT/repo there)")
    p.add_argument("--sources-url", default="", help="base URL of the build packages' source archives "
                                                     "(default file://OUT/repo/sources)")
    p.add_argument("--pgp-tool", default="/usr/bin/gpg", help='value of "security/pgp-tool"')
    p.add_argument("--populate-root", action="store_true",
                   help="extract the installed packages' files under OUT")
    p.add_argument("--quiet", action="store_true")
    options = p.parse_args(argv)
    if options.synthetic is not None and options.synthetic < 0:
        p.error("--synthetic needs a count of at least 0")
    if options.manifest_rows < 0:
        p.error("--manifest-rows needs a count of at least 0")
    if options.manifest_rows and not options.synthetic:
        p.error("--manifest-rows only applies with --synthetic")
    return options


def main(argv=None):
    options = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        Generator(options, load_description(options.description)).run()
    except GenError as e:
        print("gendistro: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
