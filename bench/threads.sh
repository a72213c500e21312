#!/usr/bin/env bash
# Times the default mode on 1, 2 and 4 threads (FOLIOKNIT_THREADS), each
# command beside the same command on the other thread counts, in alternation:
# the documents whose every page goes through a codec, and the small and tiny
# documents, which must not get slower. Replaces the "Threads" section of
# bench/RESULTS.md (or prints it, with --print).
#
#   bench/threads.sh [--print] [--divide N]
#
# --divide N   documents of 1/N the pages (the large page stays whole)
#
# Environment: FOLIOKNIT_BENCH_DIR (scratch folder, shared with run.sh),
# FOLIOKNIT_BENCH_BUILD (build folder, default build-bench), FOLIOKNIT_BENCH_REPS
# (runs per command, default 3).
set -eu
set -o pipefail
export LC_ALL=C

print=0
div=1
while [ $# -gt 0 ]; do
  case $1 in
    --print) print=1 ;;
    --divide) div=$2; shift ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "threads.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
scratch=${FOLIOKNIT_BENCH_DIR:-${TMPDIR:-/tmp}/folioknit-bench}
build=${FOLIOKNIT_BENCH_BUILD:-$root/build-bench}
reps=${FOLIOKNIT_BENCH_REPS:-3}
docs=$scratch/threads-docs-$div
out=$scratch/threads-out
log=$scratch/threads-runs.tsv
mkdir -p "$docs"
: >"$log"
revision=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLIOKNIT_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target foliosnip folioknit makedoc >/dev/null
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
started=$EPOCHREALTIME

# name kind pages jobs
documents=(
  "g4 g4 $((2000 / div)) join,c1,rev"
  "lzw1 lzw1 $((2000 / div)) join,c1,rev"
  "rgb rgb $((200 / div)) join,c1,rev"
  "large large 1 c1"
  "small small $((20000 / div)) join,c1,rev"
  "tiny tiny $((100000 / div)) join,c1,rev"
)
for entry in "${documents[@]}"; do
  read -r name kind pages jobs <<<"$entry"
  [ -f "$docs/$name.tif" ] && continue
  if [ "$pages" -ge 2 ]; then
    "$build/makedoc" "$kind" "$pages" "$docs/$name.tif" "$docs/$name-1.tif" "$docs/$name-2.tif"
  else
    "$build/makedoc" "$kind" "$pages" "$docs/$name.tif"
  fi
done

# Runs one command in an empty folder; appends "doc job who wall cpu rss_kb".
run_one() { # doc job who command...
  local doc=$1 job=$2 who=$3 t0 t1
  shift 3
  rm -rf "$out" && mkdir -p "$out" && sync
  t0=$EPOCHREALTIME
  (cd "$out" && /usr/bin/time -o "$scratch/threads-time.txt" -f '%U %S %M' "$@" >/dev/null 2>"$scratch/threads-err.txt")
  t1=$EPOCHREALTIME
  read -r user sys rss <"$scratch/threads-time.txt"
  awk -v d="$doc" -v j="$job" -v w="$who" -v a="$t0" -v b="$t1" -v u="$user" -v s="$sys" -v r="$rss" \
    'BEGIN { printf "%s\t%s\t%s\t%.3f\t%.2f\t%s\n", d, j, w, b - a, u + s, r }' >>"$log"
}

command_for() { # doc job threads
  local doc=$1 job=$2 threads=$3 d=$docs
  local env=(env "FOLIOKNIT_THREADS=$threads")
  case $job in
    join) echo "${env[*]} $build/folioknit $d/$doc-1.tif $d/$doc-2.tif join.tif" ;;
    c1) echo "${env[*]} $build/foliosnip /C 1 $d/$doc.tif part.tif" ;;
    rev) echo "${env[*]} $build/foliosnip /SR end-1 $d/$doc.tif list.tif" ;;
  esac
}

for entry in "${documents[@]}"; do
  read -r name kind pages jobs <<<"$entry"
  IFS=, read -r -a joblist <<<"$jobs"
  for job in "${joblist[@]}"; do
    whos=(1 2 4)
    for ((rep = 1; rep <= reps; rep++)); do
      order=("${whos[@]}")
      ((rep % 2)) || order=(4 2 1)
      for who in "${order[@]}"; do
        # shellcheck disable=SC2046
        run_one "$name" "$job" "$who" $(command_for "$name" "$job" "$who")
      done
      case $name in g4 | lzw1 | rgb) [ "$job" = join ] &&
        run_one "$name" join tiffcp tiffcp "$docs/$name-1.tif" "$docs/$name-2.tif" join.tif ;;
      esac
    done
  done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
seconds=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')

report() {
  echo "<!-- threads: written by bench/threads.sh -->"
  echo "## Threads"
  echo
  echo "Written by \`bench/threads.sh$([ "$div" = 1 ] || echo " --divide $div")\` on $(date -u '+%Y-%m-%d %H:%M UTC') from \`$revision\`, $reps runs"
  echo "per command, each thread count beside the others in alternation; $seconds s in all. Load average at"
  echo "start / end: $load_start / $load_end on $(nproc) cores (other work shares the machine)."
  echo "Wall and CPU are medians; ratios are against the one-thread run of the same build."
  echo
  python3 "$here/threads_report.py" "$log"
  echo "<!-- /threads -->"
}
if [ "$print" = 1 ]; then
  report
else
  section=$(report)
  python3 "$here/replace_section.py" threads "$here/RESULTS.md" "$section"
  echo "threads.sh: bench/RESULTS.md updated"
fi
