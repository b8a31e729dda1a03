#!/usr/bin/env bash
# Query benchmark: the tolvan binary against the sqlite3 shell on a large
# generated distribution. Run as root; never part of the unit tests.
#
#  1. builds the tolvan binary (RelWithDebInfo) in its own build folder;
#  2. generates a synthetic distribution (BENCH_PACKAGES packages,
#     BENCH_MANIFEST_ROWS manifest rows, repository keys imported as on an
#     installed system, so that the start-up key check neither runs gpg nor
#     stops at its prompt) into that folder, once: it is kept, and made again
#     only when the generator or its options change;
#  3. in a private mount namespace (bench/query-namespace.sh: overlays over
#     /etc, /var, /sbin and /root, tmpfs /run and /tmp, the generated folder as
#     /etc/tolvan) times each query as a whole process, and the sqlite3 shell
#     running the same statements on the same files, in the same run, then
#     prints the ratios and fails when one is above BENCH_LIMIT.
#
# Before timing, each pair is run once and the package names and paths in
# both outputs are compared, so that the two sides answer the same question.
#
# Environment: BENCH_BUILD_DIR (build-qbench), BENCH_PACKAGES (30000),
# BENCH_MANIFEST_ROWS (1000000), BENCH_RUNS (minimum runs per command, 20),
# BENCH_WARMUP (3), BENCH_LIMIT (1.5); BENCH_NAME, BENCH_WORD, BENCH_PATH (the
# package, search word and file queried, plain lower-case words; by default a
# package from the middle of the set, "kernel" and that package's first
# file); BENCH_TOLVAN (a binary
# to time instead of the one built here, e.g. an older build to compare).
# hyperfine is used when installed (BENCH_HYPERFINE=0: never), else a
# best-of-BENCH_RUNS loop in bash, whose own fork time (about a millisecond)
# is counted on both sides and so pulls the ratios towards 1.
set -euo pipefail

# ---- inside the namespace: the measurements --------------------------------

# The statements of each query as the sqlite3 shell runs them: the databases
# are attached as the program attaches them, then the SELECT(s) the program
# runs for the command (db/catalogue.cpp, app/queries/search.cpp).
attach_sql() {
    cat <<'EOF'
ATTACH DATABASE '/etc/tolvan/descriptions.db' AS 'descriptions';
ATTACH DATABASE '/etc/tolvan/updates.db' AS 'updates';
ATTACH DATABASE '/etc/tolvan/manifests.db' AS 'manifests';
EOF
}

# An SQL string literal: the value in single quotes, inner ones doubled.
sql_literal() { printf "'%s'" "${1//\'/\'\'}"; }

# TEXT with "\", "%" and "_" escaped by a backslash, as the program escapes a
# name or word it looks for with LIKE ... ESCAPE '\'.
like_escaped() {
    local text=${1//\\/\\\\}
    text=${text//%/\\%}
    printf '%s' "${text//_/\\_}"
}

listing_columns="SELECT identifier,type,title,version,section,priority,source,repository,filepath,algorithm,signature,footprint,size,status FROM packages WHERE"

# QUERY VALUE -> the SQL text.
query_sql() {
    local like
    like=$(like_escaped "$2")
    attach_sql
    case $1 in
    list-all)
        echo "$listing_columns \"identifier\" LIKE $(sql_literal "%$like%") ESCAPE '\\';" ;;
    search)
        echo "$listing_columns \"identifier\" LIKE $(sql_literal "%$like%") ESCAPE '\\';"
        echo "$listing_columns identifier IN (SELECT identifier FROM descriptions.descriptions WHERE" \
             "(( (\"tags\" LIKE $(sql_literal "% $like%") ESCAPE '\\' OR \"tags\" LIKE $(sql_literal "%$like %") ESCAPE '\\'))" \
             "OR ( (\"text\" LIKE $(sql_literal "% $like%") ESCAPE '\\' OR \"text\" LIKE $(sql_literal "%$like %") ESCAPE '\\')))" \
             "AND locale = 'en_US');" ;;
    info-meta)
        echo "SELECT * FROM packages WHERE identifier = $(sql_literal "$2") ORDER BY version DESC;" ;;
    owner-path)
        echo "SELECT identifier,version,mimetype,path FROM manifests.manifests WHERE path = $(sql_literal "$2");" ;;
    owner-name)
        # The file-name search passes the name to LIKE as given.
        echo "SELECT identifier,version,mimetype,path FROM manifests.manifests WHERE basename LIKE $(sql_literal "%$2%");" ;;
    esac
}

