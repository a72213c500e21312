#!/bin/sh
# Builds the Debian package from a build folder and holds it to lintian:
# no error. Skipped (status 77) where lintian is not installed.
#
# usage: package_check.sh BUILD_FOLDER
set -eu
build=$1
command -v lintian >/dev/null || {
  echo "Skipped: lintian is not installed (Debian: lintian)"
  exit 77
}
work=$(mktemp -d "${TMPDIR:-/tmp}/folioknit-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
lintian --fail-on error "$work"/*.deb
