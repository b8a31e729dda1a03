#!/usr/bin/env bash
# Core benchmarks. Builds bench_core (Release) in build-bench, then
#  - hashes a 200 MB file with fileDigest and with the coreutils tools in the
#    same run (best of BENCH_RUNS each, page cache warm), prints the ratios and
#    fails when fileDigest is slower than BENCH_LIMIT times the tool;
#  - reads a large generated key-value file and large generated XML documents
#    and prints their throughput in MB/s.
# Environment: BENCH_SIZE_MB (200), BENCH_RUNS (3), BENCH_LIMIT (1.2),
# BENCH_BUILD_DIR (build-bench). Never part of the unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BENCH_BUILD_DIR:-$root/build-bench}
size_mb=${BENCH_SIZE_MB:-200}
runs=${BENCH_RUNS:-3}
limit=${BENCH_LIMIT:-1.2}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAN_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_core -j 2 >/dev/null
bench=$build/bench/bench_core

tmp=$(mktemp -d /tmp/tolvan-bench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

now() { date +%s.%N; }

# best_time COMMAND...: the shortest wall time of BENCH_RUNS runs, in seconds.
best_time() {
    local best="" start end took
    for ((run = 0; run < runs; run++)); do
        start=$(now)
        "$@" >/dev/null
        end=$(now)
        took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
    done
    echo "$best"
}

mbps() {  # BYTES SECONDS
    awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0) ? n / 1048576 / s : 0 }'
}

echo "== fileDigest against coreutils on ${size_mb} MB"
data=$tmp/data.bin
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$data"
cat "$data" >/dev/null
bytes=$(stat -c %s "$data")
status=0
for pair in 0:md5sum 1:sha1sum 4:sha256sum 6:sha512sum; do
    code=${pair%%:*}
    tool=${pair#*:}
    ours=$("$bench" digest "$code" "$data" | head -n 1)
    theirs=$("$tool" "$data" | cut -d' ' -f1)
    if [ "$ours" != "$theirs" ]; then
        echo "!! code $code: fileDigest $ours differs from $tool $theirs"
        status=1
        continue
    fi
    t_ours=$(best_time "$bench" digest "$code" "$data")
    t_tool=$(best_time "$tool" "$data")
    ratio=$(awk -v a="$t_ours" -v b="$t_tool" 'BEGIN { printf "%.2f", a / b }')
    verdict=ok
    if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
        verdict="SLOWER THAN ${limit}x"
        status=1
    fi
    printf '%-10s fileDigest %7.3fs (%6s MB/s)  %-9s %7.3fs (%6s MB/s)  ratio %s  %s\n' \
        "code $code" "$t_ours" "$(mbps "$bytes" "$t_ours")" "$tool" "$t_tool" "$(mbps "$bytes" "$t_tool")" \
        "$ratio" "$verdict"
done

echo "== key-value reader"
kv=$tmp/big.cfg
awk 'BEGIN {
    print "[settings]"
    for (s = 0; s < 2000; s++) {
        printf "[section%d]\n# comment line %d\n", s, s
        for (k = 0; k < 250; k++) printf "key%d = value number %d of section %d, with some words\n", k, k, s
        printf "[/section%d]\n", s
    }
    print "[/settings]"
}' >"$kv"
kv_bytes=$(stat -c %s "$kv")
t_kv=$(best_time "$bench" keyvalue "$kv")
printf 'StringMap::read  %6.1f MB in %7.3fs  %8s MB/s  (%s entries)\n' \
    "$(awk -v n="$kv_bytes" 'BEGIN { print n / 1048576 }')" "$t_kv" "$(mbps "$kv_bytes" "$t_kv")" \
    "$("$bench" keyvalue "$kv" | head -n 1)"

echo "== XML reader"
manifest=$tmp/manifest.xml
awk 'BEGIN {
    print "<?xml version=\"1.0\"?>\n<manifest:manifest xmlns:manifest=\"urn:tolvan\">"
    for (i = 0; i < 200000; i++)
        printf "  <manifest:entry manifest:url=\"usr/share/doc/pkg%d/file%d.txt\" manifest:size=\"%d\" manifest:posix=\"33188\" manifest:owner=\"root\" manifest:group=\"root\" manifest:date=\"1700000000\" manifest:mimetype=\"text/plain\" manifest:doctype=\"file\"/>\n", i % 97, i, i * 7
    print "</manifest:manifest>"
}' >"$manifest"
feed=$tmp/feed.xml
awk 'BEGIN {
    print "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>News</title>"
    for (i = 0; i < 50000; i++)
        printf "<item><title>Item %d</title><link>https://example.org/news/%d</link><description><![CDATA[<p>Body of item %d with &amp; entities and some longer text to read through.</p>]]></description></item>\n", i, i, i
    print "</channel></rss>"
}' >"$feed"
for doc in "$manifest" "$feed"; do
    doc_bytes=$(stat -c %s "$doc")
    t_doc=$(best_time "$bench" xml "$doc")
    printf 'XmlReader %-13s %6.1f MB in %7.3fs  %8s MB/s  (%s records)\n' "$(basename "$doc")" \
        "$(awk -v n="$doc_bytes" 'BEGIN { print n / 1048576 }')" "$t_doc" "$(mbps "$doc_bytes" "$t_doc")" \
        "$("$bench" xml "$doc" | head -n 1)"
done

exit $status
