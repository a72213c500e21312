#!/usr/bin/env bash
# Runs both programs over damaged copies of well-formed TIFF files.
#
#   tools/damage-check.sh [BUILD_DIR] [CORPUS_DIR]
#
# The files are the project's samples (BUILD_DIR/makesamples) and, when
# CORPUS_DIR (default ../shared/corpus) has them, four small multi-page
# files from it. BUILD_DIR/tiffdamage truncates each at many points, flips bytes
# in its header and directory entries, makes its directory chain loop, and
# makes a page claim absurd sizes; it also says which pages each kind of
# damage leaves whole. Every copy goes through folioknit (joined with
# itself, also with /RAW), foliosnip /C 1 and foliosnip /SR "end-1".
#
# Each run must end by itself within the time limit, without a signal or a
# sanitizer report, below the memory limit, with a "Folioknit: " message
# when it exits 1, with every page the damage left whole written unchanged
# (BUILD_DIR/keptpages judges; a damaged page may be left out), and with
# exit 0 only when nothing was lost: all pages of the original, or for
# damage inside a directory that no reader can tell from a good one, all
# pages as the damaged file has them.
#
# DAMAGE_RSS_LIMIT_MB sets the memory limit (default 200; sanitizer builds
# need more for their own bookkeeping).
# Exit status: 0 when all holds, 1 otherwise, 2 when tools are missing.
set -u

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -- "${1:-$repo/build}")
corpus=${2:-$repo/../shared/corpus}
folioknit=$build/folioknit
foliosnip=$build/foliosnip
pagecmp=$build/pagecmp
tiffdamage=$build/tiffdamage
keptpages=$build/keptpages
makesamples=$build/makesamples
time_limit=20
rss_limit_kb=$((${DAMAGE_RSS_LIMIT_MB:-200} * 1024))
# Small multi-page files of the corpus that differ in how they are built:
# two codecs in one file, fax pages, directories out of page order, and a
# BigTIFF of WebP tiles with overviews.
corpus_files=(compression-mixed.tif g4-multi.tiff
  pillow-multipage-out-of-order.tiff usda-naip-webp-bigtiff.tif)

for tool in "$folioknit" "$foliosnip" "$pagecmp" "$tiffdamage" "$keptpages" "$makesamples"; do
  if [ ! -x "$tool" ]; then
    echo "damage-check: $tool is missing; build first" >&2
    exit 2
  fi
done
# Peak memory comes from GNU time; without it the runs go unmeasured.
have_time=1
if [ ! -x /usr/bin/time ]; then
  echo "damage-check: /usr/bin/time is missing (apt-get install time): peak memory not measured" >&2
  have_time=0
fi

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

originals=0
variants=0
runs=0
crashes=0
hangs=0
silent_losses=0
told_losses=0
unseen=0
untold=0
memory_outliers=0
peak_kb=0
problems=()

problem() {
  problems+=("$1")
}

# measured RSS_FILE COMMAND... : runs COMMAND, its peak memory in kB going
# to RSS_FILE.
measured() {
  local rss_file=$1
  shift
  if [ "$have_time" -eq 1 ]; then
    /usr/bin/time -f '%M' -o "$rss_file" "$@"
  else
    : >"$rss_file"
    "$@"
  fi
}

# A sanitizer report can come with any exit status, 1 included.
sanitizer_report() {
  grep -m1 -E 'ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:' -- "$1"
}

# run WHAT COMMAND... : runs a program on a damaged file and judges what
# any run must do. Sets $status. Returns non-zero when the run crashed or
# hung, which leaves nothing worth comparing.
run() {
  local what=$1 report rss
  shift
  runs=$((runs + 1))
  measured "$work/rss" timeout -k 5 "$time_limit" "$@" >/dev/null 2>"$work/err"
  status=$?
  rss=$(tail -n 1 -- "$work/rss")
  [[ $rss =~ ^[0-9]+$ ]] || rss=0
  [ "$rss" -gt "$peak_kb" ] && peak_kb=$rss
  if [ "$rss" -gt "$rss_limit_kb" ]; then
    memory_outliers=$((memory_outliers + 1))
    problem "$what: peak memory $((rss / 1024)) MB"
  fi
  report=$(sanitizer_report "$work/err")
  if [ -n "$report" ] || [ "$status" -ge 128 ]; then
    crashes=$((crashes + 1))
    problem "$what: crashed (exit status $status) ${report}"
    return 1
  fi
  if [ "$status" -eq 124 ]; then
    hangs=$((hangs + 1))
    problem "$what: no result within ${time_limit}s"
    return 1
  fi
  if [ "$status" -ne 0 ] && ! grep -q '^Folioknit: ' -- "$work/err"; then
    untold=$((untold + 1))
    problem "$what: exit status $status without a \"Folioknit: \" message"
  fi
  return 0
}

