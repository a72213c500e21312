#!/usr/bin/env bash
# Times foliosnip and folioknit against the raw byte copy (cat, cp) and
# against tiffcp, on documents that bench/makedoc generates, and draws how
# the time per page changes with the page count.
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

usage() { sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; }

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
: >"$raw_tsv"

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

# "median_wall median_cpu max_rss_kb runs" for an id, or nothing.
summary() { # id
  local id=$1 rows
  rows=$(awk -F'\t' -v id="$id" '$1 == id { print $3, $4 + $5, $6 }' "$raw_tsv")
  [ -n "$rows" ] || return 0
  local wall cpu rss n
  n=$(wc -l <<<"$rows")
  wall=$(cut -d' ' -f1 <<<"$rows" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  cpu=$(cut -d' ' -f2 <<<"$rows" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  rss=$(cut -d' ' -f3 <<<"$rows" | sort -g | tail -1)
  echo "$wall $cpu $rss $n"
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
if [ "$quick" = 1 ]; then report_dir=$scratch/quick; else report_dir=$here; fi
mkdir -p "$report_dir"
results=$report_dir/RESULTS.md
plot=$report_dir/scaling.png

fmt_s() { awk -v v="$1" 'BEGIN { if (v < 0.1) printf "%.4f", v; else if (v < 10) printf "%.3f", v; else printf "%.1f", v }'; }
fmt_cpu() { awk -v v="$1" 'BEGIN { if (v < 10) printf "%.3f", v; else printf "%.1f", v }'; }
fmt_mib() { awk -v v="$1" 'BEGIN { printf "%.1f", v / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

job_label() {
  case $1 in
    join) echo "folioknit a b" ;;
    c1) echo "/C 1" ;;
    c100) echo "/C 100" ;;
    fwd) echo '/SR "1-end"' ;;
    rev) echo '/SR "end-1"' ;;
  esac
}

# Collected for the checks below: "doc job mode x_limit x_tiffcp_wall x_tiffcp_cpu rss_kb"
checks=$scratch/logs/checks.txt
: >"$checks"

job_table() {
  echo "| document | job | mode | wall s | CPU s | peak RSS MiB | ×limit wall | ×tiffcp join wall | ×tiffcp join CPU | ×tiffcp list wall |"
  echo "|---|---|---|--:|--:|--:|--:|--:|--:|--:|"
  local entry name kind pages jobs job mode limit_id s l t r
  for entry in "${documents[@]}"; do
    read -r name kind pages jobs <<<"$entry"
    IFS=, read -r -a joblist <<<"$jobs"
    for job in "${joblist[@]}"; do
      for mode in ours raw; do
        s=$(summary "$name:$job:$mode")
        [ -n "$s" ] || continue
        read -r w c rss n <<<"$s"
        if [ "$job" = join ]; then limit_id=$name:join:cat; else limit_id=$name:copy:cp; fi
        read -r lw lc lr ln <<<"$(summary "$limit_id")"
        read -r tw tc tr tn <<<"$(summary "$name:join:tiffcp")"
        r=n/a
        if [ "$job" = rev ] && [ -n "$(summary "$name:rev:tiffcp")" ]; then
          read -r rw rc rr rn <<<"$(summary "$name:rev:tiffcp")"
          r=$(ratio "$w" "$rw")
        fi
        printf '| %s (%s p.) | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
          "$name" "$pages" "$(job_label "$job")" "$([ $mode = raw ] && echo /RAW || echo default)" \
          "$(fmt_s "$w")" "$(fmt_cpu "$c")" "$(fmt_mib "$rss")" \
          "$(ratio "$w" "$lw")" "$(ratio "$w" "$tw")" "$(ratio "$c" "$tc")" "$r"
        echo "$name $job $mode $(ratio "$w" "$lw") $(ratio "$w" "$tw") $(ratio "$c" "$tc") $rss" >>"$checks"
      done
    done
  done
}

