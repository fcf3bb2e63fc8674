#!/usr/bin/env bash
# Builds every benchmark under bench/, runs them one after the other and prints one table
# of figures and ratios beside their goals (bench/goals.txt and the programs' goal
# counters; see bench/README.md).
#
#   scripts/bench.sh [--all] [--strict] [PROGRAM...] [-- BENCHMARK_ARGS...]
#
# PROGRAM limits the run to some programs (store, network, portfolio, ...); --all adds a
# row for every benchmark without a goal; --strict exits 1 when a goal is missed; what
# follows -- goes to every program (for example --benchmark_filter=Decode). The JSON
# results and console logs stay in BUILD/bench-results. The figures are only as quiet as
# the machine: close other work first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELLORA_BUILD_DIR:-$root/build}"

report_flags=()
only=()
extra=()
while (($#)); do
  case "$1" in
    --all | --strict) report_flags+=("$1") ;;
    --) shift; extra=("$@"); break ;;
    -*) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
    *) only+=("$1") ;;
  esac
  shift
done

"$root/scripts/setup.sh"
if [ -f "$build/CMakeCache.txt" ] && grep -q '^VELLORA_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "bench.sh: $build is a sanitizer build; its figures would mean nothing." >&2
  echo "Point VELLORA_BUILD_DIR at a plain build folder." >&2
  exit 2
fi
# The benchmarks borrow the tests' fixtures (certificate authority, loopback server).
cmake -S "$root" -B "$build" -G Ninja -DVELLORA_BUILD_TESTS=ON -DVELLORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j2 --target vellora_benchmarks vellora-server vellora startup_keychain \
  startup_store

results="$build/bench-results"
rm -rf "$results"
mkdir -p "$results"
mapfile -t programs <"$build/bench/programs.txt"
ran=()
for program in "${programs[@]}"; do
  [ -n "$program" ] || continue
  name="$(basename "$program")"
  short="${name%_bench}"
  if ((${#only[@]})) && [[ ! " ${only[*]} " == *" $short "* && ! " ${only[*]} " == *" $name "* ]]; then
    continue
  fi
  printf '%-24s ' "$name"
  start=$SECONDS
  status=0
  (cd "$results" && QT_QPA_PLATFORM=offscreen "$program" --benchmark_out="$results/$name.json" \
    --benchmark_out_format=json "${extra[@]}") >"$results/$name.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    printf '%4ds\n' $((SECONDS - start))
    ran+=("$results/$name.json")
  else
    printf 'failed (exit %d; see %s)\n' "$status" "$results/$name.log"
    # Its rows show what it wrote before failing, the rest as "not run".
    ran+=("$results/$name.json")
  fi
done
# Start-up is timed on the real client, not by a benchmark program.
if ! ((${#only[@]})) || [[ " ${only[*]} " == *" startup "* ]]; then
  printf '%-24s ' "startup (first frame)"
  start=$SECONDS
  status=0
  QT_QPA_PLATFORM=offscreen python3 "$root/bench/startup/measure_startup.py" --build "$build" \
    --json "$results/startup_bench.json" >"$results/startup.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    printf '%4ds\n' $((SECONDS - start))
  else
    printf 'failed (exit %d; see %s)\n' "$status" "$results/startup.log"
  fi
  ran+=("$results/startup_bench.json")
fi
echo
if ((${#ran[@]} == 0)); then
  echo "bench.sh: no benchmark ran" >&2
  exit 1
fi
python3 "$root/bench/report.py" "$root/bench/goals.txt" "${ran[@]}" "${report_flags[@]}"
