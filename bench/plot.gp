# Draws bench/run.sh's page-count sweep: microseconds per page against pages,
# wall time on the left, CPU time on the right.
# gnuplot -e "datafile='...'; outfile='...'" plot.gp
set terminal pngcairo size 1100,440 font "sans,9"
set output outfile
set logscale x 10
set xrange [700:140000]
set format x "%.0f"
set yrange [0:*]
set grid ytics xtics
set xlabel "pages in the document (16x16 gray)"
set ylabel "microseconds per page"
set style data linespoints
set multiplot title "Time per page against page count (medians)"
do for [panel = 0:1] {
  base = 1 + 7 * panel
  set title (panel == 0 ? "wall time" : "CPU time (user + system)")
  set origin (panel == 0 ? 0.0 : 0.4), 0.0
  set size (panel == 0 ? 0.4 : 0.6), 0.95
  if (panel == 0) { unset key } else { set key outside right center vertical }
  plot datafile using 1:(column(base + 1)) title "folioknit a b" lw 2 pt 7 lc rgb "#1f77b4", \
       '' using 1:(column(base + 2)) title "/C 1" lw 2 pt 5 lc rgb "#d62728", \
       '' using 1:(column(base + 3)) title "/C 100" lw 2 pt 9 lc rgb "#2ca02c", \
       '' using 1:(column(base + 4)) title "/SR 1-end" lw 2 pt 11 lc rgb "#ff7f0e", \
       '' using 1:(column(base + 5)) title "/SR end-1" lw 2 pt 13 lc rgb "#9467bd", \
       '' using 1:(column(base + 6)) title "tiffcp join" lw 1 dt 2 pt 1 lc rgb "gray40", \
       '' using 1:(column(base + 7)) title "cat (start-up)" lw 1 dt 3 pt 2 lc rgb "gray60"
}
unset multiplot
