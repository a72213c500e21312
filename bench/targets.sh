#!/usr/bin/env bash
# Measures the figures that have bounds of their own, each command beside its
# reference in alternation, and replaces the "Bounds" section of
# bench/RESULTS.md (or prints it, with --print):
#
#   - a join of 16-bit Deflate tiles, and of 100 G4 pages, on the default
#     threads against one thread;
#   - peak memory on 8 threads against one, on pages of one 16 MB strip;
#   - /RAW joins against cat: large tiles of noise, and 50,000 G4 pages;
#   - the CPU time per page of /SR end-1 and /C 1 on 20,000 small pages
#     against another build (FOLIOKNIT_BENCH_REFERENCE, a build folder).
#
#   bench/targets.sh [--print]
#
# Environment: FOLIOKNIT_BENCH_DIR (scratch folder, shared with run.sh),
# FOLIOKNIT_BENCH_BUILD (build folder, default build-bench),
# FOLIOKNIT_BENCH_REPS (runs per command, default 5),
# FOLIOKNIT_BENCH_REFERENCE (a build folder with foliosnip; without it the
# per-page rows are left out).
set -eu
set -o pipefail
export LC_ALL=C

print=0
case ${1:-} in
  --print) print=1 ;;
  "") ;;
  *) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
scratch=${FOLIOKNIT_BENCH_DIR:-${TMPDIR:-/tmp}/folioknit-bench}
build=${FOLIOKNIT_BENCH_BUILD:-$root/build-bench}
reps=${FOLIOKNIT_BENCH_REPS:-5}
reference=${FOLIOKNIT_BENCH_REFERENCE:-}
docs=$scratch/targets-docs
out=$scratch/targets-out
log=$scratch/targets-runs.tsv
mkdir -p "$docs"
: >"$log"
revision=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLIOKNIT_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target foliosnip folioknit makedoc >/dev/null
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
started=$EPOCHREALTIME

make_doc() { # name kind pages [halves]
  [ -f "$docs/$1.tif" ] && return
  if [ "${4:-}" = halves ]; then
    "$build/makedoc" "$2" "$3" "$docs/$1.tif" "$docs/$1-1.tif" "$docs/$1-2.tif"
  else
    "$build/makedoc" "$2" "$3" "$docs/$1.tif"
  fi
}
make_doc deflate16 deflate16 16 halves
make_doc g4 g4 100 halves
make_doc strip16 strip16 10
make_doc noise noise 12 halves
make_doc small small 20000
# 25,000 G4 pages (1 GiB) from ten copies of 2,500, moved unchanged.
if [ ! -f "$docs/g4many.tif" ]; then
  make_doc g4part g4 2500
  for _ in 1 2 3 4 5 6 7 8 9 10; do echo "$docs/g4part.tif"; done >"$docs/g4many.txt"
  "$build/folioknit" /RAW /L "$docs/g4many.txt" "$docs/g4many.tif" >/dev/null
fi

# Runs one command in an empty folder; appends "row who wall cpu rss_kb".
run_one() { # row who command...
  local row=$1 who=$2 t0 t1
  shift 2
  rm -rf "$out" && mkdir -p "$out" && sync
  t0=$EPOCHREALTIME
  (cd "$out" && /usr/bin/time -o "$scratch/targets-time.txt" -f '%U %S %M' "$@" >/dev/null 2>&1)
  t1=$EPOCHREALTIME
  read -r user sys rss <"$scratch/targets-time.txt"
  awk -v r="$row" -v w="$who" -v a="$t0" -v b="$t1" -v u="$user" -v s="$sys" -v m="$rss" \
    'BEGIN { printf "%s\t%s\t%.3f\t%.3f\t%s\n", r, w, b - a, u + s, m }' >>"$log"
}

# A row: the reference command and the measured one, in alternation.
pair() { # row reference-command measured-command
  local row=$1 rep
  for ((rep = 1; rep <= reps; rep++)); do
    if ((rep % 2)); then
      run_one "$row" reference sh -c "$2"
      run_one "$row" measured sh -c "$3"
    else
      run_one "$row" measured sh -c "$3"
      run_one "$row" reference sh -c "$2"
    fi
  done
}

