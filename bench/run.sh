#!/usr/bin/env bash
# Times foliosnip and folioknit against the raw byte copy (cat, cp) and
# against tiffcp, on documents that bench/makedoc generates, and draws how
# the time per page changes with the page count. It measures; bench/report.py
# writes the report from the table of runs.
#
#   bench/run.sh            the full set; writes bench/RESULTS.md and bench/scaling.png
#   bench/run.sh --quick    about a tenth of every document, three runs each;
#                           writes its report into the scratch folder instead
#
# Environment:
#   FOLIOKNIT_BENCH_DIR    scratch folder (default ${TMPDIR:-/tmp}/folioknit-bench);
#                          generated documents stay there for the next run
#   FOLIOKNIT_BENCH_BUILD  build folder (default build-bench in the source tree)
#   FOLIOKNIT_BENCH_REPS   runs per command (default 5)
#   FOLIOKNIT_BENCH_REPS_LARGE  runs per command on the documents whose every
#                          page goes through a codec (default 3, to keep a full
#                          run near twenty minutes on two cores)
set -eu
set -o pipefail
export LC_ALL=C

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; }

quick=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument: $arg" >&2; usage >&2; exit 2 ;;
  esac
done

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
scratch=${FOLIOKNIT_BENCH_DIR:-${TMPDIR:-/tmp}/folioknit-bench}
build=${FOLIOKNIT_BENCH_BUILD:-$root/build-bench}
reps=${FOLIOKNIT_BENCH_REPS:-5}
reps_large=${FOLIOKNIT_BENCH_REPS_LARGE:-3}
if [ "$quick" = 1 ]; then
  reps=3
  reps_large=3
fi
case $scratch in *[[:space:]]*) echo "run.sh: the scratch folder may not contain blanks" >&2; exit 2 ;; esac

started=$EPOCHREALTIME
# Other work on the machine takes turns with the measured programs less often
# when they run at a higher priority; only root may raise it.
niced=0
if [ "$(id -u)" = 0 ] && renice -n -10 -p $$ >/dev/null 2>&1; then niced=1; fi
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
say() { printf '[%s] %s\n' "$(date +%T)" "$*"; }

# ---------------------------------------------------------------- tools
missing=()
[ -x /usr/bin/time ] || missing+=(time)
command -v tiffcp >/dev/null || missing+=(libtiff-tools)
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
command -v cmake >/dev/null || missing+=(cmake)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    say "installing ${missing[*]}"
    apt-get install -y "${missing[@]}" >/dev/null
  else
    echo "run.sh: please install: ${missing[*]}" >&2
    exit 1
  fi
fi

# ---------------------------------------------------------------- build
# The revision the programs are built from (the tree may move on during the run).
revision=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)
say "building (Release) in $build from $revision"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLIOKNIT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target foliosnip folioknit makedoc >/dev/null
snip=$build/foliosnip
knit=$build/folioknit
makedoc=$build/makedoc

# The quick run's documents are smaller, so they live apart from the full run's.
docs=$scratch/docs
[ "$quick" = 1 ] && docs=$scratch/docs-quick
mkdir -p "$docs" "$scratch/logs"
out=$scratch/out
raw_tsv=$scratch/logs/runs.tsv
printf 'id\trep\twall_s\tuser_s\tsys_s\tmaxrss_kb\n' >"$raw_tsv"

# ---------------------------------------------------------------- documents
# name kind pages jobs; every document also gets its two halves.
# Jobs: join (folioknit of the halves), c1 and c100 (foliosnip /C 1, /C 100),
# fwd and rev (foliosnip /SR "1-end", /SR "end-1").
if [ "$quick" = 1 ]; then div=10; else div=1; fi
documents=(
  "g4 g4 $((2000 / div)) join,c1,c100,fwd,rev"
  "lzw1 lzw1 $((2000 / div)) join,c1,c100,fwd,rev"
  "rgb rgb $((200 / div)) join,c1,rev"
  "jpeg jpeg $((200 / div)) join,c1,c100,fwd,rev"
  "small small $((20000 / div)) join,c1,c100,fwd,rev"
  "tiny tiny $((100000 / div)) join,c1,c100,fwd,rev"
  "owned owned $((2000 / div)) join,c1,fwd"
)
# Documents whose pages all go through a codec in the default mode: fewer runs.
is_large() { case $1 in g4 | lzw1 | rgb) return 0 ;; *) return 1 ;; esac; }

