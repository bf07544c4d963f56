#!/usr/bin/env bash
# Runs every test on the builds that `make test` made: unit tests (of the
# release optimisation: the instrumented build's) and script tests on the
# release build, then both again on the sanitizer build, the script tests
# there under relocation stress at two intervals (those that must run
# without it, without it), random programs run lean and traced on each, the
# terminal and process tests on both, and the fuzz targets of the
# sanitizer build, two at a time (as the peer tests are).
set -uo pipefail
cd "$(dirname "$0")/.."
stress=${1:-97}
status=0
# Each step's heading shows the seconds since the run began.
step() { echo "== $* [${SECONDS} s]"; }
# The peer tests against one build, two at a time, each one's output shown
# whole when it ends.
peers() {
  printf '%s\n' tests/peers/*.py |
    xargs -P 2 -I{} sh -c 'out=$(python3 "$1" "$2" 2>&1); s=$?; printf "%s\n" "$out"; exit $s' \
      sh {} "$1"
}

step "the release binary: hardening, system libraries"
python3 tests/run-binary.py build/release/kez || status=1
step "unit tests (release optimisation)"
./build/profile/kez-unit --gtest_brief=1 || status=1
step "script tests (release)"
python3 tests/run-scripts.py build/release/kez || status=1
step "lean and traced evaluation agree (release)"
python3 tests/differential.py build/release/kez 20000 1 || status=1
step "peer tests (release)"
peers build/release/kez || status=1
step "boot pool against the sources (release)"
python3 tests/compare-boot.py build/release/kez || status=1
step "boot functions set only their own words (release)"
./build/release/kez tests/boot/check-locals.kez || status=1
step "terminal tests (release, tmux)"
python3 tests/run-tty.py build/release/kez || status=1
python3 tests/run-gui-tty.py build/release/kez || status=1
step "process tests (release: statuses, signals, streams)"
python3 tests/run-process.py build/release/kez || status=1
step "hostile HTTP server (release)"; python3 tests/http-hostile.py build/release/kez || status=1

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The heaviest script cases (a macro expanded to its limit) take close to
# two minutes under the sanitizers on a slow machine: a hang still ends.
export KEZ_SCRIPT_TIMEOUT=600
step "unit tests (sanitizers)"
./build/asan/kez-unit --gtest_brief=1 || status=1
# The stress runs below take every script case under the sanitizers but
# those marked no-stress, which run here.
step "script tests that run without stress (sanitizers)"
KEZ_SCRIPTS_UNSTRESSED_ONLY=1 python3 tests/run-scripts.py build/asan/kez || status=1
step "lean and traced evaluation agree (sanitizers)"
python3 tests/differential.py build/asan/kez 5000 2 || status=1
step "peer tests (sanitizers)"
peers build/asan/kez || status=1
step "boot pool against the sources (sanitizers)"
python3 tests/compare-boot.py build/asan/kez || status=1
step "terminal tests (sanitizers, tmux)"
python3 tests/run-tty.py build/asan/kez || status=1
python3 tests/run-gui-tty.py build/asan/kez || status=1
step "process tests (sanitizers)"
python3 tests/run-process.py build/asan/kez || status=1
# Two intervals: a long one that lets state build up between moves, and a
# short one that moves buffers inside nearly every evaluation step. The boot
# is the same for every script: it is stressed in one case of its own
# (collector.txt), and the others start stressing when it is done.
for interval in $stress 7; do
  step "script tests (sanitizers, KEZ_GC_STRESS=$interval)"
  KEZ_GC_STRESS=$interval KEZ_GC_STRESS_AFTER_BOOT=1 python3 tests/run-scripts.py build/asan/kez || status=1
  step "lean and traced evaluation agree (sanitizers, KEZ_GC_STRESS=$interval)"
  KEZ_GC_STRESS=$interval KEZ_GC_STRESS_AFTER_BOOT=1 \
    python3 tests/differential.py build/asan/kez $((interval > 50 ? 500 : 60)) $((3 + interval)) || status=1
  [ "$stress" = 7 ] && break
done

# Runs one libFuzzer target of build/asan (tests/fuzz/*.cpp, built by
# `make build-fuzz`) for a few seconds. Its corpus starts with copies of the
# seeds (files, or the files of directories), so that no run writes into them:
#   fuzz TARGET SECONDS [libFuzzer options] -- [seeds]
# It runs in the background, two at a time (fuzz_wait waits for them): a
# run is timed, not counted, so a second core would otherwise stand idle.
# A failed run names itself in $fuzz_failed.
fuzz_failed=$(mktemp)
fuzz() {
  local target=$1 seconds=$2 options=() corpus log=build/asan/$1.log
  shift 2
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  step "fuzzing $target for $seconds s (sanitizers)"
  corpus=$(mktemp -d)
  # Seeds that are absent (a corpus outside CI) are left out.
  for seed in "$@"; do
    if [ -d "$seed" ]; then cp -r "$seed"/. "$corpus"/; elif [ -e "$seed" ]; then cp "$seed" "$corpus"/; fi
  done
  {
    if ./build/asan/"$target" -max_total_time="$seconds" -timeout=5 \
         -artifact_prefix=build/asan/"$target"- "${options[@]}" "$corpus" >"$log" 2>&1; then
      echo "$target: $(tail -1 "$log")"
    else
      tail -40 "$log"
      echo "$target" >>"$fuzz_failed"
    fi
    rm -rf "$corpus"
  } &
}
fuzz_wait() { wait; }
# The seeds first, then the fuzz targets, one line each, two at a time.
# Keep each run short: CI has two cores.
kezbin_seeds=$(mktemp -d)
./build/release/kez tests/fuzz/kezbin-seeds.kez "$kezbin_seeds" || status=1
image_seeds=$(mktemp -d)
./build/release/kez tests/fuzz/image-seeds.kez "$image_seeds" || status=1
deflate_seeds=$(mktemp -d)
python3 tests/fuzz/deflate_seeds.py "$deflate_seeds/inflate" "$deflate_seeds/zlib" \
  "$deflate_seeds/gzip" || status=1
fuzz transcode_fuzz 20 -dict=tests/fuzz/transcode.dict -max_len=4096 -- src/boot/*.kez
fuzz roundtrip_fuzz 10 -dict=tests/fuzz/transcode.dict -max_len=4096 -- src/boot/*.kez \
  tests/fuzz/roundtrip-seeds
fuzz_wait
fuzz kezbin_fuzz 10 -dict=tests/fuzz/kezbin.dict -max_len=4096 -rss_limit_mb=1024 -- "$kezbin_seeds"
fuzz image_fuzz 10 -dict=tests/fuzz/image.dict -max_len=4096 -- "$image_seeds"
fuzz_wait
fuzz json_fuzz 10 -dict=tests/fuzz/json.dict -max_len=4096 -- \
  ../shared/corpora/json-parsing/test_parsing/*.json
fuzz csv_fuzz 10 -dict=tests/fuzz/csv.dict -max_len=4096
fuzz_wait
fuzz inflate_fuzz 8 -dict=tests/fuzz/inflate.dict -max_len=4096 -- "$deflate_seeds/inflate"
fuzz zlib_fuzz 8 -dict=tests/fuzz/zlib.dict -max_len=4096 -- "$deflate_seeds/zlib"
fuzz_wait
fuzz gzip_fuzz 8 -dict=tests/fuzz/gzip.dict -max_len=4096 -- "$deflate_seeds/gzip"
fuzz_wait
rm -rf "$kezbin_seeds" "$image_seeds" "$deflate_seeds"
if [ -s "$fuzz_failed" ]; then
  echo "fuzzing failed: $(tr '\n' ' ' <"$fuzz_failed")"
  status=1
fi
rm -f "$fuzz_failed"

[ $status -eq 0 ] && echo "== all tests passed [${SECONDS} s]" || echo "== some tests FAILED [${SECONDS} s]"
exit $status
