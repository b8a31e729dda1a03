#!/usr/bin/env bash
# Runs a command as root in a private mount namespace laid out like the
# end-to-end runner's (tests/e2e/runner.py): /etc, /var, /sbin and /root are
# overlays with tmpfs upper layers, /run and /tmp are fresh tmpfs mounts, and
# /etc/tolvan is the given configuration folder (an overlay too, so the
# generated files are read in place and never changed). The mounts are set up
# once; everything COMMAND starts runs inside them.
#
# Unlike the runner, the process namespace stays the machine's: the program's
# jail check reads every process's command line under /proc at each start,
# and a private pid namespace would leave it a handful of processes to read,
# hiding a cost that every real run pays.
#
#     query-namespace.sh CONF_DIR TOLVAN_BINARY COMMAND [ARG...]
#
# COMMAND sees the binary as $TOLVAN (a path under /run). Nothing on the real
# machine changes: the namespace and its mounts vanish when COMMAND ends.
set -euo pipefail

if (($# < 3)); then
    echo "usage: $0 CONF_DIR TOLVAN_BINARY COMMAND [ARG...]" >&2
    exit 2
fi
if [ "$(id -u)" != 0 ]; then
    echo "$0: needs root (it makes a private mount namespace)" >&2
    exit 1
fi

if [ "${TOLVAN_QUERY_NS:-}" != inside ]; then
    self=$(readlink -f "$0")
    TOLVAN_QUERY_NS=inside exec unshare --mount --propagation private "$self" "$@"
fi

conf=$(readlink -f "$1")
binary=$(readlink -f "$2")
shift 2
[ -f "$conf/packages.db" ] || { echo "$0: no packages.db in $conf" >&2; exit 1; }
[ -x "$binary" ] || { echo "$0: $binary is not executable" >&2; exit 1; }

mount --make-rprivate /
# The configuration folder or the binary may live under /tmp or /run, which
# are replaced below: reach both through bind mounts in the new /run first.
mount -t tmpfs tolvan-run /run
base=/run/tolvan-bench
mkdir -p "$base/conf" "$base/bin" "$base/scratch"
mount --bind "$conf" "$base/conf"
mount --bind "$(dirname "$binary")" "$base/bin"
for d in etc var sbin root; do
    mkdir -p "$base/scratch/$d.up" "$base/scratch/$d.wk"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$base/scratch/$d.up,workdir=$base/scratch/$d.wk" "/$d"
done
mount -t tmpfs tolvan-tmp /tmp
# The machine's own configuration of the program is not part of the run.
rm -rf /etc/tolvan /etc/packager /var/lib/tolvan /var/cache/tolvan
mkdir -p /etc/tolvan "$base/scratch/conf.up" "$base/scratch/conf.wk"
mount -t overlay overlay -o "lowerdir=$base/conf,upperdir=$base/scratch/conf.up,workdir=$base/scratch/conf.wk" /etc/tolvan
echo UTC >/etc/timezone

export TOLVAN=$base/bin/$(basename "$binary")
unset TOLVAN_QUERY_NS
exec "$@"