# The decoded size of one strip, for the memory bound.
strip_bytes() {
  case $1 in
    g4 | lzw1) echo $((2480 / 8 * 3508)) ;;
    rgb | jpeg) echo $((1700 * 3 * 16)) ;;
    small | owned) echo $((200 * 100)) ;;
    tiny) echo $((16 * 16)) ;;
  esac
}

source_stamp=$(sha1sum "$here/makedoc.cpp" | cut -c1-40)
generate() { # name kind pages
  local name=$1 kind=$2 pages=$3 stamp
  stamp="$kind $pages $source_stamp"
  if [ -f "$docs/$name.stamp" ] && [ "$(cat "$docs/$name.stamp")" = "$stamp" ]; then
    return
  fi
  say "generating $name: $pages $kind pages"
  rm -f "$docs/$name.stamp"
  "$makedoc" "$kind" "$pages" "$docs/$name.tif" \
    "$docs/$name-1.tif" "$docs/$name-2.tif"
  echo "$stamp" >"$docs/$name.stamp"
}

gen_started=$EPOCHREALTIME
for entry in "${documents[@]}"; do
  read -r name kind pages jobs <<<"$entry"
  generate "$name" "$kind" "$pages"
done
if [ "$quick" = 1 ]; then scaling_sizes=(1000 10000); else scaling_sizes=(1000 10000 100000); fi
for n in "${scaling_sizes[@]}"; do
  [ "$n" = "$((100000 / div))" ] || generate "tiny$n" tiny "$n"
