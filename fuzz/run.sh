#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each of them for the given
# number of seconds (default 20), all at once; fails when any target finds
# a crash, a leak or a broken invariant.
#   fuzz/run.sh [seconds]
set -euo pipefail
seconds="${1:-20}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
targets=(settings_file word_list piped_input reply_output)

# Largest inputs worth trying: beyond the longest text each step keeps.
declare -A max_len=([settings_file]=8192 [word_list]=20000 [piped_input]=20000 [reply_output]=40000)

"$root/tools/install-build-deps.sh" fuzz

cmake -S "$root/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$("$root/tools/jobs.sh")"

# New inputs go to a work corpus under build/; the committed seeds are only read.
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$build/work/$target" "$build/artifacts"
    "$build/${target}_fuzzer" "$build/work/$target" "$root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" >"$build/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    if wait "${pids[$i]}"; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")"
        echo "$target: no crash in ${runs:-?} executions"
    else
        failed=1
        echo "$target: FAILED (log: $build/$target.log)"
        grep -E 'invariant broken|ERROR:|SUMMARY:|Test unit written' "$build/$target.log" | head -5
    fi
done
exit $failed
