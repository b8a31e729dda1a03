"""Query commands given bad input: package names with quotes, "%", "_", "*",
blanks and non-ASCII letters; .tkg files that are no zip, are empty, are
links, or hold members that would land outside the package folder; package
documents that are not XML; unknown columns and broken conditions.

Each gets its message and exit status, the four databases stay byte for byte
as they were (query() expects their digests), and nothing is unpacked outside
the package folder under /var/cache/tolvan/packages/.
"""

from query_fixtures import CACHE, listing_row, package_file, query, whole, zip_bytes
from runner import ABSENT, Dir, Symlink

USAGE = "Use tolvan --help or man tolvan !\n"
META = ("<?xml version=\"1.0\"?>\n<package:meta xmlns:package=\"p\" xmlns:meta=\"m\">"
        "<meta:identifier>evil</meta:identifier><meta:version>1.0</meta:version></package:meta>\n").encode()
NOT_XML = b"this is {not} xml; at all & <<< >>>\n"
NOT_XML_LINES = "".join(f"unexpected character: {c}\n" for c in "{};&<<<")


def not_found(name):
    return whole(f"Package [{name}] is not in our database !\n")


def invalid_only_argument(argument):
    return whole(f"Invalid argument '{argument}' !\nOne argument must be specified !\n" + USAGE)


# ---- package names ---------------------------------------------------------------------------

NAME_CASES = [
    query("name with a single quote", ["-i", "meta", "ba'sh"], 1, check=not_found("ba'sh")),
    query("name with a double quote", ["-i", "meta", 'ba"sh'], 1, check=not_found('ba"sh')),
    query("name with a percent sign is no pattern", ["-i", "meta", "b%"], 1, check=not_found("b%")),
    query("name with a star is no pattern", ["-i", "summary", "b*"], 1, check=not_found("b*")),
    query("name with a blank", ["-i", "meta", "ba sh"], 1, check=not_found("ba sh")),
    query("name with an underscore names a version", ["-i", "meta", "b_sh"], 1,
          check=whole("Package [b] with version [sh] is not in our database !\n")),
    query("an underscore in a name splits it without a section", ["-r", "aaa_base"], 1,
          check=whole("Package [aaa] with version [base] is not in our database !\n")),
    query("name ending in an underscore", ["-i", "meta", "bash_"], 1,
          check=whole("Invalid argument 'bash_' !\n\nSee man page for detailed information !\n")),
    query("name with non-ASCII letters is lower-cased as UTF-8", ["-i", "meta", "BÄSH"], 1, check=not_found("bäsh")),
    query("name of non-ASCII letters only", ["-i", "meta", "ä"], 1, check=invalid_only_argument("ä")),
    query("name of a percent sign only", ["-i", "meta", "%"], 1, check=invalid_only_argument("%")),
    query("name of a star only", ["-l", "all", "*"], 1, check=invalid_only_argument("*")),
    query("name of an underscore only", ["-l", "all", "_"], 1, check=invalid_only_argument("_")),
    query("name of a blank only", ["-i", "meta", " "], 1, check=invalid_only_argument(" ")),
    query("list with a single quote finds nothing", ["-l", "all", "b'"], 0, check=whole("")),
    query("list with a quote breaking out of a condition", ["-l", "all", "x' OR '1'='1"], 1,
          check=whole("Invalid condition 'x' or '1'='1' !\n")),
    query("list by column with a quote compares the whole text", ["-l", "section", "x11'"], 0, check=whole("")),
    query("list by column with SQL after a quote", ["-l", "section", "x11' OR 1=1 --"], 1,
          check=whole("Invalid condition 'x11' OR 1=1 --' !\n")),
    query("list with an underscore matches it literally", ["-l", "all", "b_sh"], 0, check=whole("")),
    query("list with a blank", ["-l", "all", "a b"], 0, check=whole("")),
    query("list with non-ASCII letters", ["-l", "all", "bä*"], 0, check=whole("")),
    query("search with a single quote", ["-S", "b'"], 0, check=whole("")),
    query("search with a quote after a section", ["-S", "net/c'"], 0, check=whole("")),
    query("file owner with SQL in the name", ["-e", "x'; DROP TABLE packages; --"], 1,
          check=whole("No file, with 'x'; DROP TABLE packages; --' in its filename, "
                      "was found in any package manifest !\n\n")),
    query("file owner with a quote in an exact path", ["-E", "-x", "/usr/bin/ssh' OR '1'='1"], 1,
          check=whole("No file, with a path matching '/usr/bin/ssh' OR '1'='1', "
                      "was found in any package manifest !\n\n")),
]

