#!/usr/bin/env bash
# Installs what the tests need, builds, and runs the whole suite through ctest.
#   scripts/test.sh              the plain build (build/)
#   scripts/test.sh --sanitize   the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#                                (build-asan/); the first finding ends the test that made it
#   scripts/test.sh --tsan       the same suite built with ThreadSanitizer (build-tsan/)
#   scripts/test.sh --fuzz-smoke each fuzz target for a few seconds (build-fuzz/, clang)
#   scripts/test.sh --format-check  every C++ source against .clang-format (no build)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

mode=plain
case "${1:-}" in
    "") ;;
    --sanitize) mode=sanitize ;;
    --tsan) mode=tsan ;;
    --fuzz-smoke) mode=fuzz ;;
    --format-check) mode=format ;;
    *) echo "usage: scripts/test.sh [--sanitize | --tsan | --fuzz-smoke | --format-check]" >&2; exit 2 ;;
esac

if [ "$mode" = format ]; then
    ensure_packages cmake ninja-build clang-format
    cmake -S . -B build-format -G Ninja -DRELAYMARK_BUILD_TESTS=OFF -DRELAYMARK_BUILD_GUI=OFF >/dev/null
    exec cmake --build build-format --target format-check
fi

if [ "$mode" = fuzz ]; then
    exec bash scripts/fuzz.sh --smoke "${RELAYMARK_FUZZ_SMOKE_SECONDS:-5}"
fi

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

if [ "$mode" = plain ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build
    ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
    exit 0
fi

# Runs the suite of a sanitized build, then fails when a log in its sanitizer-logs folder holds a report
# (one from a child process whose exit status a test does not look at would otherwise be lost).
# Sanitized code runs a few times slower; the time limit grows with it.
run_and_collect() { # $1: build folder, $2: what a report says (grep -E), $3: the heading
    local status=0 reports
    ctest --test-dir "$1" --output-on-failure -j "$(nproc)" --timeout 900 || status=$?
    reports=$(grep -lE "$2" "$1"/sanitizer-logs/* 2>/dev/null || true)
    if [ -n "$reports" ]; then
        echo "$3:" >&2
        for f in $reports; do
            echo "== $f" >&2
            cat "$f" >&2
        done
        status=1
    fi
    exit $status
}

if [ "$mode" = tsan ]; then
    # Every data race is a failure. Qt and libcurl are not instrumented; the suppressions name what they do
    # behind our back, never our own code.
    tsan="-fsanitize=thread -fno-omit-frame-pointer"
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS="$tsan -Wno-maybe-uninitialized -Wno-tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" \
        -DCMAKE_SHARED_LINKER_FLAGS="$tsan" >/dev/null
    logs=$PWD/build-tsan/sanitizer-logs
    rm -rf "$logs"
    mkdir -p "$logs"
    # The build runs a Qt program too (it paints the icons), so the options hold for the build as well.
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp:log_path=$logs/tsan${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
    cmake --build build-tsan
    run_and_collect build-tsan 'WARNING: ThreadSanitizer|ERROR: ThreadSanitizer' "ThreadSanitizer reports"
fi

# Sanitized: every error is fatal (no recovery), leaks are errors too. Child processes the tests start
# (relaymarkd) are built the same way and inherit the options.
# GCC's uninitialised-use analysis misfires on sanitized code (std::regex, std::function), so that one
# warning is off here; the plain build keeps it.
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$san -Wno-maybe-uninitialized" -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" >/dev/null
cmake --build build-asan
# Reports go to files as well as failing the process, so that one from a child process whose exit status
# a test does not look at (relaymarkd, a shell) is not lost either.
logs=$PWD/build-asan/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:log_path=$logs/asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# A log may hold only the list of suppressions used; a report says ERROR or runtime error.
run_and_collect build-asan 'ERROR: |runtime error' "sanitizer reports"
