#!/bin/sh
# Runs the tests of a build folder with CTest, then names every test that
# skipped itself, with its reason: CTest's own output says only "Skipped".
# Further arguments go to ctest (-R NAME runs the tests whose names match).
#
# The reasons come from CTest's log of the run: a GoogleTest test gives its
# reason after "FILE:LINE: Skipped" (the text of GTEST_SKIP() << "..."), a
# script gives it on a line "Skipped: REASON". A skipped test that gives no
# reason fails the run.
#
# usage: scripts/ctest.sh BUILD_FOLDER [CTEST_ARGUMENT...]
set -eu
cd "$1"
shift
status=0
ctest --output-on-failure -j "$(nproc)" "$@" || status=$?

log=Testing/Temporary/LastTest.log
[ -f "$log" ] || exit "$status"
skipped=$(awk '
  function take(line) {
    if (line ~ /: Skipped$/) { reading = 1; return }
    if (reading) {
      if (line ~ /^\[  SKIPPED \]/) { reading = 0; return }
      if (line != "") reason = (reason == "" ? "" : reason " ") line
      return
    }
    if (line ~ /^Skipped: /) reason = substr(line, 10)
  }
  # The output comes first: a test may print any of the lines below.
  output {
    end = index($0, "<end of output>")
    if (end == 0) { take($0); next }
    if (end > 1) take(substr($0, 1, end - 1))
    output = 0
    next
  }
  /^[0-9]+\/[0-9]+ Testing: / {
    name = substr($0, index($0, ": ") + 2)
    reading = 0; reason = ""
    next
  }
  /^Output:$/ { output = 1; getline; next }
  /^Skip regular expression found in output/ {
    print name ": " (reason == "" ? "(no reason given)" : reason)
  }
' "$log" | sort)
[ -n "$skipped" ] || exit "$status"
echo "Why tests were skipped:"
printf '%s\n' "$skipped" | sed 's/^/	/'
case "$skipped" in
*': (no reason given)'*)
  echo "A test that skips must say why: GTEST_SKIP() << \"reason\"" >&2
  exit 1
  ;;
esac
exit "$status"