# ---- columns and conditions ------------------------------------------------------------------

CONDITION_CASES = [
    query("a column that does not exist", ["-l", "nosuchcol", "x"], 1,
          check=whole("No such column 'nosuchcol' in the package database !\n")),
    query("a condition on a column that does not exist", ["-l", "all", "nosuch > 3"], 1,
          check=whole("No such column 'nosuch' in the package database !\n")),
    query("an operator alone is no argument", ["-l", "size", ">"], 1, check=invalid_only_argument(">")),
    query("a column and an operator without a value", ["-l", "all", "size >"], 1,
          check=whole("Missing value in the condition '>' !\n")),
    query("like without a pattern", ["-l", "size", "like"], 1,
          check=whole("Missing pattern in the condition 'like' !\n")),
    query("a comparison with a word", ["-l", "size", ">abc"], 1,
          check=whole("Not a number in the condition '>abc' !\n")),
    query("a comparison with a version", ["-l", "version", ">8.2.0"], 1,
          check=whole("Not a number in the condition '>8.2.0' !\n")),
    query("an operator that does not exist", ["-l", "all", "size =< 5"], 1,
          check=whole("Invalid operator '=<' in the condition '=< 5' !\n")),
    query("a value before the operator", ["-l", "size", "3 > 2"], 1,
          check=whole("Invalid condition '3 > 2' !\n")),
    query("a statement after the value", ["-l", "all", "size >= 3000; DROP TABLE packages"], 1,
          check=whole("Not a number in the condition '>= 3000; drop table packages' !\n")),
    query("equality with a text value", ["-l", "version", "=8.2.0"], 0,
          check=whole(listing_row("vim", "installed", "standard", "Vi IMproved text editor") + "\n")),
]

# ---- package files -----------------------------------------------------------------------------


def tkg(name):
    return f"/var/tmp/{name}_1.0#1_amd64.tkg"


def nothing_unpacked(name, *outside):
    expect = {CACHE + name + "/meta.xml": ABSENT}
    expect.update({path: ABSENT for path in outside})
    return expect


def corrupt(name):
    return whole(f"Invalid or corrupt package [{name}] !\n")


BASH = package_file("bash_5.0#2_amd64.tkg")

