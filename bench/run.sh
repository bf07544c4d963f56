#!/usr/bin/env bash
# Times each benchmark of bench/ with kez beside its Python 3 and Lua 5.4
# peers (same name, .py and .lua) and prints the ratios of the fastest runs
# and the peak memory of each program.
# C++ micro-benchmarks (bench/*.cpp) are built and run as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-}
kez=build/release/kez
# The system's CPython is the peer: a python3 found first on PATH may be a
# slow wrapper that starts another interpreter.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
# Each peer runs as it does by default: CPython buffers its output.
unset PYTHONUNBUFFERED
for src in bench/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  [[ -n "$filter" && "$name" != *"$filter"* ]] && continue
  ninja -C build/release "bench-$name" >/dev/null
  echo "== $name (C++)"
  "build/release/bench-$name"
done
# The GUI event loop in a real terminal.
if [[ -z "$filter" || "gui_loop" == *"$filter"* ]] && command -v tmux >/dev/null; then
  echo "== gui_loop (tmux)"
  python3 bench/gui_loop.py "$kez"
fi
# Data files that some benchmarks read are written first, once, by
# bench/*.data.py, each of which prints NAME=PATH: the variable the
# programs read the file's path from.
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
for src in bench/*.data.py; do
  [ -e "$src" ] || continue
  export "$(python3 "$src")"
done
for src in bench/*.kez; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .kez)
  [[ -n "$filter" && "$name" != *"$filter"* ]] && continue
  cmds=("$kez $src")
  [ -f "bench/$name.py" ] && cmds+=("$python bench/$name.py")
  [ -f "bench/$name.lua" ] && cmds+=("lua5.4 bench/$name.lua")
  echo "== $name"
  # A benchmark with a NAME.server.py beside it needs that server running:
  # its first line of output is the URL the programs read (KEZ_BENCH_URL).
  server=""
  if [ -f "bench/$name.server.py" ]; then
    exec {server_out}< <(exec python3 "bench/$name.server.py")
    server=$!
    read -r KEZ_BENCH_URL <&"$server_out"
    export KEZ_BENCH_URL
  fi
  # Output goes into a pipe, as into a program reading it: /dev/null would
  # let a program that notices it skip its writing.
  hyperfine -N --warmup 1 --runs 5 --output=pipe --export-json "/tmp/kez-bench-$name.json" \
    "${cmds[@]}" >/dev/null
  # One more run of each for its peak memory (resident set, in KB).
  peaks=()
  for cmd in "${cmds[@]}"; do
    rm -f /tmp/kez-bench-peak
    /usr/bin/time -o /tmp/kez-bench-peak -f %M $cmd >/dev/null 2>&1 || true
    peaks+=("$(tail -n 1 /tmp/kez-bench-peak 2>/dev/null || echo '?')")
  done
  if [ -n "$server" ]; then
    kill "$server"
    exec {server_out}<&-
  fi
  python3 - "/tmp/kez-bench-$name.json" "$name" "$summary" "${peaks[@]}" <<'PY'
import json, sys
# The fastest of the runs: on a shared machine the others measure the load.
results = json.load(open(sys.argv[1]))["results"]
name, summary, peaks = sys.argv[2], sys.argv[3], sys.argv[4:]
base = results[0]["min"]
for r, peak in zip(results, peaks):
    mb = f"{int(peak) / 1024:7.1f} MB" if peak.isdigit() else "      ? MB"
    print(f"  {r['command']:<40} {r['min']*1000:9.1f} ms   x{r['min']/base:6.2f} of kez  {mb}")
# Kez's time over each peer's, for the table at the end.
ratios = {"python": "-", "lua": "-"}
for r in results[1:]:
    peer = "lua" if r["command"].startswith("lua") else "python"
    ratios[peer] = f"{base / r['min']:.2f}"
with open(summary, "a") as f:
    f.write(f"{name} {ratios['python']} {ratios['lua']}\n")
PY
done
# Every ratio of the run in one table: below 1, kez was the faster.
if [ -s "$summary" ]; then
  echo "== kez time / peer time (fastest runs)"
  printf '  %-24s %10s %10s\n' benchmark python3 lua5.4
  while read -r name python lua; do
    printf '  %-24s %10s %10s\n' "$name" "$python" "$lua"
  done < "$summary"
fi