baseline_table() {
  echo "| document | baseline | command | wall s | CPU s | peak RSS MiB |"
  echo "|---|---|---|--:|--:|--:|"
  local entry name kind pages jobs id s what cmd
  for entry in "${documents[@]}"; do
    read -r name kind pages jobs <<<"$entry"
    for id in "$name:join:cat" "$name:copy:cp" "$name:join:tiffcp" "$name:rev:tiffcp"; do
      s=$(summary "$id")
      case $id in
        *:join:cat) what="limit (join)"; cmd="cat a.tif b.tif > out.tif" ;;
        *:copy:cp) what="limit (split, list)"; cmd="cp in.tif out.tif" ;;
        *:join:tiffcp) what="tiffcp join"; cmd="tiffcp a.tif b.tif out.tif" ;;
        *:rev:tiffcp) what="tiffcp list"; cmd="tiffcp in.tif,$((pages - 1)),...,0 out.tif" ;;
      esac
      if [ -z "$s" ]; then
        case $id in *:rev:tiffcp) [[ $jobs == *rev* ]] && printf '| %s (%s p.) | %s | %s | n/a: the page list does not fit in one argument | | |\n' "$name" "$pages" "$what" "$cmd" ;; esac
        continue
      fi
      read -r w c rss n <<<"$s"
      printf '| %s (%s p.) | %s | `%s` | %s | %s | %s |\n' "$name" "$pages" "$what" "$cmd" "$(fmt_s "$w")" "$(fmt_cpu "$c")" "$(fmt_mib "$rss")"
    done
  done
}

# Scaling: microseconds per page (median time / pages) for each job and size.
# Columns: pages; wall time for our five jobs, tiffcp's join and cat's join;
# CPU time for the same seven; then wall time for our five jobs less cat's,
# which is the cost of starting a program under this harness (cat's own work
# on these documents is a few hundred kilobytes).
scaling_dat=$scratch/logs/scaling.dat
scaling_jobs=(join c1 c100 fwd rev)
{
  echo "# pages wall(join c1 c100 fwd rev tiffcp cat) cpu(same) wall-less-cat(join c1 c100 fwd rev)"
  for n in "${scaling_sizes[@]}"; do
    if [ "$n" = "$largest" ]; then doc=tiny; else doc=tiny$n; fi
    walls=
    cpus=
    nets=
    read -r cat_wall rest <<<"$(summary "$doc:join:cat")"
    for job in "${scaling_jobs[@]}" tiffcp cat; do
      case $job in
        tiffcp) id=$doc:join:tiffcp ;;
        cat) id=$doc:join:cat ;;
        *) id=$doc:$job:ours ;;
      esac
      read -r w c rss k <<<"$(summary "$id")"
      walls="$walls $(awk -v v="$w" -v n="$n" 'BEGIN { printf "%.2f", v / n * 1e6 }')"
      cpus="$cpus $(awk -v v="$c" -v n="$n" 'BEGIN { printf "%.2f", v / n * 1e6 }')"
      case $job in tiffcp | cat) ;; *) nets="$nets $(awk -v v="$w" -v z="$cat_wall" -v n="$n" 'BEGIN { printf "%.2f", (v - z) / n * 1e6 }')" ;; esac
    done
    echo "$n$walls$cpus$nets"
  done
} >"$scaling_dat"
gnuplot -e "datafile='$scaling_dat'; outfile='$plot'" "$here/plot.gp"

# Microseconds per added page from one size to the next, in wall time: the
# slope of time against pages, which fixed costs such as starting the program
# do not enter. Rows: "from to" and then our five jobs and tiffcp's join.
marginal_dat=$scratch/logs/marginal.dat
tiny_doc() { if [ "$1" = "$largest" ]; then echo tiny; else echo "tiny$1"; fi; }
{
  prev=
  for n in "${scaling_sizes[@]}"; do
    if [ -n "$prev" ]; then
      row="$prev $n"
      for job in "${scaling_jobs[@]}" tiffcp; do
        case $job in tiffcp) suffix=join:tiffcp ;; *) suffix=$job:ours ;; esac
        read -r w_hi rest <<<"$(summary "$(tiny_doc "$n"):$suffix")"
        read -r w_lo rest <<<"$(summary "$(tiny_doc "$prev"):$suffix")"
        row="$row $(awk -v a="$w_hi" -v b="$w_lo" -v n="$n" -v p="$prev" 'BEGIN { printf "%.2f", (a - b) / (n - p) * 1e6 }')"
      done
      echo "$row"
    fi
    prev=$n
  done
} >"$marginal_dat"

# Slowest over fastest time per page in a column of the sweep, or of the
# slopes between its sizes.
spread() { # column [file]
  grep -v '^#' "${2:-$scaling_dat}" | awk -v c="$1" 'NR == 1 || $c > hi { hi = $c } NR == 1 || $c < lo { lo = $c } END { printf "%.2f", hi / lo }'
}

