#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz, replays the kept
# regression inputs of each target, then fuzzes each target for SECONDS on a
# working copy of its seed corpus. Exits non-zero when any input crashes.
#
#   fuzz/run-fuzzers.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(fuzz_keyvalue fuzz_xml fuzz_readline fuzz_split fuzz_decode)
fi

build=$root/build-fuzz
work=$root/fuzz/corpus-work
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

# Longest input per target: the XML window is 4 096 bytes and a logical line
# is 32 781 bytes before the line buffer must grow.
mkdir -p "$work"
declare -A max_len=([fuzz_xml]=20000 [fuzz_readline]=70000 [fuzz_keyvalue]=8192 [fuzz_split]=8192 [fuzz_decode]=8192)

# A build folder configured earlier with another compiler is started afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTOLVAN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}

failed=()
for target in "${targets[@]}"; do
    binary=$build/fuzz/$target
    regressions=$root/fuzz/regressions/$target
    mapfile -t inputs < <(find "$regressions" -type f ! -name '.*' 2>/dev/null | sort)
    if ((${#inputs[@]})); then
        echo "== $target: ${#inputs[@]} regression inputs"
        if ! "$binary" "${inputs[@]}" >"$work/$target-regressions.log" 2>&1; then
            echo "!! $target: a regression input fails; see $work/$target-regressions.log"
            tail -n 40 "$work/$target-regressions.log"
            failed+=("$target (regressions)")
            continue
        fi
    fi

    corpus=$work/$target
    artifacts=$work/$target-artifacts/
    rm -rf "$corpus" "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp -r "$root/fuzz/corpus/$target/." "$corpus/" 2>/dev/null || true
    echo "== $target: fuzzing for ${seconds}s"
    if ! "$binary" -max_total_time="$seconds" -timeout=20 -max_len="${max_len[$target]:-8192}" \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" >"$work/$target.log" 2>&1; then
        echo "!! $target: crash; input kept in $artifacts"
        tail -n 60 "$work/$target.log"
        failed+=("$target")
        continue
    fi
    grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$work/$target.log" | tail -n 1 || true
done

if ((${#failed[@]})); then
    echo "fuzzing failed: ${failed[*]}"
    exit 1
fi
echo "fuzzing passed: ${targets[*]}"
