#!/bin/sh
# Builds the libFuzzer targets with clang (ASan and UBSan in) into
# build-fuzz/, then runs each over its committed corpus for SECONDS
# (default 10) without changing it: what a run finds new goes to a scratch
# folder, and a crash stops the script with the fuzzer's report.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-10}
[ $# -gt 0 ] && shift
targets=${*:-"pagelist_fuzz listfile_fuzz pagecopy_fuzz ownedgraph_fuzz"}

# libFuzzer comes with clang's runtime libraries, a package of its own.
if ! command -v clang++ >/dev/null ||
  ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a \
    >/dev/null 2>&1; then
  apt-get update -qq >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang \
      libclang-rt-dev >/dev/null
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFOLIOKNIT_FUZZ=ON \
  -DFOLIOKNIT_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# shellcheck disable=SC2086
cmake --build build-fuzz -j "$(nproc)" --target $targets

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in $targets; do
  corpus=fuzz/corpus/${target%_fuzz}
  mkdir -p "$scratch/$target"
  echo "$target: $seconds s over $corpus"
  build-fuzz/"$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -artifact_prefix="$scratch/$target-" -print_final_stats=1 \
    "$scratch/$target" "$corpus" 2>"$scratch/$target.log" || {
    tail -60 "$scratch/$target.log"
    echo "$target failed; the input is in the report above" >&2
    exit 1
  }
  grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" \
    "$scratch/$target.log" | tail -2
done
