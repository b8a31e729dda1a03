"""News, advisories and update notices: the feed queries against a generated
distribution served by tests/support/httpd.py on a free loopback port.

The server runs outside the namespace, in the runner's own process group: it
is started when this file is loaded, before the distribution is generated
(the generator writes the server's URL into the settings, the source lists
and the advisory links), and stopped when the runner exits. The binary
reaches it over the loopback interface, which the namespace shares.
"""

import atexit
import os
import shutil
import subprocess
import sys
import time

from distro import DEFAULT_OPTIONS, GENERATOR, SOURCE
from runner import PRESENT, Case

WORK = os.path.join(os.environ.get("TOLVAN_E2E_WORK", os.path.join(SOURCE, "build", "e2e-work")), "feeds-distro")
NEWS = "/var/cache/tolvan/news/"
YEAR = str(time.gmtime().tm_year)


def start_server(root: str) -> str:
    """httpd.py serving `root`; answers its URL."""
    control = os.path.join(WORK, "httpd")
    os.makedirs(control)
    port_file = os.path.join(control, "port")
    behaviours = os.path.join(control, "behaviours.json")
    with open(behaviours, "w") as f:
        f.write("{}")
    server = subprocess.Popen([sys.executable, os.path.join(SOURCE, "tests", "support", "httpd.py"),
                               "--root", root, "--behaviours", behaviours,
                               "--log", os.path.join(control, "requests.log"), "--port-file", port_file],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop():
        server.terminate()
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()

    atexit.register(stop)
    deadline = time.time() + 10
    while not os.path.exists(port_file):
        if server.poll() is not None or time.time() > deadline:
            raise RuntimeError("the feed server did not start")
        time.sleep(0.05)
    with open(port_file) as f:
        return "http://127.0.0.1:" + f.read().strip()


def generate() -> str:
    """The sample distribution, written below the served folder once the server's URL is known."""
    shutil.rmtree(WORK, ignore_errors=True)
    out = os.path.join(WORK, "root")
    os.makedirs(os.path.join(out, "repo"))
    url = start_server(os.path.join(out, "repo"))
    subprocess.run([sys.executable, GENERATOR, "--out", out, "--quiet", "--mirror-url", url, *DEFAULT_OPTIONS],
                   check=True)
    return out


ROOT = generate()
CONF = ROOT + "/etc/tolvan"
FEEDS = ROOT + "/repo/corvelos/slackware/distfiles/slackware/"
with open(CONF + "/settings.cfg") as _f:
    SAMPLE_SETTINGS = _f.read()


def settings(pager: str = "no", text: str = "less -R", lines: int = 10) -> str:
    return (SAMPLE_SETTINGS.replace("enabled = yes", "enabled = " + pager)
            .replace("max-lines = 20", "max-lines = %d" % lines)
            .replace("text = less -R", "text = " + text))


def served(path: str) -> str:
    with open(FEEDS + path) as f:
        return f.read()


def feed_case(name, args, status, pager="no", text="less -R", lines=10, files=None, **rest):
    """A case on the served distribution: pager off unless asked, ten items a page, keys in the fixture."""
    laid = {"/etc/timezone": "UTC\n", "/etc/tolvan/settings.cfg": settings(pager, text, lines)}
    laid.update(files or {})
    return Case(name, args, status, base=None, trees={"/etc/tolvan": CONF}, files=laid,
                env={"GNUPGHOME": "/etc/tolvan/keyring/.gnupg"}, **rest)


def menu_line(number, identifier, title):
    return "[%02d] %s %s" % (number, identifier, title)


CONTINUE = "Select an item#, type <Q> to quit, or <ENTER> to continue: "
SELECT = "Select an item# or type <Q> to quit: "
NEWS_2019 = [menu_line(1, "N-2019-01", "Corvel::OS 1.3 released"),
             menu_line(2, "N-2019-02", "New mirror in Germany"),
             menu_line(3, "N-2019-03", "Xfce 4.14 in the repository")]


def counts(expected):
    """Each text occurs exactly this often in standard output (escapes stripped)."""
    def check(r):
        for text, want in expected.items():
            got = r.stdout.count(text)
            if got != want:
                return "%r occurs %d times, expected %d" % (text, got, want)
        return None
    return check


FIRST = "[01] "
ITEM3 = "Text of news item 3."
PAGE = "<h1>CVSA:2019:001: openssl: padding oracle</h1>"


CASES = [
    # ---- fetching and listing ----
    feed_case("news of a year are fetched, verified and listed", ["-N", "2019"], status=0,
              stdout=["Checking for available news ...", "Verifying GnuPG signature of 'news-2019.xml' ...", ""]
              + NEWS_2019,
              expect_files={NEWS + "news-2019.xml": served("news-2019.xml"), NEWS + "news-2019.xml.asc": PRESENT},
              # Standard input is empty: the menu is listed once and the command ends.
              check=counts({SELECT: 1, FIRST: 1})),
    feed_case("news without a year are those of the current year", ["-N"], status=0,
              stdout=[menu_line(1, "N-NOW-01", "Repository keys renewed"),
                      menu_line(2, "N-NOW-02", "Mirror list refreshed")],
              expect_files={NEWS + "news-%s.xml" % YEAR: served("news-%s.xml" % YEAR)}),
    feed_case("the query word news takes a year too", ["-Q", "news", "2019"], status=0, stdout=NEWS_2019),
    feed_case("exclude show fetches and validates only", ["-X", "show", "-N", "2019"], status=0,
              stdout=["Checking for available news ..."], stdout_absent=["[01]", SELECT],
              expect_files={NEWS + "news-2019.xml": served("news-2019.xml")}),
    feed_case("a year out of range is refused", ["-N", "1999"], status=1,
              stdout=["Invalid year argument '1999' !"], stdout_absent=["Checking for available"]),
    feed_case("a year without a feed", ["-N", "2001"], status=1,
              stdout=["Checking for available news ...", "No updated news are currently available !"]),
    feed_case("updates of the release", ["-Q", "updates"], status=0,
              stdout=[menu_line(1, "U-1.3-001", "openssl 1.1.1d"), menu_line(2, "U-1.3-002", "bash 5.0 build 2")],
              expect_files={NEWS + "updates.xml": served("amd64/1.3/updates.xml")}),
    feed_case("updates answered 304 Not Modified fail", ["-Q", "updates"], status=1,
              # A copy newer than the served file: the server answers 304.
              files={NEWS + "updates.xml": served("amd64/1.3/updates.xml")},
              stdout=["Checking for available updates ...", "No updated updates are currently available !"],
              stdout_absent=["[01]"],
              expect_files={NEWS + "updates.xml": served("amd64/1.3/updates.xml")}),
    feed_case("release upgrades", ["-Q", "upgrades"], status=0, stdout=[menu_line(1, "R-1.4", "Corvel::OS 1.4 beta")]),
    feed_case("applications of the architecture", ["-Q", "APPS"], status=0,
              stdout=[menu_line(1, "APP-gimp", "GIMP image editor")],
              expect_files={NEWS + "apps.xml": PRESENT}),

    # ---- advisories ----
    feed_case("advisories of a year", ["-A", "2019"], status=0,
              stdout=[menu_line(1, "CVSA-2019-001", "openssl: padding oracle"),
                      menu_line(2, "CVSA-2019-002", "bash: privilege escalation"),
                      menu_line(3, "CVSA-2019-003", "glibc: stack overflow")]),
    feed_case("an advisory page is fetched and printed", ["-A", "2019"], status=0, stdin="1\nq\n",
              # The page goes through the markup rendering: <b> turns into the bold escape.
              stdout=[SELECT + "<!DOCTYPE html>", "<p>An attacker may recover plain text. Update openssl to 1.1.1d.</p>",
                      "</html>", "", menu_line(1, "CVSA-2019-001", "openssl: padding oracle")],
              expect_files={NEWS + "advisory-2019-CVSA_2019_001.html": served("advisories/CVSA-2019-001.html")},
              check=counts({PAGE: 1, FIRST: 2})),
    feed_case("an advisory with a description is shown as text", ["-Q", "advisories", "2019"], status=0,
              stdin="3\nq\n", stdout=[SELECT + "News:  CVSA-2019-003", "Title: glibc: stack overflow", "",
                                      "Fixed in glibc 2.30-3; update at once."]),
    feed_case("unchanged advisories come from the cache with force cmd", ["-fcmd", "-A", "2019"], status=0,
              files={NEWS + "advisory-2019.xml": served("advisory-2019.xml")},
              stdout=["No updated advisory are currently available !", "Retrieving old advisory ...",
                      menu_line(1, "CVSA-2019-001", "openssl: padding oracle")]),
    feed_case("unchanged advisories without force cmd fail", ["-A", "2019"], status=1,
              files={NEWS + "advisory-2019.xml": served("advisory-2019.xml")},
              stdout=["No updated advisory are currently available !"], stdout_absent=["Retrieving old", "[01]"]),

    # ---- the menu ----
    feed_case("the menu stops after each page and goes on with ENTER", ["-N", "2018"], status=0,
              stdin="\n\n3\nq\n",
              stdout=[menu_line(10, "N-2018-10", "News item 10"), CONTINUE + menu_line(11, "N-2018-11", "News item 11"),
                      menu_line(20, "N-2018-20", "News item 20"), CONTINUE + menu_line(21, "N-2018-21", "News item 21"),
                      menu_line(25, "N-2018-25", "News item 25"), "", SELECT + "News:  N-2018-03",
                      "Title: News item 3", "", "Text of news item 3.", "", menu_line(1, "N-2018-01", "News item 1")],
              # The second listing stops at its first page: q answers the continue question.
              check=counts({CONTINUE: 3, ITEM3: 1, FIRST: 2, SELECT: 1})),
    feed_case("answers out of range show nothing and list again", ["-N", "2019"], status=0,
              stdin="0\n4\nword\n\nQ\n", check=counts({FIRST: 5, SELECT: 5, "News:  ": 0})),
    feed_case("end of input lists the rest once and ends", ["-N", "2018"], status=0, stdin="",
              stdout=[CONTINUE + menu_line(11, "N-2018-11", "News item 11"), menu_line(25, "N-2018-25", "News item 25")],
              check=counts({FIRST: 1, SELECT: 0, CONTINUE: 1})),
    feed_case("assume-yes lists once without questions", ["-y", "-N", "2018"], status=0, stdin="3\n",
              stdout=[menu_line(25, "N-2018-25", "News item 25")],
              check=counts({FIRST: 1, SELECT: 0, CONTINUE: 0, ITEM3: 0})),
    feed_case("the text pager gets the rendered item", ["-N", "2019"], status=0, pager="yes", text="cat",
              stdin="1\nq\n",
              stdout=[SELECT + "News:  N-2019-01", "Title: Corvel::OS 1.3 released", "", "Corvel::OS 1.3 is out."],
              # The rendering ends without a line feed: the next menu follows on that line.
              check=counts({"Upgrade with tolvan -u 1.3 <as root>.[01] ": 1, FIRST: 2}),
              expect_files={NEWS + "news-2019.xml.txt": PRESENT}),
]