d=$docs
knit=$build/folioknit
snip=$build/foliosnip
pair "Deflate16 join, default threads ÷ 1 thread" \
  "FOLIOKNIT_THREADS=1 $knit $d/deflate16-1.tif $d/deflate16-2.tif o.tif" \
  "$knit $d/deflate16-1.tif $d/deflate16-2.tif o.tif"
pair "G4 join of 100 A4 pages, default threads ÷ 1 thread" \
  "FOLIOKNIT_THREADS=1 $knit $d/g4-1.tif $d/g4-2.tif o.tif" \
  "$knit $d/g4-1.tif $d/g4-2.tif o.tif"
pair "/SR 1-end on 16 MB strips, 8 threads ÷ 1 thread" \
  "FOLIOKNIT_THREADS=1 $snip /SR 1-end $d/strip16.tif o.tif" \
  "FOLIOKNIT_THREADS=8 $snip /SR 1-end $d/strip16.tif o.tif"
pair "/RAW join of noise tiles (2 × 302 MB) ÷ cat" \
  "cat $d/noise-1.tif $d/noise-2.tif > o.tif" \
  "$knit /RAW $d/noise-1.tif $d/noise-2.tif o.tif"
pair "/RAW join of 50,000 G4 pages (2 × 1 GiB) ÷ cat" \
  "cat $d/g4many.tif $d/g4many.tif > o.tif" \
  "$knit /RAW $d/g4many.tif $d/g4many.tif o.tif"
if [ -n "$reference" ]; then
  pair "/SR end-1 on 20,000 small pages ÷ reference build" \
    "$reference/foliosnip /SR end-1 $d/small.tif o.tif" \
    "$snip /SR end-1 $d/small.tif o.tif"
  pair "/C 1 on 20,000 small pages ÷ reference build" \
    "$reference/foliosnip /C 1 $d/small.tif p.tif" \
    "$snip /C 1 $d/small.tif p.tif"
fi
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
seconds=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')

report() {
  echo "<!-- bounds: written by bench/targets.sh -->"
  echo "## Bounds"
  echo
  echo "Written by \`bench/targets.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC') from \`$revision\`, $reps runs per command,"
  echo "each beside its reference in alternation; $seconds s in all. Load average at start / end:"
  echo "$load_start / $load_end on $(nproc) cores.$([ -n "$reference" ] && echo " Reference build: \`$(git -C "$reference/.." describe --always 2>/dev/null || echo "$reference")\`.")"
  echo "Medians; the ratios are measured ÷ reference."
  echo
  echo "| row | reference wall s | measured wall s | wall ratio | reference CPU s | measured CPU s | CPU ratio | peak RSS MiB, reference / measured |"
  echo "|---|--:|--:|--:|--:|--:|--:|--:|"
  python3 - "$log" <<'EOF'
import statistics, sys
from collections import defaultdict
runs = defaultdict(list)
order = []
for line in open(sys.argv[1]):
    row, who, wall, cpu, rss = line.rstrip("\n").split("\t")
    if row not in order:
        order.append(row)
    runs[(row, who)].append((float(wall), float(cpu), int(rss)))
for row in order:
    ref, got = runs[(row, "reference")], runs[(row, "measured")]
    med = lambda rs, i: statistics.median(r[i] for r in rs)
    peak = lambda rs: max(r[2] for r in rs) / 1024
    print(f"| {row} | {med(ref, 0):.3f} | {med(got, 0):.3f} | {med(got, 0) / med(ref, 0):.2f} "
          f"| {med(ref, 1):.2f} | {med(got, 1):.2f} | {med(got, 1) / max(med(ref, 1), 0.005):.2f} "
          f"| {peak(ref):.0f} / {peak(got):.0f} |")
EOF
  echo "<!-- /bounds -->"
}
if [ "$print" = 1 ]; then
  report
else
  section=$(report)
  python3 "$here/replace_section.py" bounds "$here/RESULTS.md" "$section"
  echo "targets.sh: bench/RESULTS.md updated"
fi