done
gen_seconds=$(awk -v a="$gen_started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')

# ---------------------------------------------------------------- /RAW
# A program without the option takes "/RAW" for an input name, or counts one
# argument too many, and fails.
raw_knit=0
raw_snip=0
probe=$scratch/probe
rm -rf "$probe" && mkdir -p "$probe"
"$makedoc" tiny 2 "$probe/in.tif"
if [ ! -e /RAW ]; then
  (cd "$probe" && "$knit" /RAW in.tif in.tif knit.tif) >/dev/null 2>&1 && [ -s "$probe/knit.tif" ] && raw_knit=1
  (cd "$probe" && "$snip" /RAW /SR 1-end in.tif snip.tif) >/dev/null 2>&1 && [ -s "$probe/snip.tif" ] && raw_snip=1
fi
rm -rf "$probe"
say "/RAW: folioknit $([ $raw_knit = 1 ] && echo yes || echo no), foliosnip $([ $raw_snip = 1 ] && echo yes || echo no)"

# ---------------------------------------------------------------- measuring
# A command is registered under an id "doc:job:who" with its stdout target,
# the number of files it must leave in $out, and its arguments.
declare -A cmd_args cmd_stdout cmd_files
register() { # id stdout files args...
  local id=$1 stdout=$2 files=$3
  shift 3
  cmd_stdout[$id]=$stdout
  cmd_files[$id]=$files
  cmd_args[$id]=$*
}

# Runs one command once on an empty output folder; appends
# "id rep wall_s user_s sys_s maxrss_kb" to the runs file. The wall time is
# bash's clock around the run; CPU time comes from the shell's "times", which
# counts the finished children to the millisecond (/usr/bin/time prints
# hundredths); /usr/bin/time gives the peak resident size.
run_one() { # id rep
  local id=$1 rep=$2 args t0 t1 status=0 stdout
  local rss_file=$scratch/logs/rss.txt cpu_file=$scratch/logs/cpu.txt err_file=$scratch/logs/stderr.txt
  read -r -a args <<<"${cmd_args[$id]}"
  rm -rf "$out" && mkdir -p "$out"
  # Start from no pending writes, so one run's output is not flushed during the next.
  sync
  stdout=${cmd_stdout[$id]}
  [ "$stdout" = - ] && stdout=/dev/null
  t0=$EPOCHREALTIME
  (
    cd "$out"
    rc=0
    /usr/bin/time -o "$rss_file" -f '%M' "${args[@]}" >"$stdout" 2>"$err_file" || rc=$?
    times >"$cpu_file"
    exit $rc
  ) || status=$?
  t1=$EPOCHREALTIME
  if [ "$status" != 0 ]; then
    echo "run.sh: $id failed with status $status: ${args[*]:0:6}" >&2
    tail -5 "$err_file" >&2
    exit 1
  fi
  local made
  made=$(find "$out" -maxdepth 1 -type f | wc -l)
  if [ "$made" != "${cmd_files[$id]}" ]; then
    echo "run.sh: $id left $made files, not ${cmd_files[$id]}" >&2
    exit 1
  fi
  # "times" prints the shell's own times, then its children's: "0m0.043s 0m0.021s".
  awk -v id="$id" -v rep="$rep" -v t0="$t0" -v t1="$t1" -v rss="$(tail -1 "$rss_file")" '
    function seconds(text, parts) { sub(/s$/, "", text); split(text, parts, "m"); return parts[1] * 60 + parts[2] }
    { user = $1; sys = $2 }
    END { printf "%s\t%s\t%.6f\t%.3f\t%.3f\t%s\n", id, rep, t1 - t0, seconds(user), seconds(sys), rss }' \
    "$cpu_file" >>"$raw_tsv"
}

# Runs every id given, rep times over; each round runs them all, in reverse
# order every other round, so that each command and its baselines share the
# machine's state.
run_rounds() { # rep_count ids...
  local count=$1 rep id ids
  shift
  for ((rep = 1; rep <= count; rep++)); do
    if ((rep % 2)); then ids=("$@"); else ids=(); for id in "$@"; do ids=("$id" "${ids[@]}"); done; fi
    for id in "${ids[@]}"; do run_one "$id" "$rep"; done
  done
}

# Registers the commands for one document and returns their ids in $ids.
prepare_document() { # name pages jobs with_raw
  local name=$1 pages=$2 jobs=$3 with_raw=$4 d=$docs job modes mode flag list
  local whole=$d/$name.tif first=$d/$name-1.tif second=$d/$name-2.tif
  ids=()
  IFS=, read -r -a joblist <<<"$jobs"
  for job in "${joblist[@]}"; do
    modes=(ours)
    if [ "$with_raw" = 1 ]; then
      if [ "$job" = join ]; then [ $raw_knit = 1 ] && modes+=(raw); else [ $raw_snip = 1 ] && modes+=(raw); fi
    fi
    case $job in
      join)
        register "$name:join:cat" join.tif 1 cat "$first" "$second"
        register "$name:join:tiffcp" - 1 tiffcp "$first" "$second" join.tif
        ids+=("$name:join:cat" "$name:join:tiffcp")
        ;;
      *)
        if [ -z "${cmd_args[$name:copy:cp]:-}" ]; then
          register "$name:copy:cp" - 1 cp "$whole" copy.tif
          ids+=("$name:copy:cp")
        fi
        ;;
    esac
    # libtiff's own splitter names its files "aaa" to "zzz": 17,576 at most.
    if [ "$job" = c1 ] && [ "$pages" -le 17576 ]; then
      register "$name:c1:tiffsplit" - "$pages" tiffsplit "$whole" part
      ids+=("$name:c1:tiffsplit")
    fi
    if [ "$job" = rev ]; then
      # tiffcp counts directories from 0; its page list must fit in one argument.
      list="$whole,$(seq $((pages - 1)) -1 0 | paste -sd,)"
      if /bin/true "$list" 2>/dev/null; then
        register "$name:rev:tiffcp" - 1 tiffcp "$list" rev.tif
        ids+=("$name:rev:tiffcp")
      fi
    fi
    for mode in "${modes[@]}"; do
      flag=
      [ "$mode" = raw ] && flag=/RAW
      case $job in
        join) register "$name:join:$mode" - 1 "$knit" $flag "$first" "$second" join.tif ;;
        c1) register "$name:c1:$mode" - "$pages" "$snip" $flag /C 1 "$whole" part.tif ;;
        c100) register "$name:c100:$mode" - $(((pages + 99) / 100)) "$snip" $flag /C 100 "$whole" part.tif ;;
        fwd) register "$name:fwd:$mode" - 1 "$snip" $flag /SR 1-end "$whole" list.tif ;;
        rev) register "$name:rev:$mode" - 1 "$snip" $flag /SR end-1 "$whole" list.tif ;;
      esac
      ids+=("$name:$job:$mode")
    done
  done
}

