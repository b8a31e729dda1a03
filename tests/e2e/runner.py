#!/usr/bin/env python3
"""End-to-end scenarios for the tolvan binary.

Each scenario is a fixture (files laid over the system), a command line, and
what must come out: standard output and error lines, the exit status, and the
files left behind. The binary runs as root inside a private mount namespace:
/etc, /var, /sbin and /root are overlays whose upper layers live in a tmpfs, and /run
and /tmp are fresh tmpfs mounts, so nothing on the real machine changes.

    runner.py --tolvan BUILD/tolvan --work DIR cases/spine.py [cases/...]

A case file defines CASES, a list of Case objects (see below). Case.env adds
environment variables for the binary only (for example GNUPGHOME, so that
signature checks without a target root use the keyring laid with the
fixture). A case file that needs a service outside the namespace (the HTTP
server of cases/feeds.py) starts it when it is loaded and stops it at exit;
the loopback network is shared with the binary unless Case.no_network is set.

Case.expect_files maps a path to what must be there after the run: ABSENT,
PRESENT, a text (the whole content), Symlink, Dir, Mode (permission bits) or
Digest (the SHA-256 of a regular file; Digest.of(host path) computes one, so a
case can check that a fixture file was left byte for byte as it was laid).

Databases are inspected after the run with Case.sql, which maps a database
file to {query: expected rows}: once the binary has ended, each query runs on
that file, opened read-only, inside the namespace; its rows (lists of column
values, in order) must equal the expected ones. A query that fails yields
{"error": text}, which never equals a list of rows. Every result is also in
Result.sql[file][query] for a check callable.
"""

import argparse
import hashlib
import importlib.util
import json
import os
import re
import shutil
import signal
import subprocess
import sqlite3
import sys
import time
import traceback
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple, Union

ANSI = re.compile(r"\x1b\[[0-9;]*m")
OVERLAID = ("etc", "var", "sbin", "root")


class Absent:
    """Expect the path not to exist."""

    def __repr__(self):
        return "Absent"


class Present:
    """Expect the path to exist, whatever it holds."""

    def __repr__(self):
        return "Present"


ABSENT = Absent()
PRESENT = Present()


@dataclass
class Symlink:
    target: str


@dataclass
class Dir:
    mode: int = 0o755


@dataclass
class File:
    content: Union[str, bytes] = ""
    mode: int = 0o644


@dataclass
class Mode:
    """Expect the path to have these permission bits."""

    mode: int


@dataclass
class Digest:
    """Expect a regular file whose SHA-256 (lower-case hex) is this; Digest.of
    gives the digest of a file on the host, e.g. the fixture a case lays."""

    sha256: str

    @staticmethod
    def of(path: str) -> "Digest":
        with open(path, "rb") as f:
            return Digest(hashlib.sha256(f.read()).hexdigest())


FileSpec = Union[str, bytes, Symlink, Dir, File]


@dataclass
class Case:
    name: str
    args: List[str]
    status: int
    files: Dict[str, Optional[FileSpec]] = field(default_factory=dict)  # None removes a fixture file
    trees: Dict[str, str] = field(default_factory=dict)  # destination folder -> host folder copied there
    stdout: List[str] = field(default_factory=list)   # lines expected in this order (escapes stripped)
    stderr: List[str] = field(default_factory=list)
    stdout_exact: Optional[str] = None                 # whole output, escapes kept
    stdout_absent: List[str] = field(default_factory=list)
    stdin: Optional[str] = None
    expect_files: Dict[str, object] = field(default_factory=dict)
    sql: Dict[str, Dict[str, list]] = field(default_factory=dict)  # database -> {query: rows expected}
    signal_after: Optional[Tuple[str, int]] = None     # (text seen on stdout, signal to send)
    user: Optional[int] = None                          # run as this uid instead of root
    background: Optional[str] = None                    # shell command started before, ended after
    no_network: bool = False                            # run in an empty network namespace
    env: Dict[str, str] = field(default_factory=dict)   # extra environment variables of the binary
    cwd: str = "/"
    base: str = "spine"
    check: Optional[object] = None                      # callable(result) -> error text or None


# ---- fixtures ----

OS_RELEASE = """NAME=Corvel::OS
VERSION=1.3
ID=corvelos
PRETTY_NAME="Corvel::OS 1.3"
SOURCE_DISTRO=slackware
SOURCE_RELEASE=slackware64-15.0
SOURCE_VERSION=15.0
ARCHITECTURE=amd64
CHECKSUM=sha256
SOURCE_REPOSITORY=stable
"""

LSB_RELEASE = """DISTRIB_ID=Corvel::OS
DISTRIB_RELEASE=1.3
DISTRIB_CODENAME=stable
DISTRIB_DESCRIPTION="Corvel::OS 1.3"
"""

