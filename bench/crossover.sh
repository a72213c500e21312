#!/usr/bin/env bash
# Where other threads start to pay: a build that hands every page to the
# workers joins documents of RGB LZW pages of several sizes on 1 and on 2
# threads, in alternation. The programs hand a page to the workers from the
# size FOLIOKNIT_SMALLEST_SHARED_PAGE (cli/CMakeLists.txt) on; this says
# where that should be. Replaces the "Crossover" section of bench/RESULTS.md
# (or prints it, with --print).
#
#   bench/crossover.sh [--print]
#
# Environment: FOLIOKNIT_BENCH_DIR (scratch folder), FOLIOKNIT_BENCH_REPS
# (runs per command, default 5).
set -eu
set -o pipefail
export LC_ALL=C

print=0
[ "${1:-}" = --print ] && print=1
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
scratch=${FOLIOKNIT_BENCH_DIR:-${TMPDIR:-/tmp}/folioknit-bench}/crossover
build=$root/build-crossover
reps=${FOLIOKNIT_BENCH_REPS:-5}
mkdir -p "$scratch"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLIOKNIT_TESTS=OFF \
  -DFOLIOKNIT_SMALLEST_SHARED_PAGE=0 >/dev/null
cmake --build "$build" -j2 --target folioknit makedoc >/dev/null
revision=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)
cd "$scratch"
[ -f rgb.tif ] || "$build/makedoc" rgb 100 rgb.tif

# side of the square page, and how many copies of its 100 pages one join takes
sizes=("24 50" "48 50" "74 50" "105 10" "148 10" "209 10" "296 10" "418 10" "591 10")
for entry in "${sizes[@]}"; do
  read -r side copies <<<"$entry"
  [ -f "c$side.tif" ] || tiffcrop -U px -X "$side" -Y "$side" -c lzw rgb.tif "c$side.tif" >/dev/null
  for ((i = 0; i < copies; i++)); do echo "c$side.tif"; done >"l$side.txt"
done
: >runs.txt
for ((rep = 1; rep <= reps; rep++)); do
  for entry in "${sizes[@]}"; do
    read -r side copies <<<"$entry"
    for threads in 1 2; do
      rm -f out.tif
      /usr/bin/time -o t.txt -f '%e' env FOLIOKNIT_THREADS=$threads \
        "$build/folioknit" /L "l$side.txt" out.tif >/dev/null 2>&1
      echo "$side $copies $threads $(cat t.txt)" >>runs.txt
    done
  done
done

report() {
  echo "<!-- crossover: written by bench/crossover.sh -->"
  echo "## Crossover"
  echo
  echo "Written by \`bench/crossover.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC') from \`$revision\`, on $(nproc) cores,"
  echo "$reps runs per command in alternation; wall time is the median. A build that hands every page to the"
  echo "workers joins RGB LZW pages (16 rows per strip) cut from \`makedoc rgb\` to squares of each size."
  echo
  echo "| page | decoded KiB | pages | 1 thread s | 2 threads s | 2 threads ×1 |"
  echo "|---|--:|--:|--:|--:|--:|"
  for entry in "${sizes[@]}"; do
    read -r side copies <<<"$entry"
    awk -v s="$side" -v c="$copies" '
      $1 == s && $3 == 1 { one[++n1] = $4 }
      $1 == s && $3 == 2 { two[++n2] = $4 }
      function median(a, n,   i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      END {
        a = median(one, n1); b = median(two, n2)
        printf "| %dx%d RGB | %.0f | %d | %.2f | %.2f | %.2f |\n", s, s, 3 * s * s / 1024, 100 * c, a, b, b / a
      }' runs.txt
  done
  echo "<!-- /crossover -->"
}
if [ "$print" = 1 ]; then
  report
else
  section=$(report)
  python3 "$here/replace_section.py" crossover "$here/RESULTS.md" "$section"
  echo "crossover.sh: bench/RESULTS.md updated"
fi