bench_started=$EPOCHREALTIME
largest=${scaling_sizes[-1]}
for entry in "${documents[@]}"; do
  read -r name kind pages jobs <<<"$entry"
  # /RAW has nothing to skip on uncompressed pages: measured on the others only.
  case $kind in small | tiny) with_raw=0 ;; *) with_raw=1 ;; esac
  prepare_document "$name" "$pages" "$jobs" "$with_raw"
  round=("${ids[@]}")
  warm=("$docs/$name"*.tif)
  count=$reps
  is_large "$name" && count=$reps_large
  if [ "$name" = tiny ]; then
    # The page-count sweep: the tiny document is its largest size; the smaller
    # ones join its rounds, each command beside the same command on the other
    # sizes, so that every size meets the same load. The shortest runs are the
    # most easily disturbed, so the smallest size also runs between the others.
    for n in "${scaling_sizes[@]}"; do
      [ "$n" = "$largest" ] || prepare_document "tiny$n" "$n" "$jobs" 0
    done
    smallest=tiny${scaling_sizes[0]}
    round=()
    # A smaller size's ids name every command (the largest has no tiffcp list).
    for id in "${ids[@]}"; do
      suffix=${id#*:}
      round+=("$smallest:$suffix")
      for n in "${scaling_sizes[@]:1}"; do
        if [ "$n" = "$largest" ]; then doc=tiny; else doc=tiny$n; fi
        [ -n "${cmd_args[$doc:$suffix]:-}" ] || continue
        round+=("$doc:$suffix" "$smallest:$suffix")
      done
    done
    # tiffsplit runs only on the sizes it can name the files of.
    for n in "${scaling_sizes[@]}"; do
      if [ -n "${cmd_args[tiny$n:c1:tiffsplit]:-}" ]; then round+=("tiny$n:c1:tiffsplit"); fi
    done
    warm=("$docs/tiny"*.tif)
  fi
  # Inputs read from the disk would slow whichever command came first.
  cat "${warm[@]}" >/dev/null
  say "$name ($pages pages): ${#round[@]} commands a round, $count rounds"
  run_rounds "$count" "${round[@]}"
done
rm -rf "$out"
bench_seconds=$(awk -v a="$bench_started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')

# ---------------------------------------------------------------- report
# The report is written from the table of runs by bench/report.py; this
# script only measures, and hands it the documents and the facts of the run.
if [ "$quick" = 1 ]; then report_dir=$scratch/quick; else report_dir=$here; fi
mkdir -p "$report_dir"
logs=$scratch/logs
{
  printf 'name\tkind\tpages\tjobs\tsize_mib\n'
  for entry in "${documents[@]}"; do
    read -r name kind pages jobs <<<"$entry"
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$kind" "$pages" "$jobs" "$(du -m "$docs/$name.tif" | cut -f1)"
  done
} >"$logs/documents.tsv"
fact() { printf '%s\t%s\n' "$1" "$2"; }
{
  fact key value
  fact command_line "bench/run.sh${*:+ $*}"
  fact date "$(date -u '+%Y-%m-%d %H:%M UTC')"
  fact machine "$(nproc) cores ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)), $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) RAM, Linux $(uname -r)"
  fact libtiff "$(dpkg-query -W -f '${Version}' libtiff6 2>/dev/null || pkg-config --modversion libtiff-4 2>/dev/null || echo unknown)"
  fact compiler "$(c++ --version | head -1)"
  fact revision "$revision"
  fact build "$(basename "$build")"
  fact load_start "$load_start"
  fact load_end "$(cut -d' ' -f1-3 /proc/loadavg)"
  fact niced "$niced"
  fact reps "$reps"
  fact reps_large "$reps_large"
  fact raw_knit "$raw_knit"
  fact raw_snip "$raw_snip"
  fact total_seconds "$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')"
  fact gen_seconds "$gen_seconds"
  fact bench_seconds "$bench_seconds"
  fact scaling_sizes "${scaling_sizes[*]}"
} >"$logs/meta.tsv"
results=$report_dir/RESULTS.md
plot=$report_dir/scaling.png
python3 "$here/report.py" "$logs" "$results" "$logs/scaling.dat"
gnuplot -e "datafile='$logs/scaling.dat'; outfile='$plot'" "$here/plot.gp"

say "wrote $results and $plot"
say "documents kept in $docs ($(du -sh "$docs" | cut -f1)); remove that folder to free the space"