# The head of a sweep table: pages, our five jobs, then the columns named.
sweep_table_head() { # title...
  local title i
  printf '| pages |'
  for job in "${scaling_jobs[@]}"; do printf ' %s |' "$(job_label "$job")"; done
  for title in "$@"; do printf ' %s |' "$title"; done
  echo
  printf '|--:|'
  for ((i = 0; i < ${#scaling_jobs[@]} + $#; i++)); do printf -- '--:|'; done
  echo
}

scaling_table() {
  local col i
  sweep_table_head "tiffcp join" "cat (limit)"
  grep -v '^#' "$scaling_dat" | while read -r -a v; do
    printf '| %s |' "${v[0]}"
    for ((i = 1; i <= 7; i++)); do printf ' %s / %s |' "${v[$i]}" "${v[$((i + 7))]}"; done
    echo
  done
  printf '| **max/min** |'
  for ((col = 2; col <= 8; col++)); do printf ' **%s / %s** |' "$(spread $col)" "$(spread $((col + 7)))"; done
  echo
}

# Less the start-up: wall time per page of our jobs after cat's time at the same size.
scaling_net_table() {
  local col i
  sweep_table_head
  grep -v '^#' "$scaling_dat" | while read -r -a v; do
    printf '| %s |' "${v[0]}"
    for ((i = 15; i <= 19; i++)); do printf ' %s |' "${v[$i]}"; done
    echo
  done
  printf '| **max/min** |'
  for ((col = 16; col <= 20; col++)); do printf ' **%s** |' "$(spread $col)"; done
  echo
}

scaling_marginal_table() {
  local i
  sweep_table_head "tiffcp join"
  while read -r -a v; do
    printf '| %s → %s |' "${v[0]}" "${v[1]}"
    for ((i = 2; i <= 7; i++)); do printf ' %s |' "${v[$i]}"; done
    echo
  done <"$marginal_dat"
  printf '| **max/min** |'
  for ((i = 3; i <= 8; i++)); do printf ' **%s** |' "$(spread $i "$marginal_dat")"; done
  echo
}

scaling_verdict() {
  local what col first bad job s file
  local range="${scaling_sizes[0]} to ${scaling_sizes[-1]} pages"
  for what in "wall time" "CPU time" "wall time less the start-up" "wall time per added page"; do
    file=$scaling_dat
    case $what in
      "wall time") first=2 ;;
      "CPU time") first=9 ;;
      "wall time per added page") first=3 file=$marginal_dat ;;
      *) first=16 ;;
    esac
    bad=()
    col=$first
    for job in "${scaling_jobs[@]}"; do
      s=$(spread $col "$file")
      awk -v s="$s" 'BEGIN { exit !(s > 1.5) }' && bad+=("$(job_label "$job") ${s}×")
      col=$((col + 1))
    done
    if [ ${#bad[@]} = 0 ]; then
      echo "- In $what: **holds** in every mode, from $range."
    else
      echo "- In $what: **does not hold** from $range in: $(printf '%s; ' "${bad[@]}" | sed 's/; $//')."
    fi
  done
}

# One page per file against libtiff's own splitter, which writes each page
# straight under its name, without a temporary file, and copies compressed
# strips unchanged, as /RAW does. Rows: "doc x_default x_raw" in $split_checks.
split_checks=$scratch/logs/split-checks.txt
split_peer_table() {
  local entry name kind pages jobs item tw ow rw rest s
  local sizes=()
  for entry in "${documents[@]}"; do
    read -r name kind pages jobs <<<"$entry"
    sizes+=("$name $pages")
  done
  for n in "${scaling_sizes[@]}"; do [ "$n" = "$largest" ] || sizes+=("tiny$n $n"); done
  : >"$split_checks"
  echo "| document | /C 1 wall s | /C 1 /RAW wall s | tiffsplit wall s | ×tiffsplit | ×tiffsplit, /RAW |"
  echo "|---|--:|--:|--:|--:|--:|"
  for item in "${sizes[@]}"; do
    read -r name pages <<<"$item"
    s=$(summary "$name:c1:tiffsplit")
    [ -n "$s" ] || continue
    read -r tw rest <<<"$s"
    read -r ow rest <<<"$(summary "$name:c1:ours")"
    rw=
    s=$(summary "$name:c1:raw")
    [ -z "$s" ] || read -r rw rest <<<"$s"
    printf '| %s (%s p.) | %s | %s | %s | %s | %s |\n' "$name" "$pages" "$(fmt_s "$ow")" \
      "${rw:+$(fmt_s "$rw")}" "$(fmt_s "$tw")" "$(ratio "$ow" "$tw")" "${rw:+$(ratio "$rw" "$tw")}"
    echo "$name $(ratio "$ow" "$tw") ${rw:+$(ratio "$rw" "$tw")}" >>"$split_checks"
  done
}

checks_section() {
  local doc job mode xl xtw xtc rss bound limit_mib fails
  echo "Figures from the table above, default mode unless marked (a ratio above its bound is marked ✗):"
  echo
  # Lossless codecs: folioknit and /C 1 against tiffcp's join, wall and CPU.
  echo "- Lossless pages, folioknit and /C 1 within 1.1× of tiffcp's join (wall, CPU):"
  while read -r doc job mode xl xtw xtc rss; do
    case $doc in g4 | lzw1 | rgb | small | tiny) ;; *) continue ;; esac
    case $job in join | c1) ;; *) continue ;; esac
    [ "$mode" = ours ] || continue
    mark=✓
    awk -v a="$xtw" -v b="$xtc" 'BEGIN { exit !(a > 1.1 || b > 1.1) }' && mark=✗
    echo "  $doc $(job_label "$job"): $xtw / $xtc $mark"
  done <"$checks"
  echo "- /C 1 against tiffsplit, which also writes a file per page (wall; the table above):"
  while read -r doc xd xr; do
    echo "  $doc /C 1: $xd${xr:+, /RAW $xr}"
  done <"$split_checks"
  echo "- JPEG pages within 2× of the raw byte copy (wall):"
  while read -r doc job mode xl xtw xtc rss; do
    [ "$doc" = jpeg ] || continue
    mark=✓
    awk -v a="$xl" 'BEGIN { exit !(a > 2) }' && mark=✗
    echo "  $(job_label "$job") $([ $mode = raw ] && echo '/RAW ')$xl $mark"
  done <"$checks"
  echo "- Page-list mode on the small document within 1.5× of tiffcp's join (wall):"
  while read -r doc job mode xl xtw xtc rss; do
    [ "$doc" = small ] || continue
    case $job in fwd | rev) ;; *) continue ;; esac
    [ "$mode" = ours ] || continue
    mark=✓
    awk -v a="$xtw" 'BEGIN { exit !(a > 1.5) }' && mark=✗
    echo "  $(job_label "$job"): $xtw $mark"
  done <"$checks"
  echo "- Peak RSS under 32 MiB plus one decoded strip:"
  fails=()
  while read -r doc job mode xl xtw xtc rss; do
    case $doc in tiny[0-9]*) continue ;; esac
    local bound=$((32 * 1024 + $(strip_bytes "$doc") / 1024))
    if [ "$rss" -gt "$bound" ]; then
      fails+=("$doc $(job_label "$job")$([ $mode = raw ] && echo ' /RAW') $(fmt_mib "$rss") MiB > $(fmt_mib "$bound") MiB")
    fi
  done <"$checks"
  if [ ${#fails[@]} = 0 ]; then
    echo "  every job ✓ (largest: $(sort -k7 -n "$checks" | tail -1 | awk '{ printf "%s %s, %.1f MiB", $1, $2, $7 / 1024 }'))"
  else
    for f in "${fails[@]}"; do echo "  $f ✗"; done
  fi
}

total_seconds=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
command_line="bench/run.sh${*:+ $*}"
libtiff_version=$(dpkg-query -W -f '${Version}' libtiff6 2>/dev/null || pkg-config --modversion libtiff-4 2>/dev/null || echo unknown)
cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
ram=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
where="on the documents with compressed pages (g4, lzw1, rgb, jpeg)"
case $raw_knit$raw_snip in
  11) raw_note="in both programs; measured beside the default mode $where" ;;
  10) raw_note="in folioknit only; measured beside the default mode for the joins $where" ;;
  01) raw_note="in foliosnip only; measured beside the default mode for its jobs $where" ;;
  *) raw_note="in neither program of this build; only the default mode was measured" ;;