SETTINGS = """[settings]
sources = corvelos,slackware
jails = firejail
max-retr-mirrors = 12
[Pager]
enabled = no
max-lines = 20
[/Pager]
[Scripts]
shell = /bin/sh
[types]
doinst = shell
[/types]
[/Scripts]
[security]
pgp-tool = /usr/bin/gpg
[/security]
[/settings]
"""


def spine_fixture() -> Dict[str, FileSpec]:
    return {
        "/etc/tolvan/settings.cfg": SETTINGS,
        "/etc/tolvan/os-release": OS_RELEASE,
        "/etc/tolvan/.os-release": OS_RELEASE,
        "/etc/tolvan/lsb-release": LSB_RELEASE,
        "/etc/tolvan/packages.db": "placeholder database\n",
        "/etc/tolvan/factory/blacklist": "aaa_base\n",
        "/etc/timezone": "UTC\n",
    }


BASES = {"spine": spine_fixture}


def machine_arch() -> str:
    machine = os.uname().machine
    if machine in ("x86_64", "amd64"):
        return "amd64"
    if machine == "aarch64":
        return "aarch64"
    return "i486"


# ---- inside the namespace ----

def sh(*argv):
    subprocess.run(argv, check=True)


def lay_file(path: str, spec: Optional[FileSpec]):
    if spec is None:
        if os.path.islink(path) or os.path.isfile(path):
            os.unlink(path)
        elif os.path.isdir(path):
            shutil.rmtree(path)
        return
    parent = os.path.dirname(path)
    os.makedirs(parent, exist_ok=True)
    if os.path.lexists(path):
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)
    if isinstance(spec, Symlink):
        os.symlink(spec.target, path)
    elif isinstance(spec, Dir):
        os.makedirs(path)
        os.chmod(path, spec.mode)
    else:
        item = spec if isinstance(spec, File) else File(spec)
        data = item.content.encode() if isinstance(item.content, str) else item.content
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, item.mode)


def describe(path: str) -> dict:
    if not os.path.lexists(path):
        return {"exists": False}
    st = os.lstat(path)
    info = {"exists": True, "mode": st.st_mode & 0o7777, "uid": st.st_uid, "gid": st.st_gid}
    if os.path.islink(path):
        info["link"] = os.readlink(path)
    elif os.path.isdir(path):
        info["dir"] = True
    else:
        with open(path, "rb") as f:
            data = f.read()
        info["content"] = data.decode("utf-8", "replace")
        info["sha256"] = hashlib.sha256(data).hexdigest()
    return info


def run_queries(database: str, queries: List[str]) -> dict:
    """Rows of each query on a database file opened read-only, or {"error": text}."""
    results = {}
    for query in queries:
        try:
            connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
            try:
                rows = connection.execute(query).fetchall()
            finally:
                connection.close()
            results[query] = [[v.hex() if isinstance(v, bytes) else v for v in row] for row in rows]
        except sqlite3.Error as error:
            results[query] = {"error": str(error)}
    return results


