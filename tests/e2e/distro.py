"""Generated sample distributions for the end-to-end scenarios.

    from distro import sample
    root = sample()                      # the checked-in description, keys imported
    root = sample("--layout", "v1")      # any generator options

Each distinct option list is generated once per work folder (the runner's
--work, exported as TOLVAN_E2E_WORK) and reused; the answer is the output
folder: ROOT/etc/tolvan is the configuration folder, ROOT/repo the repository.
Use it in a Case as trees={"/etc/tolvan": root + "/etc/tolvan"}.
"""

import hashlib
import os
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = os.path.join(SOURCE, "tools", "gendistro", "gendistro.py")
DEFAULT_OPTIONS = ("--gen-key", "--import-keys")


def sample(*options: str, keys: bool = True) -> str:
    args = (DEFAULT_OPTIONS if keys else ()) + tuple(options)
    work = os.environ.get("TOLVAN_E2E_WORK", os.path.join(SOURCE, "build", "e2e-work"))
    # The tag covers the generator and its description too, so a kept work
    # folder never serves a sample made by an older generator.
    digest = hashlib.sha256("\0".join(args).encode())
    for path in (GENERATOR, os.path.join(os.path.dirname(GENERATOR), "sample.json")):
        with open(path, "rb") as f:
            digest.update(f.read())
    tag = digest.hexdigest()[:12]
    out = os.path.join(work, "distros", tag)
    done = out + ".done"
    if not os.path.exists(done):
        subprocess.run([sys.executable, GENERATOR, "--out", out, "--quiet", *args], check=True)
        open(done, "w").close()
    return out
