#!/usr/bin/env bash
# Builds the mail benchmark in its own folder, runs it, and sets the base64 path beside GNU coreutils'
# base64 -w 76 on the same 10 MiB of data.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELAYMARK_BUILD_BENCH=ON \
    -DRELAYMARK_BUILD_TESTS=OFF -DRELAYMARK_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j2 --target mail_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/attachment.bin"
head -c $((10 * 1024 * 1024)) /dev/urandom >"$data"

RELAYMARK_BENCH_DATA="$data" "$build/bench/mail_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_out="$work/result.json" --benchmark_out_format=json

# Best of 20 runs of coreutils, process start included, output thrown away as ours is.
runs=20
best=0
for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    base64 -w 76 "$data" >/dev/null
    took=$(($(date +%s%N) - start))
    if [ "$best" -eq 0 ] || [ "$took" -lt "$best" ]; then best=$took; fi
done

ours=$(awk -F': ' '/"name": "BM_EncodeBodyBase64\/real_time_median"/ { found = 1 }
    found && /"bytes_per_second"/ { gsub(/[ ,]/, "", $2); print $2; exit }' "$work/result.json")
size=$(stat -c %s "$data")
awk -v ours="$ours" -v size="$size" -v ns="$best" 'BEGIN {
    theirs = size / (ns / 1e9)
    printf "base64 path (EncodeBody, median): %.1f MB/s\n", ours / 1e6
    printf "coreutils base64 -w 76 (best of 20): %.1f MB/s\n", theirs / 1e6
    printf "ratio ours / coreutils: %.2f\n", ours / theirs
}'