# pages NAME FILE FIRST LAST : sets the array NAME to FILE:FIRST ...
# FILE:LAST, counting down when LAST is smaller; to nothing when FILE has
# no pages (one of them is -1 then). Written without subprocesses, which
# cost more than the programs on these small files.
pages() {
  local -n list=$1
  local file=$2 first=$3 last=$4 step=1 page
  list=()
  { [ "$first" -lt 0 ] || [ "$last" -lt 0 ]; } && return
  [ "$first" -gt "$last" ] && step=-1
  for ((page = first; page != last + step; page += step)); do
    list+=("$file:$page")
  done
}

# judge WHAT KIND OUTPUTS EXPECTED FAITHFUL WHOLE : tallies one run. OUTPUTS,
# EXPECTED (the original's pages the run was asked for), FAITHFUL (the
# damaged file's pages as libtiff reads them) and WHOLE (the pages the
# damage left whole, in the order they must come out) are names of arrays.
judge() {
  local what=$1 kind=$2
  local -n judged=$3 asked=$4 as_read=$5 left_whole=$6
  local lost=() earned=no
  if [ "${#left_whole[@]}" -gt 0 ]; then
    mapfile -t lost < <("$keptpages" "${judged[@]}" -- "${left_whole[@]}")
  fi
  if [ "$status" -eq 0 ]; then
    if "$keptpages" --exact "${judged[@]}" -- "${asked[@]}" >/dev/null; then
      earned=yes
    elif [ "$kind" != cut ] &&
      "$keptpages" --exact "${judged[@]}" -- "${as_read[@]}" >/dev/null; then
      # A changed value in a directory that no reader can tell from a good
      # one: the copy is faithful to what the file says.
      earned=yes
      [ "${#as_read[@]}" -lt "${#asked[@]}" ] && unseen=$((unseen + 1))
    fi
  fi
  if [ "$status" -eq 0 ] && [ "$earned" = no ]; then
    silent_losses=$((silent_losses + 1))
    problem "$what: exit status 0, but pages were lost or changed ${lost[*]##*/}"
  elif [ "${#lost[@]}" -gt 0 ]; then
    told_losses=$((told_losses + 1))
    problem "$what: exit status $status, whole pages lost or changed: ${lost[*]##*/}"
  fi
}

