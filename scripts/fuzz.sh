#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for SECONDS (default 60) on its seed
# corpus, printing the executions and findings of every target.
#   scripts/fuzz.sh [SECONDS] [TARGET...]        e.g. scripts/fuzz.sh 600 template settings_file
#   scripts/fuzz.sh --smoke [SECONDS]            the short run of the test suite (default 5 s a target)
# Inputs a run discovers go to build-fuzz/corpus/<target>/, never into the repository; a finding is saved
# in build-fuzz/findings/<target>/ and the script exits 1. Once fixed, copy the input to
# fuzz/corpus/<target>/ so that every later run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

smoke=0
if [ "${1:-}" = --smoke ]; then
    smoke=1
    shift
fi
seconds=${1:-$([ $smoke = 1 ] && echo 5 || echo 60)}
shift || true
case "$seconds" in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [--smoke] [SECONDS] [TARGET...]" >&2; exit 2 ;; esac

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in fuzz/*_fuzz.cpp; do
        f=${f#fuzz/}
        targets+=("${f%_fuzz.cpp}")
    done
fi

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRELAYMARK_BUILD_FUZZ=ON -DRELAYMARK_BUILD_GUI=OFF -DRELAYMARK_BUILD_TESTS=OFF >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("${t}_fuzz"); done
cmake --build build-fuzz --target "${build_targets[@]}" | grep -vE '^\[[0-9]+/[0-9]+\] ' || true

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
failed=0
total=0
for t in "${targets[@]}"; do
    bin=build-fuzz/fuzz/${t}_fuzz
    work=build-fuzz/corpus/$t
    findings=build-fuzz/findings/$t
    log=build-fuzz/logs/$t.log
    mkdir -p "$work" "$findings" "$(dirname "$log")" "fuzz/corpus/$t"
    before=$(find "$findings" -type f | wc -l)
    status=0
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    found=$(( $(find "$findings" -type f | wc -l) - before ))
    if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
    total=$((total + ${execs:-0}))
    printf '%-14s %12s executions in %s s, %d findings, corpus %d inputs\n' "$t" "${execs:-0}" "$seconds" "$found" \
        "$(find "$work" "fuzz/corpus/$t" -type f | wc -l)"
    if [ "$found" -ne 0 ]; then
        failed=1
        echo "  see $log and $findings/" >&2
        grep -E 'ERROR|check failed|SUMMARY' "$log" | head -5 | sed 's/^/  /' >&2 || true
    fi
done
echo "fuzz total: $total executions, $([ $failed = 0 ] && echo "no findings" || echo "FINDINGS")"
exit $failed
