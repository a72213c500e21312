#!/bin/sh
# Builds the programs and shows them at work on small sample documents.
# Only what the demo runs is built; scripts/run-tests.sh builds the tests.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
echo "Building foliosnip, folioknit and the sample maker into build/ (the first build takes longest)..."
mkdir -p build
if ! { cmake -S . -B build &&
  cmake --build build -j "$(nproc)" --target foliosnip folioknit makesamples pagecmp; } \
  >build/demo-build.log 2>&1; then
  tail -n 40 build/demo-build.log >&2
  echo "demo: the build failed; its whole log is build/demo-build.log" >&2
  exit 1
fi
rm -rf sample && mkdir sample
build/makesamples sample

pages() { printf '  %-28s pages: %s\n' "$1" "$(build/pagecmp --count "$1")"; }

echo "Sample documents:"
pages sample/cover.tif
pages sample/letter.tif

echo "folioknit sample/cover.tif sample/letter.tif sample/joined.tif"
build/folioknit sample/cover.tif sample/letter.tif sample/joined.tif >sample/joined.log
pages sample/joined.tif

echo "foliosnip /C 4 sample/joined.tif sample/part.tif"
build/foliosnip /C 4 sample/joined.tif sample/part.tif >sample/split.log
for f in sample/part*.tif; do pages "$f"; done

echo "foliosnip /SR \"end-1\" sample/joined.tif sample/reversed.tif"
build/foliosnip /SR "end-1" sample/joined.tif sample/reversed.tif >sample/reversed.log
pages sample/reversed.tif

echo "Every page the same as its input page:"
build/pagecmp sample/joined.tif sample/cover.tif sample/letter.tif
build/pagecmp sample/reversed.tif sample/joined.tif:5 sample/joined.tif:4 \
  sample/joined.tif:3 sample/joined.tif:2 sample/joined.tif:1 sample/joined.tif:0