esac

{
  echo "# Benchmark results"
  echo
  echo "Written by \`$command_line\` on $(date -u '+%Y-%m-%d %H:%M UTC'); every figure below comes from that run."
  echo
  echo "- Machine: $(nproc) cores ($cpu_model), $ram RAM, Linux $(uname -r)"
  echo "- libtiff $libtiff_version (Debian); tiffcp from the same package; $(c++ --version | head -1)"
  echo "- Source: \`$revision\` when the run began (\"-dirty\": with uncommitted changes in the tree), built Release in \`$(basename "$build")\`"
  echo "- Load average at start / end: $load_start / $(cut -d' ' -f1-3 /proc/loadavg) (other work may share the machine; each command and its baselines run in alternation$([ $niced = 1 ] && echo ', at nice -10'); pending writes are flushed before each run)"
  echo "- Runs per command: $reps ($reps_large for g4, lzw1 and rgb, whose every page is decoded and encoded again); wall time is the median, CPU time (user + system) the median, peak RSS the largest of the runs"
  echo "- /RAW: $raw_note"
  echo "- Total time: ${total_seconds} s (generating documents ${gen_seconds} s, measuring ${bench_seconds} s)"
  echo
  echo "## Documents"
  echo
  echo "Made by \`build-bench/makedoc KIND PAGES whole.tif first-half.tif second-half.tif\`:"
  echo
  echo "| document | pages | page | size MiB |"
  echo "|---|--:|---|--:|"
  for entry in "${documents[@]}"; do
    read -r name kind pages jobs <<<"$entry"
    case $kind in
      g4) page="2480x3508 bilevel, 300 dpi, CCITT G4, one strip" ;;
      lzw1) page="2480x3508 bilevel, 300 dpi, LZW, one strip" ;;
      rgb) page="1700x2200 RGB, LZW, 16 rows per strip" ;;
      jpeg) page="1700x2200 YCbCr JPEG, quality 75, 16 rows per strip" ;;
      small) page="200x100 8-bit gray, uncompressed" ;;
      tiny) page="16x16 8-bit gray, uncompressed" ;;
      owned) page="200x100 8-bit gray, LZW, with an EXIF directory and two SubIFD levels" ;;
    esac
    echo "| $name | $pages | $page | $(du -m "$docs/$name.tif" | cut -f1) |"
  done
  echo
  echo "## Jobs"
  echo
  echo "Ratios are of medians. The limit is \`cat\` of the two halves for the join and \`cp\` of the input for the other jobs."
  echo "\"tiffcp join\" is \`tiffcp a.tif b.tif out.tif\` on the halves of the same document: every page through tiffcp once, the"
  echo "reference for every job that writes each page once in order; \"tiffcp list\" is tiffcp's own page list in reverse."
  echo "Jobs left out: /C 100 and \"1-end\" on rgb (200 pages, each through the codec: the same work as the join and /C 1)."
  echo
  job_table
  echo
  echo "## Baselines"
  echo
  baseline_table
  echo
  echo "## One page per file"
  echo
  echo "foliosnip /C 1 against \`tiffsplit in.tif part\` from the same package, on every document of at most 17,576"
  echo "pages (tiffsplit's limit). tiffsplit copies compressed strips unchanged, as /RAW does, and writes each file"
  echo "directly under its name, where foliosnip writes a temporary file and renames it when it is whole."
  echo
  split_peer_table
  echo
  echo "## Targets"
  echo
  checks_section
  echo
  echo "## Scaling"
  echo
  echo "Microseconds per page, median wall time / median CPU time divided by the page count, on tiny documents"
  echo "(16x16 gray) of each size, default mode, all sizes measured in the same rounds. Each run includes starting the"
  echo "program. Runs per command: $(summary "tiny${scaling_sizes[0]}:join:ours" | cut -d' ' -f4) at ${scaling_sizes[0]} pages, $reps above."
  echo
  echo "![time per page against page count](scaling.png)"
  echo
  scaling_table
  echo
  echo "The same wall times less the median wall time of \`cat\` at the same size, that is less the cost of starting a"
  echo "program under this harness:"
  echo
  scaling_net_table
  echo
  echo "Microseconds per added page, wall time: the growth in median wall time from one size to the next, divided by"
  echo "the pages added. Costs that do not grow with the pages, such as starting the program and loading libtiff's"
  echo "codec libraries, fall out of it:"
  echo
  scaling_marginal_table
  echo
  echo "Requirement: time per page flat within 1.5× from the smallest to the largest document."
  echo
  scaling_verdict
} >"$results"

say "wrote $results and $plot in ${total_seconds} s"
say "documents kept in $docs ($(du -sh "$docs" | cut -f1)); remove that folder to free the space"