# QUERY VALUE -> the tolvan arguments, one per line.
query_args() {
    case $1 in
    list-all) printf '%s\n' -l all "$2" ;;
    search) printf '%s\n' -S "$2" ;;
    info-meta) printf '%s\n' -i meta "$2" ;;
    owner-path) printf '%s\n' -E -x "$2" ;;
    owner-name) printf '%s\n' -e "$2" ;;
    esac
}

# The package names and file paths an output mentions, sorted and unique.
mentions() { grep -oE '(synth-[a-z]+-[0-9]+|(^|[ |])/[^ |]+)' | sed 's/^[ |]//' | sort -u; }

# best_time COMMAND...: the shortest wall time of BENCH_RUNS runs (after
# BENCH_WARMUP untimed ones), in seconds. The clock is bash's own, so that no
# helper process is timed with the command.
best_time() {
    local best="" start took run
    for ((run = 0; run < warmup; run++)); do "$@" >/dev/null 2>&1 || true; done
    for ((run = 0; run < runs; run++)); do
        start=$EPOCHREALTIME
        "$@" >/dev/null 2>&1 || true
        took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')
        if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
    done
    echo "$best"
}

# measure LABEL TOLVAN_ARGS_FILE SQL_FILE: prints the median seconds of
# tolvan and of sqlite3, then their fastest seconds.
measure() {
    local label=$1 sql=$3 json ours theirs
    local -a args
    mapfile -t args <"$2"
    if [ "${BENCH_HYPERFINE:-1}" != 0 ] && command -v hyperfine >/dev/null; then
        json=$work/$label.json
        # The sqlite3 shell reads its statements with ".read", so that both
        # commands run without a shell in between (-N).
        hyperfine -N --style none --output pipe --warmup "$warmup" --min-runs "$runs" --export-json "$json" \
            "$TOLVAN ${args[*]}" "sqlite3 -batch -readonly /etc/tolvan/packages.db '.read $sql'" \
            >/dev/null 2>"$work/$label.hyperfine"
        python3 -c '
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print(" ".join("%.6f" % r[k] for k in ("median", "min") for r in results))' "$json"
    else
        ours=$(best_time "$TOLVAN" "${args[@]}")
        theirs=$(best_time sqlite3 -batch -readonly /etc/tolvan/packages.db ".read $sql")
        echo "$ours $theirs $ours $theirs"
    fi
}

