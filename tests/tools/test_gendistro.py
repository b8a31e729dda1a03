"""Tests of the sample distribution generator (tools/gendistro/gendistro.py).

The generator runs as a command, as the benchmarks and end-to-end tests run
it, into temporary folders; a GnuPG key is generated for the run and thrown
away with the folder.
"""

import base64
import bz2
import gzip
import hashlib
import io
import json
import lzma
import os
import shutil
import sqlite3
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GENERATOR = os.path.join(ROOT, "tools", "gendistro", "gendistro.py")
SAMPLE = os.path.join(ROOT, "tools", "gendistro", "sample.json")

# The tables and columns the program names, by database file.
NAMED_COLUMNS = {
    "packages.db": {
        "packages": ["identifier", "type", "title", "version", "revision", "section", "priority", "source",
                     "repository", "namespace", "filepath", "algorithm", "signature", "footprint", "size",
                     "status", "archive-source", "archive-pkgsrc", "archive-redirect", "archive-update",
                     "archive-size", "has-sharedlib", "has-scripts", "source-archive", "build-nb"],
        "dependencies": ["identifier", "item:identifier", "item:version", "item:op", "item:idx",
                         "item:tracking"],
        "shlibs": ["identifier"],
        "alternatives": ["identifier"],
        "hashes": ["identifier", "version", "type", "archive", "md5sum", "sha1sum", "sha256sum", "sha512sum",
                   "archive-md5sum", "archive-sha1sum", "archive-sha256sum", "archive-sha512sum"],
        "private": ["identifier"],
    },
    "descriptions.db": {"descriptions": ["identifier", "version", "tags", "text", "locale", "encoding"]},
    "updates.db": {"activity": ["identifier", "version", "build-nb", "status", "date", "rootdir"]},
    "manifests.db": {"manifests": ["identifier", "version", "path", "basename", "doctype", "mimetype", "owner",
                                   "group", "size", "date", "posix", "md5sum", "sha1sum", "sha256sum",
                                   "sha512sum"]},
}
# Columns whose names depend on the layout: (v2 names, v1 names).
LAYOUT_COLUMNS = {
    "dependencies": (["deptype", "type"], ["type", "pkgtype"]),
    "shlibs": (["deptype"], ["type"]),
    "activity": (["revision"], []),
}
TKG_DOCUMENTS = ["meta.xml", "depends.xml", "private.xml", "settings.xml", "manifest.xml"]
CONFIG_FILES = ["os-release", "lsb-release", ".os-release", "settings.cfg", "sources.lst", "factory/MIRRORS.txt",
                "http-agents.lst", "factory/blacklist"]
LAYOUT_CHECK = ("SELECT tbl_name FROM sqlite_master WHERE type = 'table' AND name = 'dependencies' "
                "AND sql LIKE '%\"deptype\"%';")
REVISION_CHECK = ("SELECT tbl_name FROM sqlite_master WHERE type = 'table' AND name = 'activity' "
                  "AND sql LIKE '%\"revision\"%';")
BUILD_NB_CHECK = ("SELECT tbl_name FROM sqlite_master WHERE type = 'table' AND name = 'activity' "
                  "AND sql LIKE '%\"build-nb\"%';")


