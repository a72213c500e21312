#!/bin/sh
# Fails, naming the places, when a C++ file of the tree is not formatted as
# .clang-format says (Debian's clang-format).
set -eu
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
