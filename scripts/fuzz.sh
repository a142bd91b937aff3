#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) into build/fuzz and runs each for SECONDS seconds, on a corpus that starts from the
# simulated broker's frames and grows under build/fuzz/corpus; the targets run side by side. Fails when a target crashes,
# hangs, breaks an invariant or gets a sanitizer report; its input is saved in build/fuzz/crashes.
# Usage: scripts/fuzz.sh [SECONDS (default 20)] [TARGET...]   (KORVEX_JOBS=N limits build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/need-packages.sh clang libclang-rt-14-dev cmake ninja-build libssl-dev openssl \
    nlohmann-json3-dev python3

seconds=20
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
dir=build/fuzz
cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$dir" ${KORVEX_JOBS:+-j"$KORVEX_JOBS"}
rm -rf "$dir/seeds" && python3 fuzz/make_seeds.py "$dir/seeds"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for exe in "$dir"/fuzz_*; do [ -x "$exe" ] && targets+=("${exe##*/fuzz_}"); done
fi
export UBSAN_OPTIONS=print_stacktrace=1
# Leaks are checked after every input. Not at exit: the crypto library's own exit handler frees
# its context first and leaves the providers it held (the legacy one stays loaded by design)
# looking lost.
export ASAN_OPTIONS=leak_check_at_exit=0
mkdir -p "$dir/logs" "$dir/crashes"
# Each target runs in the background, all at once: a target is one process on one core.
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$dir/corpus/$t"
    "$dir/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/crashes/$t-" \
        "$dir/corpus/$t" "$dir/seeds/$t" >"$dir/logs/$t.log" 2>&1 &
    pids+=($!)
done
failed=()
printf '%-14s %12s %12s %8s\n' target inputs per_second corpus
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    log="$dir/logs/$t.log"
    status=0
    wait "${pids[$i]}" || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    printf '%-14s %12s %12s %8s\n' "$t" "${runs:-?}" "${rate:-?}" \
        "$(find "$dir/corpus/$t" -type f | wc -l)"
    if [ $status -ne 0 ]; then
        failed+=("$t")
        echo "---- fuzz_$t failed (exit $status); the end of $log:" >&2
        tail -n 60 "$log" >&2
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