def generate(*args, check=True):
    result = subprocess.run([sys.executable, GENERATOR, "--quiet"] + list(args),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and result.returncode != 0:
        raise AssertionError("generator failed (%d): %s" % (result.returncode, result.stderr))
    return result


def digests(data):
    return {"md5sum": hashlib.md5(data).hexdigest(), "sha1sum": hashlib.sha1(data).hexdigest(),
            "sha256sum": hashlib.sha256(data).hexdigest(), "sha512sum": hashlib.sha512(data).hexdigest()}


def decompress(data, kind):
    if kind == "txz":
        return lzma.decompress(data)
    if kind == "tgz":
        return gzip.decompress(data)
    if kind == "tbz":
        return bz2.decompress(data)
    if kind == "lz4":
        return subprocess.run(["lz4", "-d", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
    raise AssertionError("unexpected archive kind " + kind)


def rows(db, sql, args=()):
    conn = sqlite3.connect(db)
    conn.row_factory = sqlite3.Row
    try:
        return [dict(r) for r in conn.execute(sql, args)]
    finally:
        conn.close()


def columns(db, table):
    conn = sqlite3.connect(db)
    try:
        return [r[1] for r in conn.execute('PRAGMA table_info("%s")' % table)]
    finally:
        conn.close()


class Distribution:
    """One generated tree and the paths inside it."""

    def __init__(self, out, arch="amd64", version="1.3"):
        self.out = out
        self.conf = os.path.join(out, "etc", "tolvan")
        self.repo = os.path.join(out, "repo")
        self.own = os.path.join(self.repo, "corvelos", "slackware")
        self.packages_dir = os.path.join(self.own, arch, version)
        source_release = ("slackware64-14.2" if arch == "amd64" else "slackware-14.2")
        self.foreign = os.path.join(self.repo, "slackware", source_release)
        self.feeds = os.path.join(self.own, "distfiles", "slackware")
        self.salix = os.path.join(self.repo, "salix", "x86_64" if arch == "amd64" else "i486", "14.2")
        self.slackbuilds = os.path.join(self.repo, "slackbuilds", "14.2")

    def db(self, name):
        return os.path.join(self.conf, name)

    def package_file(self, row):
        if row["filepath"].endswith(".tkg"):
            return os.path.join(self.packages_dir, row["filepath"])
        return os.path.join(self.foreign, row["filepath"])

    def packages(self):
        return rows(self.db("packages.db"), "SELECT * FROM packages ORDER BY identifier, version")

    def archive_of(self, row):
        """(kind, compressed bytes) of a package's file archive."""
        if row["archive-redirect"]:
            path = os.path.join(self.foreign, row["archive-source"])
            with open(path, "rb") as f:
                return "txz", f.read()
        path = self.package_file(row)
        if path.endswith(".tkg"):
            with zipfile.ZipFile(path) as zf:
                member = [n for n in zf.namelist() if n.startswith("archive.")][0]
                return member.split(".", 1)[1], zf.read(member)
        with open(path, "rb") as f:
            return path.rsplit(".", 1)[1], f.read()


class GeneratorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="gendistro-test-")
        cls.gnupg = os.path.join(cls.tmp, "gnupg")
        with open(SAMPLE, encoding="utf-8") as f:
            cls.sample = json.load(f)
        cls.v2 = Distribution(os.path.join(cls.tmp, "v2"))
        generate("--out", cls.v2.out, "--gnupg-home", cls.gnupg, "--gen-key", "--xz")
        cls.v1 = Distribution(os.path.join(cls.tmp, "v1"))
        generate("--out", cls.v1.out, "--layout", "v1", "--populate-root")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["gpgconf", "--homedir", cls.gnupg, "--kill", "gpg-agent"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def sample_package(self, name, version=None):
        for p in self.sample["packages"]:
            if p["name"] == name and (version is None or str(p["version"]) == version):
                return p
        self.fail("no package %s %s in the sample" % (name, version))

    # -- layout -------------------------------------------------------------
    def test_named_tables_and_columns_exist_in_both_layouts(self):
        for layout, dist in (("v2", self.v2), ("v1", self.v1)):
            for db, tables in NAMED_COLUMNS.items():
                for table, named in tables.items():
                    found = columns(dist.db(db), table)
                    extra = LAYOUT_COLUMNS.get(table, ([], []))[0 if layout == "v2" else 1]
                    for column in named + extra:
                        with self.subTest(layout=layout, table=table, column=column):
                            self.assertIn(column, found)

    def test_every_table_is_filled(self):
        for db, tables in NAMED_COLUMNS.items():
            for table in tables:
                with self.subTest(table=table):
                    count = rows(self.v2.db(db), 'SELECT count(*) AS n FROM "%s"' % table)[0]["n"]
                    self.assertGreater(count, 0)

    def test_layout_checks_tell_the_layouts_apart(self):
        cases = [
            (self.v2, "packages.db", LAYOUT_CHECK, 1),
            (self.v1, "packages.db", LAYOUT_CHECK, 0),
            (self.v2, "updates.db", REVISION_CHECK, 1),
            (self.v1, "updates.db", REVISION_CHECK, 0),
            (self.v2, "updates.db", BUILD_NB_CHECK, 1),
        ]
        for dist, db, sql, expected in cases:
            with self.subTest(db=dist.out, sql=sql):
                self.assertEqual(len(rows(dist.db(db), sql)), expected)

    def test_v1_layout_has_no_deptype_nor_revision(self):
        self.assertNotIn("deptype", columns(self.v1.db("packages.db"), "dependencies"))
        self.assertNotIn("deptype", columns(self.v1.db("packages.db"), "shlibs"))
        self.assertNotIn("revision", columns(self.v1.db("updates.db"), "activity"))
        kinds = {r["type"] for r in rows(self.v1.db("packages.db"), "SELECT type FROM dependencies")}
        self.assertEqual(kinds, {"depends", "precedes", "conflicts", "provides"})
        pkgtypes = {r["pkgtype"] for r in rows(self.v1.db("packages.db"), "SELECT pkgtype FROM dependencies")}
        self.assertIn("build", pkgtypes)

    def test_v1_activity_takes_the_revision_column(self):
        copy = os.path.join(self.tmp, "updates-v1.db")
        shutil.copy(self.v1.db("updates.db"), copy)
        conn = sqlite3.connect(copy)
        conn.execute("ALTER TABLE activity ADD COLUMN \"revision\" varchar(32) DEFAULT '1';")
        conn.commit()
        conn.close()
        self.assertEqual(len(rows(copy, REVISION_CHECK)), 1)
        self.assertEqual({r["revision"] for r in rows(copy, "SELECT revision FROM activity")}, {"1"})

    def test_statements_of_the_query_catalogue_run(self):
        # A few statements exactly as the program builds them, on the attached files.
        conn = sqlite3.connect(self.v2.db("packages.db"))
        for name in ("descriptions", "updates", "manifests"):
            conn.execute("ATTACH DATABASE ? AS %s" % name, (self.v2.db(name + ".db"),))
        statements = [
            "SELECT identifier,type,title,version,section,source,status,priority,repository,filepath,revision,"
            "\"archive-source\",\"archive-pkgsrc\",\"archive-redirect\",\"archive-update\",\"has-sharedlib\","
            "\"has-scripts\",\"source-archive\",\"build-nb\" FROM packages WHERE identifier = 'bash' ;",
            "SELECT \"item:identifier\",\"item:version\",\"item:op\" FROM dependencies WHERE identifier = "
            "'mariadb' AND deptype = 'conflicts' ORDER BY \"item:idx\" ASC;",
            "SELECT * FROM dependencies WHERE \"item:identifier\" = 'ssh-server'  AND deptype = 'provides';",
            "SELECT * FROM hashes WHERE identifier = 'hello' AND version = '2.12-src';",
            "SELECT version,revision,date,status,\"build-nb\" FROM updates.activity WHERE identifier = 'curl' "
            "AND (status = 'installed' OR status = 'updated') ORDER BY date DESC LIMIT 1;",
            "SELECT tags FROM descriptions.descriptions WHERE identifier = 'openssh'  AND section = 'net';",
            "SELECT path FROM manifests.manifests WHERE identifier = 'glibc'  AND doctype = 'library';",
            "SELECT identifier,path,md5sum,sha1sum,sha256sum,sha512sum FROM manifests.manifests WHERE "
            "basename LIKE '%lib%.so%' ;",
            "SELECT * FROM alternatives WHERE identifier = 'vim'  AND version = '8.2.0';",
            "SELECT * FROM private WHERE identifier = 'bash'  AND section = 'base';",
            "SELECT * FROM shlibs WHERE identifier = 'bash'  ORDER BY deptype;",
        ]
        try:
            for sql in statements:
                with self.subTest(sql=sql):
                    self.assertTrue(conn.execute(sql).fetchall())
            last = conn.execute(statements[4]).fetchone()
            self.assertEqual(last[:4], ("7.68.0", "1", "2020-01-20 12:00:00", "updated"))
        finally:
            conn.close()

    # -- configuration folder -------------------------------------------------
    def test_configuration_files(self):
        conf = self.v2.conf
        for name in CONFIG_FILES:
            with self.subTest(name=name):
                self.assertTrue(os.path.isfile(os.path.join(conf, name)))
        with open(os.path.join(conf, "os-release"), "rb") as a, open(os.path.join(conf, ".os-release"), "rb") as b:
            release = a.read()
            self.assertEqual(release, b.read())
        keys = dict(line.split("=", 1) for line in release.decode().splitlines())
        for key, value in (("NAME", "Corvel::OS"), ("VERSION", "1.3"), ("SOURCE_DISTRO", "slackware"),
                           ("SOURCE_RELEASE", "slackware64-14.2"), ("ARCHITECTURE", "amd64"),
                           ("CHECKSUM", "sha256"), ("SOURCE_REPOSITORY", "stable")):
            self.assertEqual(keys[key], value)
        with open(os.path.join(conf, "lsb-release")) as f:
            self.assertIn('DISTRIB_RELEASE="1.3"\n', f.read())
        with open(os.path.join(conf, "factory", "blacklist")) as f:
            self.assertIn("pulseaudio\n", f.read())
        with open(os.path.join(conf, "sources.lst")) as f:
            lines = [line.split() for line in f if line.startswith("http")]
        self.assertEqual([(l[1], l[3], l[4], l[5]) for l in lines],
                         [("/corvelos/slackware", "stable", "amd64", "corvelos"),
                          ("/slackware", "stable", "amd64", "slackware"),
                          ("/salix", "stable", "amd64", "salix"),
                          ("/slackbuilds", "stable", "amd64", "slackbuilds")])
        with open(os.path.join(self.v2.own, "distfiles", "os-release"), "rb") as f:
            self.assertEqual(f.read(), release)

    def test_settings_sections_and_keys(self):
        with open(os.path.join(self.v2.conf, "settings.cfg")) as f:
            lines = [line.strip() for line in f]
        expected_in_order = ["[settings]", "sources = /etc/tolvan/sources.lst", "[Scripts]", "[types]",
                             "doinst.sh = post-install", "[/types]", "[/Scripts]", "[security]",
                             "pgp-tool = /usr/bin/gpg", "[/security]", "[/settings]"]
        positions = [lines.index(line) for line in expected_in_order]
        self.assertEqual(positions, sorted(positions))

    def test_repository_public_keys(self):
        for name in ("corvelos", "salix", "slackware", "slackbuilds", "dev-slack64"):
            path = os.path.join(self.v2.conf, name + ".asc")
            with self.subTest(key=name):
                with open(path) as f:
                    self.assertIn("BEGIN PGP PUBLIC KEY BLOCK", f.read())
        self.assertFalse(os.path.exists(os.path.join(self.v2.conf, "slacky.asc")))
        self.assertFalse(any(n.endswith(".asc") for n in os.listdir(self.v1.conf)))
        with open(os.path.join(self.v2.packages_dir, "GPG_KEY"), "rb") as f:
            self.assertGreaterEqual(len(f.read()), 1000)

    def test_no_key_is_kept_in_the_source_tree(self):
        marker = ("-----BEGIN " + "PGP").encode()
        for folder in (os.path.dirname(GENERATOR), os.path.dirname(__file__)):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        found = marker in f.read()
                    self.assertFalse(found, path)

    def test_signatures_verify_with_the_exported_keys(self):
        home = os.path.join(self.tmp, "verify")
        os.makedirs(home, mode=0o700)
        try:
            for name in ("corvelos", "slackware", "salix", "slackbuilds"):
                subprocess.run(["gpg", "--batch", "-q", "--homedir", home, "--import",
                                os.path.join(self.v2.conf, name + ".asc")], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            signed = [self.v2.package_file(r) for r in self.v2.packages()]
            signed += [os.path.join(self.v2.own, "distfiles", "slackware", "amd64", "1.3", "CHECKSUMS.sha256"),
                       os.path.join(self.v2.foreign, "CHECKSUMS.md5"),
                       os.path.join(self.v2.packages_dir, "metadata.tgz")]
            signed += [os.path.join(self.v2.feeds, path) for path in self.feed_paths()]
            signed += [os.path.join(self.v2.salix, "CHECKSUMS.md5.gz"), os.path.join(self.v2.salix, "xap",
                                                                                   "gslapt-0.5.4-x86_64-1gv.txz"),
                       os.path.join(self.v2.slackbuilds, "CHECKSUMS.md5"),
                       os.path.join(self.v2.slackbuilds, "misc", "hello.txz")]
            for path in signed:
                with self.subTest(path=os.path.basename(path)):
                    result = subprocess.run(["gpg", "--batch", "--homedir", home, "--verify", path + ".asc", path],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    self.assertEqual(result.returncode, 0)
            self.check_private_signatures(home)
            with open(signed[0], "rb") as f:
                tampered = f.read() + b"x"
            bad = os.path.join(self.tmp, "tampered")
            with open(bad, "wb") as f:
                f.write(tampered)
            result = subprocess.run(["gpg", "--batch", "--homedir", home, "--verify", signed[0] + ".asc", bad],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertNotEqual(result.returncode, 0)
        finally:
            subprocess.run(["gpgconf", "--homedir", home, "--kill", "gpg-agent"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def check_private_signatures(self, home):
        """private.xml and the private rows name the release key and sign the archive member."""
        ns = "{http://www.corvelos.org/ns/meta}"
        private = {(r["identifier"], r["version"]): r for r in rows(self.v2.db("packages.db"),
                                                                     "SELECT * FROM private")}
        own = [r for r in self.v2.packages() if r["filepath"].endswith(".tkg")]
        self.assertEqual(set(private), {(r["identifier"], r["version"]) for r in own})
        for row in own:
            with self.subTest(private=row["filepath"]):
                p = private[(row["identifier"], row["version"])]
                self.assertEqual(len(p["fingerprint"]), 40)
                self.assertTrue(p["fingerprint"].endswith(p["key-id"]))
                self.assertEqual(int(p["key-id"][-8:], 16), int(p["numeric-id"]))
                with zipfile.ZipFile(self.v2.package_file(row)) as zf:
                    doc = ET.fromstring(zf.read("private.xml"))
                self.assertEqual(doc.find(ns + "identifier").text, p["key-id"])
                self.assertEqual(doc.find(ns + "signature").text or "", p["signature"])
                if row["archive-redirect"]:
                    self.assertEqual(p["signature"], "")
                    continue
                kind, archive = self.v2.archive_of(row)
                sig = os.path.join(self.tmp, "member.sig")
                member = os.path.join(self.tmp, "member")
                with open(sig, "wb") as f:
                    f.write(base64.b64decode(p["signature"], validate=True))
                with open(member, "wb") as f:
                    f.write(archive)
                result = subprocess.run(["gpg", "--batch", "--homedir", home, "--verify", sig, member],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 0)

    # -- package files and digests -----------------------------------------
    def test_package_rows_carry_the_digests_of_the_written_files(self):
        hashes = {}
        for h in rows(self.v2.db("packages.db"), "SELECT * FROM hashes WHERE type != 'source'"):
            hashes[(h["identifier"], h["version"])] = h
        for row in self.v2.packages():
            with self.subTest(package=row["identifier"], version=row["version"]):
                with open(self.v2.package_file(row), "rb") as f:
                    data = f.read()
                file_sums = digests(data)
                self.assertEqual(row["algorithm"], "sha256")
                self.assertEqual(row["signature"], file_sums["sha256sum"])
                self.assertEqual(row["size"], len(data))
                kind, archive = self.v2.archive_of(row)
                archive_sums = digests(archive)
                self.assertEqual(row["archive-size"], len(archive))
                h = hashes[(row["identifier"], row["version"])]
                for name in ("md5sum", "sha1sum", "sha256sum", "sha512sum"):
                    self.assertEqual(h[name], archive_sums[name])
                    self.assertEqual(h["archive-" + name], file_sums[name])
                self.assertEqual(h["type"], row["type"])

    def test_source_archives_of_build_packages(self):
        sources = rows(self.v2.db("packages.db"), "SELECT * FROM hashes WHERE type = 'source'")
        self.assertEqual([(s["identifier"], s["version"], s["archive"]) for s in sources],
                         [("hello", "2.12-src", "hello-2.12.tar.gz")])
        package = rows(self.v2.db("packages.db"), "SELECT * FROM packages WHERE type = 'build'")[0]
        url = package["source-archive"]
        self.assertTrue(url.startswith("file://") and url.endswith("/hello-2.12.tar.gz"))
        with open(url[len("file://"):], "rb") as f:
            self.assertEqual(hashlib.md5(f.read()).hexdigest(), sources[0]["md5sum"])
        self.assertEqual(package["archive-source"], "SlackBuilds/hello.txz")

    def test_checksum_lists_match_the_files(self):
        lists = [(os.path.join(self.v2.own, "distfiles", "slackware", "amd64", "1.3", "CHECKSUMS.sha256"),
                  self.v2.packages_dir, hashlib.sha256),
                 (os.path.join(self.v2.foreign, "CHECKSUMS.md5"), self.v2.foreign, hashlib.md5)]
        for listing, base, algo in lists:
            with open(listing) as f:
                entries = [line.split() for line in f if line.strip()]
            self.assertTrue(entries)
            for digest, path in entries:
                with self.subTest(path=path):
                    self.assertTrue(path.startswith("./"))
                    with open(os.path.join(base, path[2:]), "rb") as g:
                        self.assertEqual(algo(g.read()).hexdigest(), digest)

    def test_tkg_files_are_zips_with_the_package_documents(self):
        deps = rows(self.v2.db("packages.db"), "SELECT * FROM dependencies WHERE deptype != 'provides' "
                                               "ORDER BY identifier, version, \"item:idx\"")
        ns_meta = "{http://www.corvelos.org/ns/meta}"
        for row in self.v2.packages():
            if not row["filepath"].endswith(".tkg"):
                continue
            with self.subTest(package=row["filepath"]):
                spec = self.sample_package(row["identifier"], row["version"])
                with zipfile.ZipFile(self.v2.package_file(row)) as zf:
                    self.assertIsNone(zf.testzip())
                    names = zf.namelist()
                    for doc in TKG_DOCUMENTS:
                        self.assertIn(doc, names)
                    archives = [n for n in names if n.startswith("archive.")]
                    self.assertEqual(len(archives), 0 if row["archive-redirect"] else 1)
                    if archives:
                        self.assertIn(archives[0], ["archive.txz", "archive.tgz", "archive.tbz", "archive.lz4"])
                    self.assertEqual("install/doinst.sh" in names, bool(spec.get("doinst")))
                    self.assertEqual(row["has-scripts"], int(bool(spec.get("doinst") or spec.get("scripts"))))
                    parsed = {n: ET.fromstring(zf.read(n)) for n in names if n.endswith(".xml")}
                    raw_depends = zf.read("depends.xml").decode()
                    raw_meta = zf.read("meta.xml").decode()
                meta = parsed["meta.xml"]
                self.assertEqual(meta.find(ns_meta + "identifier").text, row["identifier"])
                self.assertEqual(meta.find(ns_meta + "version").text, row["version"])
                self.assertIn("<meta:description><![CDATA[", raw_meta)
                items = [(i.get("identifier"), i.get("op"), i.get("version"), i.get("type"))
                         for i in parsed["depends.xml"]]
                expected = [(d["item:identifier"], d["item:op"], d["item:version"], d["deptype"]) for d in deps
                            if d["identifier"] == row["identifier"] and d["version"] == row["version"]]
                self.assertEqual(items, expected)
                self.assertNotIn('op=">', raw_depends)
                self.assertNotIn('op="<', raw_depends)
                if any(op.startswith(">") for _, op, _, _ in items):
                    self.assertIn('op="&gt;', raw_depends)

    def test_settings_document_declares_the_scripts(self):
        row = rows(self.v2.db("packages.db"), "SELECT * FROM packages WHERE identifier = 'openssh'")[0]
        with zipfile.ZipFile(self.v2.package_file(row)) as zf:
            root = ET.fromstring(zf.read("settings.xml"))
        ns = "{http://www.corvelos.org/ns/settings}"
        kinds = [(e.tag.replace(ns, ""), e.get(ns + "type"), e.get(ns + "mimetype")) for e in root]
        self.assertEqual(kinds, [("script", "post-install", "application/x-sh"),
                                 ("item", "pre-removal", "application/x-sh-cmd")])
        self.assertIn("chmod 0600", root[0].text)
        self.assertEqual(root[1].get(ns + "url"), "/etc/rc.d/rc.sshd stop")

    def test_manifests_cover_every_file_of_each_archive(self):
        for row in self.v2.packages():
            with self.subTest(package=row["identifier"], version=row["version"]):
                kind, data = self.v2.archive_of(row)
                prefix = "/var/lib/slackbuilds/" if row["type"] == "build" else "/"
                members = {}
                with tarfile.open(fileobj=io.BytesIO(decompress(data, kind))) as tar:
                    for m in tar.getmembers():
                        if m.isdir() or m.name.startswith("install/"):
                            continue
                        content = tar.extractfile(m).read() if m.isfile() else None
                        members[prefix + m.name] = (m, content)
                manifest = rows(self.v2.db("manifests.db"),
                                "SELECT * FROM manifests WHERE identifier = ? AND version = ?",
                                (row["identifier"], row["version"]))
                self.assertEqual({r["path"] for r in manifest}, set(members))
                self.assertEqual(row["footprint"], sum(r["size"] for r in manifest if r["md5sum"]))
                for r in manifest:
                    m, content = members[r["path"]]
                    self.assertEqual(r["basename"], os.path.basename(r["path"]))
                    self.assertEqual(r["section"], row["section"])
                    self.assertEqual(r["date"], m.mtime)
                    if m.issym():
                        self.assertEqual(r["posix"], stat.S_IFLNK | 0o777)
                        self.assertEqual(r["mimetype"], "system/link")
                        self.assertEqual(r["md5sum"], "")
                    else:
                        self.assertEqual(r["posix"], stat.S_IFREG | m.mode)
                        self.assertEqual(r["size"], len(content))
                        self.assertEqual({k: r[k] for k in ("md5sum", "sha1sum", "sha256sum", "sha512sum")},
                                         digests(content))
                self.assertEqual(row["has-sharedlib"], int(any(r["doctype"] == "library" for r in manifest)))

    def test_manifest_document_matches_the_manifest_rows(self):
        ns = "{http://www.corvelos.org/ns/manifest}"
        for row in self.v2.packages():
            if not row["filepath"].endswith(".tkg"):
                continue
            with self.subTest(package=row["filepath"]):
                with zipfile.ZipFile(self.v2.package_file(row)) as zf:
                    entries = ET.fromstring(zf.read("manifest.xml"))
                listed = {e.get(ns + "url"): e for e in entries if e.get(ns + "url") not in TKG_DOCUMENTS}
                manifest = rows(self.v2.db("manifests.db"),
                                "SELECT * FROM manifests WHERE identifier = ? AND version = ?",
                                (row["identifier"], row["version"]))
                self.assertEqual(set(listed), {r["path"].lstrip("/") for r in manifest})
                for r in manifest:
                    e = listed[r["path"].lstrip("/")]
                    self.assertEqual(int(e.get(ns + "posix")), r["posix"])
                    self.assertEqual(int(e.get(ns + "size")), r["size"])
                    self.assertEqual(e.get(ns + "doctype"), r["doctype"])

    def test_slackware_packages_carry_their_install_folder(self):
        row = rows(self.v2.db("packages.db"), "SELECT * FROM packages WHERE identifier = 'xz'")[0]
        self.assertEqual(row["filepath"], "slackware64/a/xz-5.2.4-x86_64-1.txz")
        with tarfile.open(self.v2.package_file(row)) as tar:
            names = tar.getnames()
        self.assertIn("install/slack-desc", names)
        self.assertIn("install/doinst.sh", names)
        patch = rows(self.v2.db("packages.db"), "SELECT * FROM packages WHERE \"archive-update\" = 1")
        self.assertEqual([(p["identifier"], p["filepath"]) for p in patch],
                         [("less", "patches/packages/less-551-x86_64-1.txz")])

    # -- descriptions ---------------------------------------------------------
    def test_encoded_description_decodes_to_the_declared_text(self):
        declared = [(p["name"], d["locale"], d["text"]) for p in self.sample["packages"]
                    for d in p.get("descriptions", []) if d.get("encoded")]
        self.assertEqual(len(declared), 1)
        encoded = rows(self.v2.db("descriptions.db"),
                       "SELECT * FROM descriptions WHERE encoding != 'identity'")
        self.assertEqual([(r["identifier"], r["locale"]) for r in encoded], [declared[0][:2]])
        text = zlib.decompress(base64.b64decode(encoded[0]["text"], validate=True)).decode("utf-8")
        self.assertEqual(text, declared[0][2])

    def test_descriptions_in_two_locales_with_tags(self):
        found = rows(self.v2.db("descriptions.db"), "SELECT identifier, locale, tags FROM descriptions")
        self.assertEqual({r["locale"] for r in found}, {"en_US", "de_DE"})
        self.assertTrue(all(r["tags"] for r in found))
        ssh = [r["tags"] for r in found if r["identifier"] == "openssh" and r["locale"] == "en_US"]
        self.assertEqual(ssh, ["net ssh"])

    # -- the distribution -------------------------------------------------------
    def test_dependency_graph_holds_the_declared_chain_diamond_and_cycle(self):
        edges = {(r["identifier"], r["item:identifier"]) for r in rows(
            self.v2.db("packages.db"),
            "SELECT identifier, \"item:identifier\" FROM dependencies WHERE deptype IN ('depends', 'precedes')")}
        graph = self.sample["graph"]
        chain = graph["chain"]
        self.assertGreaterEqual(len(chain), 4)
        for a, b in zip(chain, chain[1:]):
            self.assertIn((a, b), edges)
        d = graph["diamond"]
        for a, b in ((d["top"], d["left"]), (d["top"], d["right"]), (d["left"], d["bottom"]),
                     (d["right"], d["bottom"])):
            self.assertIn((a, b), edges)
        self.assertNotIn((d["left"], d["right"]), edges)
        cycle = graph["cycle"]
        for a, b in zip(cycle, cycle[1:] + cycle[:1]):
            self.assertIn((a, b), edges)
        known = {r["identifier"] for r in self.v2.packages()}
        for a, b in edges:
            with self.subTest(edge=(a, b)):
                self.assertIn(b, known)

    def test_distribution_has_the_variety_the_tests_need(self):
        packages = self.v2.packages()
        self.assertGreaterEqual(len(packages), 40)
        self.assertTrue({"essential", "important", "required", "standard", "optional", "extra"}
                        <= {p["priority"] for p in packages})
        self.assertGreaterEqual(len({p["section"] for p in packages}), 8)
        self.assertTrue({"installed", "updated", "removed", "purged", "inactive"} <= {p["status"] for p in packages})
        self.assertEqual([p["version"] for p in packages if p["identifier"] == "openssl"], ["1.1.1d", "1.1.1g"])
        self.assertEqual({p["type"] for p in packages}, {"binary", "build", "meta"})
        redirect = [p for p in packages if p["archive-redirect"]]
        self.assertEqual([(p["identifier"], p["archive-pkgsrc"]) for p in redirect], [("git", "slackware")])
        db = self.v2.db("packages.db")
        conflicts = rows(db, "SELECT * FROM dependencies WHERE deptype = 'conflicts'")
        self.assertTrue(any(c["item:op"] and c["item:tracking"] for c in conflicts))
        self.assertTrue(any(not c["item:op"] for c in conflicts))
        self.assertEqual({c["item:op"] for c in conflicts if c["item:op"]}, {"<", "<=", ">="})
        providers = {r["identifier"] for r in rows(db, "SELECT * FROM dependencies WHERE \"item:identifier\" = "
                                                       "'ssh-server' AND deptype = 'provides'")}
        self.assertEqual(providers, {"openssh", "dropbear"})
        libs = {(r["identifier"], r["deptype"], r["library"]) for r in rows(db, "SELECT * FROM shlibs")}
        self.assertIn(("readline", "provides", "libreadline.so.8"), libs)
        self.assertIn(("bash", "depends", "libreadline.so.8"), libs)
        editors = rows(db, "SELECT identifier, priority FROM alternatives WHERE name = 'editor' ORDER BY identifier")
        self.assertEqual([(r["identifier"], r["priority"]) for r in editors], [("nano", 40), ("vim", 60)])

    def test_activity_journal_matches_the_statuses(self):
        journal = rows(self.v2.db("updates.db"), "SELECT * FROM activity")
        statuses = {p["identifier"]: p["status"] for p in self.v2.packages() if p["status"] != "inactive"}
        last = {}
        for r in sorted(journal, key=lambda r: r["date"]):
            last[r["identifier"]] = r["status"]
            self.assertEqual(r["rootdir"], "/")
        self.assertEqual(last, statuses)

    # -- feeds and the other families' trees ----------------------------------
    def feed_paths(self):
        year = str(time.gmtime().tm_year)
        return ["news-2019.xml", "news-2018.xml", "news-%s.xml" % year, "advisory-2019.xml",
                "advisory-%s.xml" % year, "upgrades.xml", "amd64/apps.xml", "amd64/1.3/updates.xml"]

    def feed_items(self, path):
        """(channel title, [item element -> text]) of a generated feed, as a strict XML parser reads it."""
        root = ET.parse(os.path.join(self.v2.feeds, path)).getroot()
        channel = root.find("channel")
        return channel.find("title").text, [{child.tag: child.text for child in item}
                                            for item in channel.findall("item")]

    def test_feeds_lie_where_the_queries_fetch_them(self):
        """BASE is the "distfiles" setting + "/distfiles/" + the source distribution."""
        with open(os.path.join(self.v2.conf, "settings.cfg")) as f:
            distfiles = [line.split("=", 1)[1].strip() for line in f if line.startswith("distfiles")][0]
        self.assertEqual(distfiles, "http://127.0.0.1:8080/corvelos/slackware")
        self.assertEqual(os.path.join(self.v2.repo, "corvelos", "slackware", "distfiles", "slackware"),
                         self.v2.feeds)
        for path in self.feed_paths():
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(os.path.join(self.v2.feeds, path)))
                self.assertTrue(os.path.isfile(os.path.join(self.v2.feeds, path + ".asc")))
        # Without keys the feeds are written unsigned.
        self.assertTrue(os.path.isfile(os.path.join(self.v1.feeds, "news-2019.xml")))
        self.assertFalse(os.path.exists(os.path.join(self.v1.feeds, "news-2019.xml.asc")))

    def test_feed_items_carry_the_declared_values(self):
        feeds = self.sample["feeds"]
        title, items = self.feed_items("news-2019.xml")
        self.assertEqual(title, "Corvel::OS news")
        self.assertEqual([i["identifier"] for i in items], [i["identifier"] for i in feeds["news"]["2019"]])
        for got, declared in zip(items, feeds["news"]["2019"]):
            with self.subTest(item=declared["identifier"]):
                self.assertEqual(got["title"], declared["title"])
                self.assertEqual(got["created"], declared["created"])
                self.assertEqual(got.get("content-body"), declared.get("body"))
                self.assertEqual(got.get("description"), declared.get("description"))
        _, filler = self.feed_items("news-2018.xml")
        self.assertEqual(len(filler), feeds["news"]["2018"])
        self.assertEqual(filler[0]["identifier"], "N-2018-01")
        self.assertEqual(len({i["identifier"] for i in filler}), len(filler))
        _, updates = self.feed_items("amd64/1.3/updates.xml")
        self.assertEqual([(i["identifier"], i["created"]) for i in updates],
                         [(i["identifier"], i["created"]) for i in feeds["updates"]])
        _, current = self.feed_items("news-%d.xml" % time.gmtime().tm_year)
        self.assertEqual([i["identifier"] for i in current], [i["identifier"] for i in feeds["news"]["current"]])

    def test_markup_in_bodies_is_kept_in_cdata(self):
        with open(os.path.join(self.v2.feeds, "news-2019.xml")) as f:
            text = f.read()
        self.assertIn("<content-body><![CDATA[<b>Corvel::OS 1.3</b> is out.", text)

    def test_advisories_link_their_pages(self):
        _, items = self.feed_items("advisory-2019.xml")
        declared = {i["identifier"]: i for i in self.sample["feeds"]["advisory"]["2019"]}
        prefix = "http://127.0.0.1:8080/"
        for item in items:
            with self.subTest(item=item["identifier"]):
                self.assertEqual(item["advisory"], declared[item["identifier"]]["advisory"])
                if "page" not in declared[item["identifier"]]:
                    self.assertNotIn("content-location", item)
                    self.assertTrue(item["description"])
                    continue
                self.assertNotIn("content-body", item)
                link = item["content-location"]
                self.assertTrue(link.startswith(prefix), link)
                self.assertIn("&", link.split("?", 1)[1])
                path = os.path.join(self.v2.repo, link[len(prefix):].split("?", 1)[0])
                with open(path) as f:
                    page = f.read()
                self.assertTrue(page.startswith("<!DOCTYPE html>"))
                self.assertIn(declared[item["identifier"]]["page"], page)
        with open(os.path.join(self.v2.feeds, "advisory-2019.xml")) as f:
            self.assertIn("?lang=en&amp;src=feed</content-location>", f.read())

    def test_family_trees_follow_the_metadata_urls(self):
        """salix: SITE/salix/x86_64/14.2, slackbuilds: SITE/slackbuilds/14.2; lists list every file."""
        for base, listing in ((self.v2.salix, "CHECKSUMS.md5.gz"), (self.v2.slackbuilds, "CHECKSUMS.md5")):
            with self.subTest(tree=base):
                with open(os.path.join(base, listing), "rb") as f:
                    data = f.read()
                text = (gzip.decompress(data) if listing.endswith(".gz") else data).decode()
                entries = [line.split() for line in text.splitlines() if line.strip()]
                files = sorted("./" + os.path.relpath(os.path.join(folder, name), base)
                               for folder, _, names in os.walk(base) for name in names
                               if not name.startswith("CHECKSUMS"))
                self.assertEqual(sorted(path for _, path in entries), files)
                self.assertTrue(any(path.endswith(".txz") for _, path in entries))
                for digest, path in entries:
                    with open(os.path.join(base, path[2:]), "rb") as g:
                        self.assertEqual(hashlib.md5(g.read()).hexdigest(), digest)
        self.assertFalse(os.path.exists(os.path.join(self.v2.salix, "CHECKSUMS.md5")))
        with tarfile.open(os.path.join(self.v2.slackbuilds, "misc", "hello.txz")) as tar:
            self.assertIn("hello/hello.SlackBuild", tar.getnames())
        with tarfile.open(os.path.join(self.v2.salix, "xap", "gslapt-0.5.4-x86_64-1gv.txz")) as tar:
            self.assertIn("install/slack-desc", tar.getnames())

    # -- options ------------------------------------------------------------
    def test_xz_copies_unpack_to_the_databases(self):
        for name in ("packages.db", "descriptions.db", "updates.db", "manifests.db"):
            with self.subTest(db=name):
                with open(self.v2.db(name), "rb") as plain, lzma.open(self.v2.db(name) + ".xz") as packed:
                    self.assertEqual(plain.read(), packed.read())
        self.assertFalse(os.path.exists(self.v1.db("packages.db.xz")))

    def test_no_updates_and_no_build_number(self):
        out = os.path.join(self.tmp, "no-updates")
        generate("--out", out, "--no-updates")
        self.assertFalse(os.path.exists(os.path.join(out, "etc", "tolvan", "updates.db")))
        self.assertTrue(os.path.exists(os.path.join(out, "etc", "tolvan", "packages.db")))
        out = os.path.join(self.tmp, "no-build-nb")
        generate("--out", out, "--layout", "v1", "--no-build-nb")
        db = os.path.join(out, "etc", "tolvan", "updates.db")
        self.assertEqual(rows(db, BUILD_NB_CHECK), [])
        self.assertNotIn("build-nb", columns(db, "activity"))

    def test_arch_and_version_options(self):
        out = os.path.join(self.tmp, "i486")
        generate("--out", out, "--arch", "i486", "--version", "1.2", "--gnupg-home", self.gnupg, "--gen-key")
        dist = Distribution(out, "i486", "1.2")
        with open(os.path.join(dist.conf, "os-release")) as f:
            release = f.read()
        self.assertIn("VERSION=1.2\n", release)
        self.assertIn("ARCHITECTURE=i486\n", release)
        self.assertIn("SOURCE_RELEASE=slackware-14.2\n", release)
        for name in ("slacky", "dev-slack32"):
            self.assertTrue(os.path.isfile(os.path.join(dist.conf, name + ".asc")), name)
        self.assertFalse(os.path.exists(os.path.join(dist.conf, "dev-slack64.asc")))
        packages = dist.packages()
        self.assertTrue(all(p["filepath"].endswith("_i486.tkg") or "-i486-" in p["filepath"] for p in packages))
        for p in packages:
            self.assertTrue(os.path.isfile(dist.package_file(p)), p["filepath"])
        libs = rows(dist.db("manifests.db"), "SELECT path FROM manifests WHERE identifier = 'glibc'")
        self.assertIn("/lib/libc.so.6", {r["path"] for r in libs})
        self.assertTrue(os.path.isfile(os.path.join(dist.salix, "CHECKSUMS.md5.gz")))
        self.assertEqual(dist.salix, os.path.join(out, "repo", "salix", "i486", "14.2"))
        self.assertTrue(os.path.isfile(os.path.join(dist.slackbuilds, "misc", "hello.txz")))
        self.assertTrue(os.path.isfile(os.path.join(dist.feeds, "i486", "1.2", "updates.xml")))
        self.assertTrue(os.path.isfile(os.path.join(dist.feeds, "i486", "apps.xml")))

    def test_populate_root_extracts_installed_packages_only(self):
        self.assertTrue(os.path.isfile(os.path.join(self.v1.out, "bin", "bash")))
        self.assertTrue(os.path.islink(os.path.join(self.v1.out, "lib64", "libc.so.6")))
        self.assertFalse(os.path.exists(os.path.join(self.v1.out, "usr", "bin", "wget")))
        self.assertFalse(os.path.exists(os.path.join(self.v2.out, "bin")))

    def test_synthetic_mode_makes_the_requested_counts(self):
        out = os.path.join(self.tmp, "synthetic")
        generate("--out", out, "--synthetic", "1200", "--manifest-rows", "25001")
        dist = Distribution(out)
        count = lambda db, table: rows(dist.db(db), 'SELECT count(*) AS n FROM "%s"' % table)[0]["n"]
        self.assertEqual(count("packages.db", "packages"), 1200)
        self.assertEqual(count("packages.db", "private"), 1200)
        self.assertEqual(count("manifests.db", "manifests"), 25001)
        self.assertEqual(count("descriptions.db", "descriptions"), 2400)
        self.assertGreater(count("packages.db", "dependencies"), 1200)
        self.assertGreater(count("updates.db", "activity"), 0)
        distinct = rows(dist.db("manifests.db"), "SELECT count(DISTINCT identifier) AS n FROM manifests")[0]["n"]
        self.assertEqual(distinct, 1200)
        encoded = rows(dist.db("descriptions.db"), "SELECT text FROM descriptions WHERE encoding != 'identity'")
        self.assertTrue(encoded)
        zlib.decompress(base64.b64decode(encoded[0]["text"], validate=True))
        names = {r["identifier"] for r in rows(dist.db("packages.db"), "SELECT identifier FROM packages")}
        targets = {r["item:identifier"] for r in rows(
            dist.db("packages.db"), "SELECT \"item:identifier\" FROM dependencies WHERE deptype = 'depends'")}
        self.assertTrue(targets <= names)

    def test_faulty_descriptions_are_refused(self):
        base = {"distribution": {"version": "1.3"},
                "packages": [{"name": "a", "version": "1", "depends": ["b"]}, {"name": "b", "version": "1"}]}
        cases = [
            ("cycle not in the packages", {"graph": {"cycle": ["a", "b"]}}, "declared cycle"),
            ("bad item", {"packages": [{"name": "a", "version": "1", "depends": ["b >="]}]}, "bad dependency item"),
            ("duplicate", {"packages": [{"name": "a", "version": "1"}, {"name": "a", "version": "1"}]},
             "described twice"),
            ("unknown archive", {"packages": [{"name": "a", "version": "1", "archive": "zst"}]}, "archive kind"),
            ("feed year", {"feeds": {"news": {"last": 3}}}, "is not a number"),
            ("feed item without a title", {"feeds": {"apps": [{"identifier": "x"}]}}, "needs an identifier"),
            ("advisory page without a name", {"feeds": {"advisory": {"2019": [
                {"identifier": "x", "title": "t", "page": "<p>p</p>"}]}}}, "no advisory name"),
        ]
        for title, change, message in cases:
            with self.subTest(case=title):
                description = dict(base, **change)
                path = os.path.join(self.tmp, "bad.json")
                with open(path, "w") as f:
                    json.dump(description, f)
                result = generate("--out", os.path.join(self.tmp, "bad"), "--description", path, check=False)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
