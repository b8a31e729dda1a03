#!/usr/bin/env bash
# The main job, shown on a throwaway root: installs what it needs, builds
# tolvan, generates the sample distribution and, inside a private mount
# namespace (the machine's /etc, /var, /sbin, /run and /tmp stay as they
# are), takes a short tour of queries against it.
set -euo pipefail
cd "$(dirname "$0")/.."

# ---- inside the namespace: bash scripts/demo.sh --inside DEMO_FOLDER ----
if [ "${1:-}" = "--inside" ]; then
    demo=$2
    mount --make-rprivate /
    mount -t tmpfs demo-run /run
    mkdir -p /run/demo/work /run/demo/scratch
    mount --bind "$demo" /run/demo/work
    for d in etc var sbin; do
        mkdir -p "/run/demo/scratch/$d.up" "/run/demo/scratch/$d.wk"
        mount -t overlay overlay \
            -o "lowerdir=/$d,upperdir=/run/demo/scratch/$d.up,workdir=/run/demo/scratch/$d.wk" "/$d"
    done
    mount -t tmpfs demo-tmp /tmp
    rm -rf /etc/tolvan /etc/packager /var/lib/tolvan /var/cache/tolvan
    cp -a /run/demo/work/dist/etc/tolvan /etc/tolvan
    echo UTC > /etc/timezone
    mkdir -p /var/tmp/demo
    cp /run/demo/work/dist/repo/corvelos/slackware/All/bash_*.tkg /var/tmp/demo/ 2>/dev/null || true
    tolvan=/run/demo/work/tolvan

    show() {
        printf '\n\033[1m$ tolvan %s\033[0m\n' "$*"
        "$tolvan" "$@" 2>/dev/null || printf '(exit status %d)\n' "$?"
    }
    show -V
    show -Q os-release
    show -l all 'b*'
    show -l section editors
    show -S shell
    show -s bash
    show -i meta openssh
    show -D vim
    show -d xfce4-session
    show -r glibc
    show -M bash
    show -e bash
    show -E -x /bin/bash
    show -fsexpr -i meta nano
    show -fcsv -l all 'py*'
    show -a
    show -S 'editors/extra'
    show -S 'xfce/*'
    for file in /var/tmp/demo/*.tkg; do
        [ -f "$file" ] && show -i meta "$file"
    done
    show -I bash
    exit 0
fi

# ---- outside: set up, then enter the namespace ----
[ "$(id -u)" -eq 0 ] || { echo "run the demo as root" >&2; exit 1; }
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tolvan -j "$(nproc)"

demo=$(pwd)/build/demo
rm -rf "$demo"
mkdir -p "$demo"
python3 tools/gendistro/gendistro.py --out "$demo/dist" --gen-key --import-keys --quiet
cp build/tolvan "$demo/tolvan"
unshare --mount --propagation private bash "$0" --inside "$demo"
