#!/usr/bin/env bash
# Runs folioknit (and foliosnip, once built) over the shared TIFF corpus.
#
#   tools/corpus-check.sh [BUILD_DIR] [CORPUS_DIR]
#
# Every page of a well-formed file must come back unchanged from a join with
# itself, from a split into single pages joined back, and from a reversing
# page selection; build/pagecmp is the judge. Damaged files (malformed/) must
# be refused cleanly: no crash, no hang, no sanitizer report, and a
# "Folioknit: " message when a program gives up.
# Exit status: 0 when all holds, 1 otherwise, 2 when the tools are missing.
set -u

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -- "${1:-$repo/build}")
corpus=$(realpath -- "${2:-$repo/../shared/corpus}")
folioknit=$build/folioknit
foliosnip=$build/foliosnip
pagecmp=$build/pagecmp
# Damaged input must be refused quickly; a well-formed page gets more time.
malformed_limit=20
wellformed_limit=120

for tool in "$folioknit" "$pagecmp"; do
  if [ ! -x "$tool" ]; then
    echo "corpus-check: $tool is missing; build first" >&2
    exit 2
  fi
done
if [ ! -d "$corpus" ]; then
  echo "corpus-check: no corpus at $corpus" >&2
  exit 2
fi
have_snip=0
[ -x "$foliosnip" ] && have_snip=1

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

files=0
unopenable=0
identical=0
unreadable=0
different=0
failed_runs=0
malformed_ok=0
malformed_failed=0
problems=()
malformed_problems=()

# A sanitizer report can come with any exit status, 1 included.
sanitizer_report() {
  grep -m1 -E 'ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:' -- "$1"
}

# run_checked WHAT LIMIT COMMAND... : runs a program on a well-formed file;
# records and returns non-zero when it fails, hangs or trips a sanitizer.
run_checked() {
  local what=$1 limit=$2
  shift 2
  timeout "$limit" "$@" >/dev/null 2>"$work/run.err"
  local status=$? report
  report=$(sanitizer_report "$work/run.err")
  if [ "$status" -eq 0 ] && [ -z "$report" ]; then
    return 0
  fi
  [ "$status" -eq 124 ] && report="no result within ${limit}s"
  [ -z "$report" ] && report=$(head -n1 -- "$work/run.err")
  problems+=("$what: exit status $status: $report")
  failed_runs=$((failed_runs + 1))
  return 1
}

# compare WHAT OUTPUT INPUT... : tallies pagecmp's verdict on OUTPUT's pages.
compare() {
  local what=$1 report status line summary=""
  shift
  report=$("$pagecmp" "$@" 2>"$work/pagecmp.err")
  status=$?
  # Without its closing summary pagecmp did not get through the pages.
  if [ "$status" -gt 1 ] || ! grep -q '^pagecmp: .* pages identical, ' <<<"$report"; then
    problems+=("$what: pagecmp gave no verdict (exit status $status): $(head -n1 -- "$work/pagecmp.err")")
    failed_runs=$((failed_runs + 1))
    return
  fi
  while IFS= read -r line; do
    line=${line//"$work/"/}
    case $line in
      "page "*"unreadable input:"*) unreadable=$((unreadable + 1)) ;;
      "page "*) different=$((different + 1)); problems+=("$what: $line") ;;
      "pagecmp: "*" missing from "* | "pagecmp: "*" extra pages in "*)
        failed_runs=$((failed_runs + 1)); problems+=("$what: $line") ;;
      "pagecmp: "*" pages identical, "*)
        summary=${line#pagecmp: }
        identical=$((identical + ${summary%% *})) ;;
    esac
  done <<<"$report"
}

check_join() {
  local file=$1 name=$2
  rm -f -- "$work/join.tif"
  run_checked "join $name" "$wellformed_limit" "$folioknit" "$file" "$file" "$work/join.tif" || return
  compare "join $name" "$work/join.tif" "$file" "$file"
}

# Splits into one page per file, then joins the parts back through a list file.
check_split() {
  local file=$1 name=$2 pages=$3 parts=()
  rm -rf -- "$work/parts" && mkdir -- "$work/parts"
  run_checked "split $name" "$wellformed_limit" "$foliosnip" /C 1 "$file" "$work/parts/part.tif" || return
  mapfile -t parts < <(find "$work/parts" -type f | sort -V)
  if [ "${#parts[@]}" -ne "$pages" ]; then
    problems+=("split $name: ${#parts[@]} files written for $pages pages")
    failed_runs=$((failed_runs + 1))
    return
  fi
  if [ "$pages" -eq 1 ]; then
    compare "split $name" "${parts[0]}" "$file"
    return
  fi
  printf '%s\n' "${parts[@]}" >"$work/list.txt"
  rm -f -- "$work/rejoined.tif"
  run_checked "split+rejoin $name" "$wellformed_limit" "$folioknit" /L "$work/list.txt" "$work/rejoined.tif" || return
  compare "split+rejoin $name" "$work/rejoined.tif" "$file"
}

check_reverse() {
  local file=$1 name=$2 pages=$3 expected=() dir
  for ((dir = pages - 1; dir >= 0; dir--)); do expected+=("$file:$dir"); done
  rm -f -- "$work/rev.tif"
  run_checked "reverse $name" "$wellformed_limit" "$foliosnip" /SR "end-1" "$file" "$work/rev.tif" || return
  compare "reverse $name" "$work/rev.tif" "${expected[@]}"
}