# Each run writes names of its own in the work folder, which is emptied of
# them after each damaged file.
check_variant() {
  local variant=$1 kind=$2 count=$3 reachable=$4 label=$5 raw out part
  local outputs=() expected=() faithful=() whole=() page
  local last=$((count - 1)) damaged_last=$((reachable - 1))
  whole=()
  for page in "${WHOLE[@]}"; do whole+=("$ORIGINAL:$page"); done
  pages expected "$ORIGINAL" 0 "$last"
  pages faithful "$variant" 0 "$damaged_last"
  expected+=("${expected[@]}")
  faithful+=("${faithful[@]}")
  for raw in "" /RAW; do
    out=$work/join$runs.tif
    outputs=("$out")
    run "$label${raw:+ /RAW} join" "$folioknit" $raw "$variant" "$variant" "$out" &&
      judge "$label${raw:+ /RAW} join" "$kind" outputs expected faithful whole
  done

  pages expected "$ORIGINAL" 0 "$last"
  pages faithful "$variant" 0 "$damaged_last"
  out=$work/part$runs-
  if run "$label split" "$foliosnip" /C 1 "$variant" "$out.tif"; then
    # A part left without pages is not written: its number is missing.
    outputs=()
    for ((part = 1; part <= count + reachable + 1; part++)); do
      [ -e "$out$part.tif" ] && outputs+=("$out$part.tif")
    done
    judge "$label split" "$kind" outputs expected faithful whole
  fi

  pages expected "$ORIGINAL" "$last" 0
  pages faithful "$variant" "$damaged_last" 0
  whole=()
  for ((page = ${#WHOLE[@]} - 1; page >= 0; page--)); do
    whole+=("$ORIGINAL:${WHOLE[page]}")
  done
  out=$work/reverse$runs.tif
  outputs=("$out")
  run "$label reverse" "$foliosnip" /SR "end-1" "$variant" "$out" &&
    judge "$label reverse" "$kind" outputs expected faithful whole
  rm -f -- "$work"/*.tif
}

check_original() {
  local original=$1 count variant kind whole_list reachable
  ORIGINAL=$original
  if ! count=$("$pagecmp" --count "$original" 2>/dev/null) ||
    ! "$pagecmp" "$original" "$original" >/dev/null 2>&1; then
    echo "damage-check: skipping $original: pagecmp cannot read it whole" >&2
    return
  fi
  originals=$((originals + 1))
  rm -rf -- "$work/damaged" && mkdir -- "$work/damaged"
  while IFS=$'\t' read -r variant kind whole_list; do
    variants=$((variants + 1))
    WHOLE=()
    [ "$whole_list" != - ] && IFS=, read -r -a WHOLE <<<"$whole_list"
    reachable=$("$pagecmp" --count "$variant" 2>/dev/null) || reachable=0
    check_variant "$variant" "$kind" "$count" "$reachable" "${variant#"$work/damaged/"}"
  done < <("$tiffdamage" "$original" "$work/damaged")
  echo "damage-check: ${original##*/} done after ${SECONDS}s" >&2
}

# tallies : prints the counts a worker keeps, to be summed.
tallies() {
  echo "$originals $variants $runs $crashes $hangs $silent_losses" \
    "$told_losses $unseen $untold $memory_outliers $peak_kb"
}

# Each original is checked by a worker of its own, in a folder of its own,
# as many at once as there are processors.
worker() {
  local original=$1
  work=$2
  problems=()
  mkdir -- "$work"
  check_original "$original"
  tallies >"$work/tallies"
  [ "${#problems[@]}" -eq 0 ] || printf '%s\n' "${problems[@]}" >"$work/problems"
}

mkdir -- "$work/samples"
"$makesamples" "$work/samples" >/dev/null
inputs=("$work/samples/letter.tif" "$work/samples/cover.tif")
for name in "${corpus_files[@]}"; do
  [ -f "$corpus/multipage/$name" ] && inputs+=("$corpus/multipage/$name")
done
workers=$(nproc 2>/dev/null || echo 1)
for i in "${!inputs[@]}"; do
  [ "$(jobs -pr | wc -l)" -ge "$workers" ] && wait -n
  worker "${inputs[i]}" "$work/worker$i" &
done
wait

for i in "${!inputs[@]}"; do
  folder=$work/worker$i
  if [ ! -f "$folder/tallies" ]; then
    problems+=("${inputs[i]##*/}: the check itself did not finish")
    crashes=$((crashes + 1))
    continue
  fi
  read -r o v r c h s t u m mo p <"$folder/tallies"
  originals=$((originals + o)) variants=$((variants + v)) runs=$((runs + r))
  crashes=$((crashes + c)) hangs=$((hangs + h)) silent_losses=$((silent_losses + s))
  told_losses=$((told_losses + t)) unseen=$((unseen + u)) untold=$((untold + m))
  memory_outliers=$((memory_outliers + mo))
  [ "$p" -gt "$peak_kb" ] && peak_kb=$p
  [ -f "$folder/problems" ] && mapfile -t -O "${#problems[@]}" problems <"$folder/problems"
done

echo
echo "damage check with $build"
printf '  %-36s %6d\n' \
  "well-formed files damaged" "$originals" \
  "damaged files tried" "$variants" \
  "program runs" "$runs" \
  "crashes" "$crashes" \
  "hangs" "$hangs" \
  "silent exit-0 losses" "$silent_losses" \
  "whole pages lost, with a message" "$told_losses" \
  "failures without a message" "$untold" \
  "memory outliers (over $((rss_limit_kb / 1024)) MB)" "$memory_outliers" \
  "exit 0 on damage no reader can see" "$unseen"
printf '  %-36s %6d MB\n' "peak memory of any run" $((peak_kb / 1024))
if [ "${#problems[@]}" -gt 0 ]; then
  echo "problems:"
  printf '  %s\n' "${problems[@]}"
fi

[ "$crashes" -eq 0 ] && [ "$hangs" -eq 0 ] && [ "$silent_losses" -eq 0 ] &&
  [ "$told_losses" -eq 0 ] && [ "$untold" -eq 0 ] && [ "$memory_outliers" -eq 0 ]