FILE_CASES = [
    query("package file that is not a zip", ["-i", "meta", tkg("text")], 1, files={tkg("text"): "not a zip file\n"},
          check=corrupt("text"), expect_files=nothing_unpacked("text")),
    query("package file that is empty", ["-s", tkg("empty")], 1, files={tkg("empty"): b""},
          check=corrupt("empty"), expect_files=nothing_unpacked("empty")),
    query("package file that is a zip without members", ["-D", tkg("zero")], 1, files={tkg("zero"): zip_bytes()},
          check=corrupt("zero"), expect_files=nothing_unpacked("zero")),
    query("package file that is a zip with a prefix of junk", ["-i", "meta", tkg("cut")], 1,
          files={tkg("cut"): BASH[:len(BASH) // 2]}, check=corrupt("cut"), expect_files=nothing_unpacked("cut")),
    query("package file that is a symbolic link", ["-i", "meta", "/var/tmp/link_5.0#2_amd64.tkg"], 1,
          files={"/var/tmp/real.tkg": BASH, "/var/tmp/link_5.0#2_amd64.tkg": Symlink("/var/tmp/real.tkg")},
          check=corrupt("link"), expect_files=nothing_unpacked("link", CACHE + "bash", CACHE + "real")),
    query("package file that is a dangling link", ["-d", tkg("gone")], 1,
          files={tkg("gone"): Symlink("/var/tmp/nothing.tkg")}, check=corrupt("gone"),
          expect_files=nothing_unpacked("gone")),
    query("package file whose name is no folder name", ["-i", "meta", tkg("..")], 1,
          files={tkg(".."): zip_bytes([("meta.xml", META)])}, check=corrupt(".."),
          expect_files={"/var/cache/tolvan/meta.xml": ABSENT, "/var/cache/tolvan/packages/meta.xml": ABSENT}),
    query("package file with a member climbing out", ["-i", "meta", tkg("evil")], 1,
          files={tkg("evil"): zip_bytes([("meta.xml", META), ("../../../../tmp/evil", b"x")])},
          check=whole("Package [evil] holds the unsafe member '../../../../tmp/evil' !\n"),
          expect_files=nothing_unpacked("evil", "/var/tmp/evil", CACHE + "evil/tmp/evil", "/tmp/evil")),
    query("package file with a member climbing out of a subfolder", ["-s", tkg("deep")], 1,
          files={tkg("deep"): zip_bytes([("meta.xml", META), ("scripts/../../../../../etc/evil", b"x")])},
          check=whole("Package [deep] holds the unsafe member 'scripts/../../../../../etc/evil' !\n"),
          expect_files=nothing_unpacked("deep", "/etc/evil", "/var/etc/evil", CACHE + "deep/etc/evil")),
    query("package file with an absolute member", ["-i", "meta", tkg("abs")], 1,
          files={tkg("abs"): zip_bytes([("meta.xml", META), ("/etc/evil", b"x")])},
          check=whole("Package [abs] holds the unsafe member '/etc/evil' !\n"),
          expect_files=nothing_unpacked("abs", "/etc/evil", CACHE + "abs/etc/evil")),
    query("package file with backslash separators climbing out", ["-i", "meta", tkg("bs")], 1,
          files={tkg("bs"): zip_bytes([("meta.xml", META), ("..\\..\\..\\..\\tmp\\evil", b"x")])},
          check=whole("Package [bs] holds the unsafe member '..\\..\\..\\..\\tmp\\evil' !\n"),
          expect_files=nothing_unpacked("bs", "/var/tmp/evil", "/var/tmp/..\\..\\..\\..\\tmp\\evil")),
    query("package file with a document that is a link", ["-i", "meta", tkg("lnk")], 1,
          files={tkg("lnk"): zip_bytes(links=[("meta.xml", "/etc/shadow")])},
          check=whole("Package [lnk] holds the unsafe member 'meta.xml' !\n"), expect_files=nothing_unpacked("lnk")),
    query("package file without a meta document", ["-i", "meta", tkg("nometa")], 1,
          files={tkg("nometa"): zip_bytes([("other.txt", b"x")])},
          check=whole("No such XML file '/var/cache/tolvan/packages/nometa/meta.xml' !\n")),
    query("package file refused for a list", ["-l", "all", tkg("text")], 1, files={tkg("text"): "not a zip\n"},
          check=whole("Can only install, or query info from 'text_1.0#1_amd64.tkg' !\n"),
          expect_files=nothing_unpacked("text")),
    query("a folder named like a package file", ["-i", "meta", tkg("dir")], 1, files={tkg("dir"): Dir()},
          check=whole(f"Invalid argument '{tkg('dir')}' !\n")),
]

# ---- documents that are not XML ------------------------------------------------------------------

BROKEN = zip_bytes([("meta.xml", NOT_XML), ("private.xml", b"plain words only\n"), ("depends.xml", NOT_XML),
                    ("manifest.xml", b"no entries here\n")])
DOCUMENT_CASES = [
    query(f"meta document that is not XML: {' '.join(args)}", args + [tkg("noxml")], 1,
          files={tkg("noxml"): BROKEN}, check=whole(lines + "Invalid or corrupt package [noxml] !\n"))
    for args, lines in ((["-i", "meta"], NOT_XML_LINES), (["-m"], NOT_XML_LINES), (["-s"], NOT_XML_LINES),
                        (["-D"], NOT_XML_LINES), (["-i", "private"], ""))
] + [
    query("dependency document that is not XML lists nothing", ["-d", tkg("noxml")], 0,
          files={tkg("noxml"): BROKEN}, check=whole(NOT_XML_LINES)),
    query("manifest document without entries lists nothing", ["-M", tkg("noxml")], 0,
          files={tkg("noxml"): BROKEN}, check=whole("")),
]



CASES = NAME_CASES + CONDITION_CASES + FILE_CASES + DOCUMENT_CASES