# /RAW copies compressed blocks unchanged; its pages must be the same.
check_raw() {
  local file=$1 name=$2 pages=$3 expected=() dir
  rm -f -- "$work/rawjoin.tif"
  run_checked "raw join $name" "$wellformed_limit" "$folioknit" /RAW "$file" "$file" "$work/rawjoin.tif" &&
    compare "raw join $name" "$work/rawjoin.tif" "$file" "$file"
  [ "$have_snip" -eq 1 ] || return
  for ((dir = pages - 1; dir >= 0; dir--)); do expected+=("$file:$dir"); done
  rm -f -- "$work/rawrev.tif"
  run_checked "raw reverse $name" "$wellformed_limit" "$foliosnip" /RAW /SR "end-1" "$file" "$work/rawrev.tif" &&
    compare "raw reverse $name" "$work/rawrev.tif" "${expected[@]}"
}

check_wellformed() {
  local file=$1 name=${1#"$corpus/"} pages
  if ! pages=$("$pagecmp" --count "$file" 2>/dev/null); then
    unopenable=$((unopenable + 1))
    return
  fi
  files=$((files + 1))
  check_join "$file" "$name"
  if [ "$have_snip" -eq 1 ]; then
    check_split "$file" "$name" "$pages"
    check_reverse "$file" "$name" "$pages"
  fi
  check_raw "$file" "$name" "$pages"
}

# run_malformed WHAT COMMAND... : a damaged file may be refused but never crash or hang.
run_malformed() {
  local what=$1 status report
  shift
  timeout "$malformed_limit" "$@" >/dev/null 2>"$work/run.err"
  status=$?
  report=$(sanitizer_report "$work/run.err")
  if [ -z "$report" ]; then
    if [ "$status" -eq 124 ]; then
      report="no result within ${malformed_limit}s"
    elif [ "$status" -ge 128 ]; then
      report="killed by signal $((status - 128))"
    elif [ "$status" -eq 1 ] && ! grep -q '^Folioknit: ' -- "$work/run.err"; then
      report="exit status 1 without a \"Folioknit: \" message"
    elif [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
      report="exit status $status"
    fi
  fi
  if [ -z "$report" ]; then
    malformed_ok=$((malformed_ok + 1))
  else
    malformed_failed=$((malformed_failed + 1))
    malformed_problems+=("$what: $report")
  fi
}

check_malformed() {
  local file=$1 name=${1#"$corpus/"}
  rm -rf -- "$work/out" && mkdir -- "$work/out"
  run_malformed "join $name" "$folioknit" "$file" "$file" "$work/out/join.tif"
  run_malformed "raw join $name" "$folioknit" /RAW "$file" "$file" "$work/out/rawjoin.tif"
  if [ "$have_snip" -eq 1 ]; then
    run_malformed "split $name" "$foliosnip" /C 1 "$file" "$work/out/part.tif"
    run_malformed "reverse $name" "$foliosnip" /SR "end-1" "$file" "$work/out/rev.tif"
  fi
}

while IFS= read -r -d '' file; do
  check_wellformed "$file"
done < <(find "$corpus" -path "$corpus/malformed" -prune -o -type f \( -iname '*.tif' -o -iname '*.tiff' \) \
  -print0 | sort -z)

while IFS= read -r -d '' file; do
  check_malformed "$file"
done < <(find "$corpus/malformed" -type f -print0 2>/dev/null | sort -z)

echo
echo "corpus check of $corpus with $build"
[ "$have_snip" -eq 0 ] && echo "(no foliosnip yet: split and reverse checks skipped)"
printf '  %-34s %6d\n' \
  "well-formed files checked" "$files" \
  "files libtiff cannot open (skipped)" "$unopenable" \
  "pages identical" "$identical" \
  "pages different" "$different" \
  "pages with undecodable input" "$unreadable" \
  "failed runs / page-count mismatches" "$failed_runs" \
  "malformed runs ok" "$malformed_ok" \
  "malformed runs failed" "$malformed_failed"
# Problems listed in corpus-known.tsv are reported apart and do not fail
# the check; any other does.
known_file=$(dirname "$0")/corpus-known.tsv
known=()
unknown=()
for problem in "${problems[@]}"; do
  why=
  while IFS=$'\t' read -r known_name known_text known_why; do
    case $known_name in '#'* | '') continue ;; esac
    if [[ $problem == *"$known_name"* && $problem == *"$known_text"* ]]; then
      why=$known_why
      break
    fi
  done <"$known_file"
  if [ -n "$why" ]; then known+=("$problem (known: $why)"); else unknown+=("$problem"); fi
done
if [ "${#unknown[@]}" -gt 0 ]; then
  echo "differences and failures on well-formed files:"
  printf '  %s\n' "${unknown[@]}"
fi
if [ "${#known[@]}" -gt 0 ]; then
  echo "known and open (tools/corpus-known.tsv), ${#known[@]} of the above counts:"
  printf '  %s\n' "${known[@]}"
fi
if [ "${#malformed_problems[@]}" -gt 0 ]; then
  echo "malformed runs that failed:"
  printf '  %s\n' "${malformed_problems[@]}"
fi

[ "${#unknown[@]}" -eq 0 ] && [ "$malformed_failed" -eq 0 ]