def inside(spec_path: str):
    with open(spec_path) as f:
        spec = json.load(f)
    # /run and /tmp are replaced below, and the work folder or the binary may
    # live under /tmp: reach both through bind mounts in the new /run first.
    sh("mount", "--make-rprivate", "/")
    sh("mount", "-t", "tmpfs", "tolvan-run", "/run")
    base = "/run/tolvan-e2e"
    work, bindir, scratch = base + "/work", base + "/bin", base + "/scratch"
    for d in (work, bindir, scratch):
        os.makedirs(d)
    sh("mount", "--bind", spec["work"], work)
    sh("mount", "--bind", os.path.dirname(spec["tolvan"]), bindir)
    tolvan = os.path.join(bindir, os.path.basename(spec["tolvan"]))
    trees = []
    for i, (dest, source) in enumerate(spec["trees"]):
        seen = f"{base}/trees/{i}"
        os.makedirs(seen)
        sh("mount", "--bind", source, seen)
        trees.append((dest, seen))
    for d in OVERLAID:
        up, wk = os.path.join(scratch, d + ".up"), os.path.join(scratch, d + ".wk")
        os.makedirs(up)
        os.makedirs(wk)
        sh("mount", "-t", "overlay", "overlay", "-o", f"lowerdir=/{d},upperdir={up},workdir={wk}", f"/{d}")
    if spec["no_network"]:
        sh("mount", "-t", "sysfs", "sysfs", "/sys")  # shows this namespace's interfaces
    sh("mount", "-t", "tmpfs", "tolvan-tmp", "/tmp")
    # The machine's own configuration of the program, if any, is not part of the fixture.
    for stale in ("/etc/tolvan", "/etc/packager", "/var/lib/tolvan", "/var/cache/tolvan"):
        lay_file(stale, None)
    for dest, source in trees:
        os.makedirs(dest, exist_ok=True)
        sh("cp", "-a", source + "/.", dest)
    for path, item in spec["files"]:
        lay_file(path, decode_spec(item))

    helper = None
    if spec["background"]:
        helper = subprocess.Popen(["/bin/sh", "-c", spec["background"]], start_new_session=True)
        time.sleep(0.3)
    stdin = subprocess.PIPE if spec["stdin"] is not None or spec["signal"] else subprocess.DEVNULL
    out_path, err_path = os.path.join(work, "stdout"), os.path.join(work, "stderr")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([tolvan] + spec["args"], stdin=stdin, stdout=subprocess.PIPE,
                                stderr=err, cwd=spec["cwd"], user=spec["user"], group=spec["user"],
                                env=dict(os.environ, **spec["env"]),
                                extra_groups=[] if spec["user"] is not None else None)
        feed = spec["stdin"].encode() if spec["stdin"] is not None and not spec["signal"] else None
        output = b""
        if spec["signal"]:
            text, signum = spec["signal"]
            output = read_until(proc, text.encode(), timeout=20)
            proc.send_signal(signum)
        try:
            rest, _ = proc.communicate(input=feed, timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            rest, _ = proc.communicate()
        output += rest or b""
    with open(out_path, "wb") as out:
        out.write(output)
    background_alive = None
    if helper:
        try:
            helper.wait(timeout=3)  # a signal sent by tolvan may take a moment to land
        except subprocess.TimeoutExpired:
            pass
        background_alive = helper.poll() is None
        if background_alive:
            os.killpg(helper.pid, signal.SIGKILL)
        helper.wait()
    result = {"status": proc.returncode, "files": {p: describe(p) for p in spec["expect"]},
              "sql": {db: run_queries(db, queries) for db, queries in spec["sql"]},
              "background_alive": background_alive}
    with open(os.path.join(work, "result.json"), "w") as f:
        json.dump(result, f)


def read_until(proc, needle: bytes, timeout: float) -> bytes:
    data = b""
    fd = proc.stdout.fileno()
    os.set_blocking(fd, False)
    deadline = time.time() + timeout
    while needle not in data and time.time() < deadline:
        try:
            chunk = os.read(fd, 4096)
        except BlockingIOError:
            chunk = None
        if chunk == b"":
            break
        if chunk:
            data += chunk
        else:
            time.sleep(0.02)
    os.set_blocking(fd, True)
    return data


def encode_spec(item):
    if item is None:
        return None
    if isinstance(item, Symlink):
        return {"symlink": item.target}
    if isinstance(item, Dir):
        return {"dir": item.mode}
    if isinstance(item, File):
        content = item.content if isinstance(item.content, bytes) else item.content.encode()
        return {"hex": content.hex(), "mode": item.mode}
    content = item if isinstance(item, bytes) else item.encode()
    return {"hex": content.hex(), "mode": 0o644}


def decode_spec(item):
    if item is None:
        return None
    if "symlink" in item:
        return Symlink(item["symlink"])
    if "dir" in item:
        return Dir(item["dir"])
    return File(bytes.fromhex(item["hex"]), item["mode"])


# ---- outside: run a case and judge it ----

@dataclass
class Result:
    status: int
    stdout: str
    stderr: str
    raw_stdout: str
    files: dict
    background_alive: Optional[bool]
    sql: dict


def run_case(case: Case, tolvan: str, work_root: str) -> Result:
    work = os.path.join(work_root, re.sub(r"[^A-Za-z0-9_.-]+", "_", case.name))
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    files = dict(BASES[case.base]()) if case.base else {}
    files.update(case.files)
    spec = {
        "work": work,
        "tolvan": tolvan,
        "args": case.args,
        "cwd": case.cwd,
        "user": case.user,
        "stdin": case.stdin,
        "signal": list(case.signal_after) if case.signal_after else None,
        "files": [(p, encode_spec(v)) for p, v in files.items()],
        "trees": list(case.trees.items()),
        "expect": list(case.expect_files),
        "sql": [(db, list(queries)) for db, queries in case.sql.items()],
        "background": case.background,
        "no_network": case.no_network,
        "env": case.env,
    }
    spec_path = os.path.join(work, "spec.json")
    with open(spec_path, "w") as f:
        json.dump(spec, f)
    # A pid namespace ends whatever the run leaves behind (a gpg-agent, say).
    namespaces = ["--mount", "--propagation", "private", "--pid", "--fork",
                  "--mount-proc"] + (["--net"] if case.no_network else [])
    subprocess.run(["unshare"] + namespaces + [sys.executable, os.path.abspath(__file__),
                    "--inside", spec_path], check=True, timeout=120)
    with open(os.path.join(work, "result.json")) as f:
        result = json.load(f)
    raw = open(os.path.join(work, "stdout"), "rb").read().decode("utf-8", "replace")
    err = open(os.path.join(work, "stderr"), "rb").read().decode("utf-8", "replace")
    return Result(result["status"], ANSI.sub("", raw), ANSI.sub("", err), raw, result["files"],
                  result["background_alive"], result["sql"])


def lines_in_order(expected: List[str], text: str) -> Optional[str]:
    lines = text.split("\n")
    pos = 0
    for want in expected:
        while pos < len(lines) and lines[pos].rstrip("\r") != want:
            pos += 1
        if pos == len(lines):
            return f"missing line (in order): {want!r}"
        pos += 1
    return None


def judge(case: Case, r: Result) -> List[str]:
    errors = []
    if r.status != case.status:
        errors.append(f"exit status {r.status}, expected {case.status}")
    for label, expected, text in (("stdout", case.stdout, r.stdout), ("stderr", case.stderr, r.stderr)):
        problem = lines_in_order(expected, text)
        if problem:
            errors.append(f"{label}: {problem}")
    if case.stdout_exact is not None and r.raw_stdout != case.stdout_exact:
        errors.append(f"stdout is {r.raw_stdout!r}, expected {case.stdout_exact!r}")
    for text in case.stdout_absent:
        if text in r.stdout:
            errors.append(f"stdout holds {text!r}")
    for path, want in case.expect_files.items():
        got = r.files[path]
        if isinstance(want, Absent):
            if got["exists"]:
                errors.append(f"{path} exists")
        elif not got["exists"]:
            errors.append(f"{path} is missing")
        elif isinstance(want, Present):
            pass
        elif isinstance(want, Digest):
            if got.get("sha256") != want.sha256:
                errors.append(f"{path} has SHA-256 {got.get('sha256')}, expected {want.sha256}")
        elif isinstance(want, Mode):
            if got["mode"] != want.mode:
                errors.append(f"{path} has mode {oct(got['mode'])}, expected {oct(want.mode)}")
        elif isinstance(want, Symlink):
            if got.get("link") != want.target:
                errors.append(f"{path} links to {got.get('link')!r}, expected {want.target!r}")
        elif isinstance(want, Dir):
            if not got.get("dir"):
                errors.append(f"{path} is not a folder")
        elif got.get("content") != want:
            errors.append(f"{path} holds {got.get('content')!r}, expected {want!r}")
    for database, queries in case.sql.items():
        for query, want in queries.items():
            got = r.sql[database][query]
            if got != [list(row) for row in want]:
                errors.append(f"{database}: {query} gave {got!r}, expected {want!r}")
    if case.check:
        problem = case.check(r)
        if problem:
            errors.append(problem)
    return errors


def load_cases(path: str) -> List[Case]:
    name = os.path.splitext(os.path.basename(path))[0]
    module_spec = importlib.util.spec_from_file_location(f"e2e_cases_{name}", path)
    module = importlib.util.module_from_spec(module_spec)
    sys.modules[module_spec.name] = module
    module_spec.loader.exec_module(module)
    return module.CASES


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--inside")
    parser.add_argument("--tolvan")
    parser.add_argument("--work")
    parser.add_argument("-k", dest="pattern", help="run only cases whose name contains this text")
    parser.add_argument("case_files", nargs="*")
    opts = parser.parse_args()
    if opts.inside:
        inside(opts.inside)
        return 0
    if os.geteuid() != 0:
        print("the end-to-end scenarios need root (they run in a private mount namespace)")
        return 1
    os.environ["TOLVAN_E2E_WORK"] = os.path.abspath(opts.work)
    # Case files import this module as "runner": let them share these classes.
    sys.modules.setdefault("runner", sys.modules[__name__])
    failed = passed = 0
    for path in opts.case_files:
        for case in load_cases(path):
            if opts.pattern and opts.pattern not in case.name:
                continue
            try:
                r = run_case(case, os.path.abspath(opts.tolvan), os.path.abspath(opts.work))
                errors = judge(case, r)
            except Exception:
                errors = ["runner error:\n" + traceback.format_exc()]
                r = None
            if errors:
                failed += 1
                print(f"FAIL {case.name}")
                for e in errors:
                    print(f"     {e}")
                if r is not None:
                    print("     --- stdout ---\n" + indent(r.stdout) + "     --- stderr ---\n" + indent(r.stderr))
            else:
                passed += 1
                print(f"ok   {case.name}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


def indent(text: str) -> str:
    return "".join(f"     | {line}\n" for line in text.rstrip("\n").split("\n")) if text else ""


if __name__ == "__main__":
    sys.exit(main())
