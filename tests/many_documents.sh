#!/bin/sh
# Runs the README's recipe for many documents on one machine, as written
# there, over a handful of documents: every page of every readable document
# must come out, and the one that cannot be read must be listed as failed.
#
# usage: many_documents.sh PROGRAM_FOLDER MAKESAMPLES PAGECMP README
set -eu
programs=$1
makesamples=$2
pagecmp=$3
readme=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The first sh block under the heading "Many documents".
recipe=$(awk '/^## Many documents$/ { section = 1; next }
              section && /^## / { exit }
              section && /^```sh$/ { block = 1; next }
              block && /^```$/ { exit }
              block { print }' "$readme")
[ -n "$recipe" ] || fail "no sh block under \"Many documents\" in $readme"

work=$(mktemp -d "${TMPDIR:-/tmp}/folioknit-many.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Folders with a '.' and names with blanks, as archives hold them.
mkdir -p scans/2024.01 "scans/misc/old files"
"$makesamples" scans/2024.01
cp scans/2024.01/letter.tif "scans/misc/old files/letter copy.tif"
"$programs/folioknit" scans/2024.01/cover.tif scans/2024.01/letter.tif \
  scans/misc/joined.tif >/dev/null
printf 'not a TIFF file\n' >scans/misc/broken.tif
documents='scans/2024.01/cover.tif
scans/2024.01/letter.tif
scans/misc/broken.tif
scans/misc/joined.tif
scans/misc/old files/letter copy.tif'

listed=$(PATH="$programs:$PATH" sh -c "$recipe") ||
  fail "the recipe ended with status $?"
[ "$listed" = "$(printf '1\tscans/misc/broken.tif')" ] ||
  fail "the recipe listed as failed: '$listed'"
grep -q 'scans/misc/broken.tif' errors.log ||
  fail "errors.log does not name the failed document"

# One status line for every document, none twice.
[ "$(cut -f 2 statuses.tsv | sort)" = "$documents" ] ||
  fail "statuses.tsv does not name every document once: $(cat statuses.tsv)"

# Every page of every other document, one page per file, in order.
printf '%s\n' "$documents" | while IFS= read -r document; do
  [ "$document" = scans/misc/broken.tif ] && continue
  stem="pages/${document%.tif}"
  pages=$("$pagecmp" --count "$document")
  [ "$pages" -ge 1 ] || fail "$document holds no page"
  set --
  page=1
  while [ "$page" -le "$pages" ]; do
    set -- "$@" "${stem}_$page.tif"
    page=$((page + 1))
  done
  [ ! -e "${stem}_$page.tif" ] || fail "${stem}_$page.tif is one file too many"
  "$pagecmp" "$document" "$@" >/dev/null ||
    fail "the pages of $document did not come out as they went in"
done
[ -z "$(find pages -path '*broken*')" ] || fail "output left for broken.tif"
echo "every document split, the unreadable one listed"
