#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
    libsqlite3-dev sqlite3 zlib1g-dev nettle-dev libglib2.0-dev uuid-dev libgtest-dev
    python3 curl wget aria2 rsync tftpd-hpa tftp-hpa gnupg signify-openbsd
    unzip zip tar xz-utils bzip2 lz4 util-linux zbar-tools qrencode
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
