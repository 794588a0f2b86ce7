#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws the benchmark plots as SVG from the data files that a run writes
# (SIMPLE_BENCH_DATA): the latency distributions of SimpleUI and both Qt calls
# as CDFs, the timeline of one flood (four posters) for both dispatchers,
# and the 1 ms timer's lateness during the four-poster floods of every loop
# (Qt, GLib, Asio, and the Win32 loop under Wine where its data is there).
#
#   bench/plot.sh <data-dir> [out-dir]     (out-dir: docs)
set -euo pipefail
data=$1
out=${2:-docs}
mkdir -p "$out"

cdf() {  # sorted samples -> "value fraction"
  sort -g "$1" | awk '{ v[NR] = $1 } END { for (i = 1; i <= NR; i++) print v[i], i / NR }'
}
for m in SimpleUI QtQueued QtBlockingQueued; do
  cdf "$data/latency-$m.txt" >"$data/cdf-$m.dat"
done

gnuplot <<GNUPLOT
set terminal svg size 800,480 dynamic font "sans,12"
set output "$out/latency-cdf.svg"
set title "Post to action running, one item at a time into an idle system"
set xlabel "latency (us, log scale)"
set ylabel "fraction of items"
set logscale x
set grid
set key bottom right
plot "$data/cdf-SimpleUI.dat" using 1:2 with lines lw 2 title "SimpleUI", \
     "$data/cdf-QtBlockingQueued.dat" using 1:2 with lines lw 2 title "Qt BlockingQueued", \
     "$data/cdf-QtQueued.dat" using 1:2 with lines lw 2 title "Qt Queued"
GNUPLOT

gnuplot <<GNUPLOT
set terminal svg size 900,700 dynamic font "sans,12"
set output "$out/flood-timeline.svg"
set multiplot layout 2,1 title "Four threads post flat out"
set grid
set key top left
set xlabel "time since the flood began (ms)"
set ylabel "items (millions)"
set title "posted and delivered"
plot "$data/flood-SimpleUI-4.csv" index 0 using 1:(\$2/1e6) with lines lw 2 title "SimpleUI posted", \
     "$data/flood-SimpleUI-4.csv" index 0 using 1:(\$3/1e6) with lines lw 2 title "SimpleUI delivered", \
     "$data/flood-QtQueued-4.csv" index 0 using 1:(\$2/1e6) with lines lw 2 dt 2 title "Qt Queued posted", \
     "$data/flood-QtQueued-4.csv" index 0 using 1:(\$3/1e6) with lines lw 2 dt 2 title "Qt Queued delivered"
set title "main-loop probe lateness (1 ms timer, posted event)"
set ylabel "lateness (ms, log scale)"
set logscale y
plot "$data/flood-SimpleUI-4.csv" index 1 using 1:(\$2+0.001) with points pt 7 ps 0.3 title "SimpleUI: timer", \
     "$data/flood-SimpleUI-4.csv" index 2 using 1:(\$2+0.001) with points pt 7 ps 0.3 title "SimpleUI: event", \
     "$data/flood-QtQueued-4.csv" index 1 using 1:(\$2+0.001) with points pt 5 ps 0.5 title "Qt Queued: timer", \
     "$data/flood-QtQueued-4.csv" index 2 using 1:(\$2+0.001) with points pt 5 ps 0.5 title "Qt Queued: event"
unset multiplot
GNUPLOT
# The loops' panel: one per loop, our route and the loop's own calls.
# Lateness + 0.001 ms, so that an on-time tick shows on the log scale.
panel() {  # title, then "file|label" pairs
  local title=$1 plot="" sep="" f label
  shift
  for pair in "$@"; do
    f=${pair%%|*} label=${pair#*|}
    [[ -f $f ]] || continue
    plot+="$sep\"$f\" index 1 using 1:(\$2+0.001) with points pt 7 ps 0.4 title \"$label\""
    sep=", "
  done
  if [[ -n $plot ]]; then printf 'set title "%s"\nplot %s\n' "$title" "$plot"; fi
}
win=$(find "$data" -maxdepth 1 -name 'flood-Win32-*-SimpleUI-4.csv' | head -1)
panels=(
  "$(panel "Qt: QTimer" "$data/flood-SimpleUI-4.csv|SimpleUI" "$data/flood-QtQueued-4.csv|Qt Queued")"
  "$(panel "GLib: g_timeout_add" "$data/flood-GLib-SimpleUI-4.csv|SimpleUI" \
    "$data/flood-GLib-g_main_context_invoke-4.csv|g_main_context_invoke" \
    "$data/flood-GLib-g_idle_add-4.csv|g_idle_add")"
  "$(panel "Asio: steady_timer" "$data/flood-Asio-SimpleUI-4.csv|SimpleUI" \
    "$data/flood-Asio-asio--post-4.csv|asio::post")"
)
if [[ -n $win ]]; then
  panels+=("$(panel "Win32 under Wine: SetTimer at its 10 ms floor" "$win|SimpleUI" \
    "${win/-SimpleUI-/-PostMessage-}|PostMessage")")
fi
for i in "${!panels[@]}"; do [[ -n ${panels[i]} ]] || unset "panels[i]"; done
gnuplot <<GNUPLOT
set terminal svg size 900,$((230 * ${#panels[@]} + 60)) dynamic font "sans,12"
set output "$out/flood-loops.svg"
set termoption noenhanced
set multiplot layout ${#panels[@]},1 title "Each loop's own timer while four threads post flat out"
set grid
set key top right
set xlabel "time since the flood began (ms)"
set ylabel "lateness (ms, log)"
set logscale y
set yrange [0.001:*]
$(printf '%s\n' "${panels[@]}")
unset multiplot
GNUPLOT
echo "plots written to $out/latency-cdf.svg, $out/flood-timeline.svg and $out/flood-loops.svg"
