#!/usr/bin/env bash
# Robustness: write runs killed at every call and at random moments, power
# cuts at every call, full disks and short writes, an error at every call of
# write, read and backup runs, concurrent runs and
# arguments at their limits (GoogleTest suites, which print their figures),
# then each libFuzzer target for a bounded time (NVRAM_FUZZ_SECONDS, 60 by
# default). Installs what it needs; build directories of its own.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin robustness

FUZZ_SECONDS="${NVRAM_FUZZ_SECONDS:-60}"
apt_install g++ cmake make libgtest-dev libgmock-dev googletest \
  clang libclang-rt-14-dev

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== robustness tests"
cmake -S . -B build-robust -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-robust -j2 --target kill_test power_loss_test \
  disk_full_test io_error_test concurrent_runs_test limits_test >/dev/null
for test in kill_test power_loss_test disk_full_test io_error_test concurrent_runs_test limits_test; do
  if ! timeout 900 "build-robust/tests/robustness/$test" >"$work/$test.log" 2>&1; then
    cat "$work/$test.log"
    fail "FAILED: $test"
  fi
  grep -E '^\[ *(FIGURES|SKIPPED|PASSED) *\]' "$work/$test.log" | sed "s/^/$test: /" || true
done

echo "== fuzzing, ${FUZZ_SECONDS} s per target"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DNVRAM_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2 >/dev/null
run_fuzzer() {
  local target="$1" seeds="$2"
  shift 2
  mkdir -p "$work/$target"
  cp "fuzz/seeds/$seeds/"* "$work/$target/"
  if ! timeout $((FUZZ_SECONDS + 300)) "build-fuzz/fuzz/$target" \
      -max_total_time="$FUZZ_SECONDS" -artifact_prefix="$work/" "$@" \
      "$work/$target" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    fail "FAILED: $target"
  fi
  echo "$target: $(grep -E '^Done [0-9]+ runs' "$work/$target.log")," \
       "corpus $(find "$work/$target" -type f | wc -l) inputs"
}
run_fuzzer fuzz_do_write do_write -max_len=512 -dict=fuzz/do_write.dict
run_fuzzer fuzz_read_records read_records -max_len=1100
run_fuzzer fuzz_check_acceptance check_acceptance -max_len=512 -dict=fuzz/do_write.dict