measure_all() {
    work=$(mktemp -d /tmp/query-bench-XXXXXX)
    cd /
    local -a queries=(
        "list-all|$BENCH_NAME"
        "search|$BENCH_WORD"
        "info-meta|$BENCH_NAME"
        "owner-path|$BENCH_PATH"
        "owner-name|$BENCH_NAME"
    )
    local status=0 item label value args_file sql_file ours theirs t_ours t_shell m_ours m_shell ratio fastest verdict
    local -a args
    # Page cache warm: both sides read the same files, the first run pays for disk.
    cat /etc/tolvan/*.db >/dev/null
    printf '%-11s %-44s %9s %9s %6s %9s\n' query "tolvan command" "tolvan s" "sqlite3 s" ratio "(fastest)"
    for item in "${queries[@]}"; do
        label=${item%%|*}
        value=${item#*|}
        args_file=$work/$label.args
        sql_file=$work/$label.sql
        query_args "$label" "$value" >"$args_file"
        query_sql "$label" "$value" >"$sql_file"
        mapfile -t args <"$args_file"
        if ! ours=$("$TOLVAN" -z "${args[@]}" 2>"$work/$label.err"); then
            echo "!! $label: tolvan ${args[*]} failed:"
            sed 's/^/   /' "$work/$label.err"
            status=1
            continue
        fi
        theirs=$(sqlite3 -batch -readonly /etc/tolvan/packages.db ".read $sql_file")
        if [ "$(mentions <<<"$ours")" != "$(mentions <<<"$theirs")" ]; then
            echo "!! $label: tolvan and sqlite3 disagree:"
            diff <(mentions <<<"$ours") <(mentions <<<"$theirs") | head -n 10 | sed 's/^/   /'
            status=1
            continue
        fi
        if [ -z "$(mentions <<<"$theirs")" ]; then
            echo "!! $label: the query finds nothing; pick another value"
            status=1
            continue
        fi
        read -r t_ours t_shell m_ours m_shell < <(measure "$label" "$args_file" "$sql_file")
        ratio=$(awk -v a="$t_ours" -v b="$t_shell" 'BEGIN { printf "%.2f", a / b }')
        fastest=$(awk -v a="$m_ours" -v b="$m_shell" 'BEGIN { printf "%.2f", a / b }')
        verdict=ok
        if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
            verdict="ABOVE ${limit}x"
            status=1
        fi
        printf '%-11s %-44s %9.4f %9.4f %6s %9s  %s\n' "$label" "tolvan ${args[*]}" "$t_ours" "$t_shell" "$ratio" \
            "($fastest)" "$verdict"
    done
    rm -rf "$work"
    return $status
}

runs=${BENCH_RUNS:-20}
warmup=${BENCH_WARMUP:-3}
limit=${BENCH_LIMIT:-1.5}

if [ "${1:-}" = --measure ]; then
    measure_all
    exit $?
fi

# ---- outside: build, generate, enter the namespace --------------------------

cd "$(dirname "$0")/.."
root=$PWD
build=${BENCH_BUILD_DIR:-$root/build-qbench}
packages=${BENCH_PACKAGES:-30000}
rows=${BENCH_MANIFEST_ROWS:-1000000}

if [ "$(id -u)" != 0 ]; then
    echo "$0: needs root (the program runs as root in a private mount namespace)" >&2
    exit 1
fi
for tool in sqlite3 unshare python3; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVAN_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvan -j 2 >/dev/null
binary=${BENCH_TOLVAN:-$build/tolvan}

generator=$root/tools/gendistro/gendistro.py
options=(--synthetic "$packages" --manifest-rows "$rows" --gen-key --import-keys --quiet)
distro=$build/query-distro-$packages-$rows
stamp="$(sha256sum "$generator" | cut -d' ' -f1) ${options[*]}"
if [ ! -f "$distro.done" ] || [ "$(cat "$distro.done")" != "$stamp" ]; then
    echo "== generating $packages packages with $rows manifest rows into $distro"
    rm -rf "$distro" "$distro.done"
    python3 "$generator" --out "$distro" "${options[@]}"
    echo "$stamp" >"$distro.done"
fi

# A package, a word of the descriptions and a file from the middle of the set.
middle=$((packages / 2))
name=$(sqlite3 -readonly "$distro/etc/tolvan/packages.db" \
    "SELECT identifier FROM packages ORDER BY rowid LIMIT 1 OFFSET $middle;")
path=$(sqlite3 -readonly "$distro/etc/tolvan/manifests.db" \
    "SELECT path FROM manifests WHERE identifier = '${name//\'/\'\'}' ORDER BY path LIMIT 1;")

echo "== $packages packages, $rows manifest rows; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "${BENCH_HYPERFINE:-1}" != 0 ] && command -v hyperfine >/dev/null; then
    echo "== wall time of whole processes (hyperfine): median of at least $runs runs (ratio of the fastest in brackets)"
else
    echo "== wall time of whole processes (no hyperfine): fastest of $runs runs"
fi
BENCH_NAME=${BENCH_NAME:-$name} BENCH_WORD=${BENCH_WORD:-kernel} BENCH_PATH=${BENCH_PATH:-$path} \
BENCH_RUNS=$runs BENCH_WARMUP=$warmup BENCH_LIMIT=$limit BENCH_HYPERFINE=${BENCH_HYPERFINE:-1} \
    "$root/bench/query-namespace.sh" "$distro/etc/tolvan" "$binary" bash "$root/bench/bench-queries.sh" --measure
