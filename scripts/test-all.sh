#!/usr/bin/env bash
# Runs every test on a Debian 12 machine as root: installs what it needs,
# builds the normal and the sanitizer configurations, runs CTest on both, then
# gives each fuzz target a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run the tests as root" >&2; exit 1; }

bash scripts/install-deps.sh

jobs=$(nproc)
build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"

build build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVAN_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -x fuzz/run-fuzzers.sh ]; then
    fuzz/run-fuzzers.sh "${FUZZ_SECONDS:-20}"
fi
