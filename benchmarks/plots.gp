# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

# Plots of the benchmark's CSV output.
#   gnuplot -e "results='DIR'; images='DIR'" plots.gp
# results: the folder given to portal_bench --out-dir; images: where the PNGs go.

if (!exists("results")) results = "."
if (!exists("images")) images = "."

set datafile separator ","
set terminal pngcairo size 1100,560 font "DejaVu Sans,11" noenhanced
set grid lc rgb "#dddddd"
set key top right box opaque

# --- round trip: how the dialog times spread, the plugin beside the raw QtDBus exchange and the
# peers that are built (GTK, some thirty times slower, lies beyond the axis) -----------------
roundtrip = results . "/roundtrip.csv"
stats roundtrip using ($2/1000.0) every ::1 nooutput
upper = 3 * STATS_median
binwidth = 10.0
bin(x) = binwidth * floor(x / binwidth) + binwidth / 2
pick(client) = (strcol(1) eq client) ? 1 : (1/0)

set output images . "/bench-roundtrip.png"
set multiplot layout 1,2 title "One dialog: show() to selectedFiles(), fake portal answering at once"
set title "Distribution (share of dialogs per 10 us)"
set xlabel "round trip (us)"
set ylabel "share of dialogs"
set xrange [0:upper]
set yrange [0:*]
set key top right
plot roundtrip every ::1 using (bin($2/1000.0)):(pick("plugin")) smooth fnormal with steps lw 2 lc rgb "#c0392b" title "plugin", \
     roundtrip every ::1 using (bin($2/1000.0)):(pick("raw")) smooth fnormal with steps lw 2 lc rgb "#2471a3" title "raw exchange", \
     roundtrip every ::1 using (bin($2/1000.0)):(pick("qtdbus_floor")) smooth fnormal with steps lw 2 dt 2 lc rgb "#7d3c98" title "safe QtDBus floor", \
     roundtrip every ::1 using (bin($2/1000.0)):(pick("libportal")) smooth fnormal with steps lw 1 lc rgb "#1e8449" title "libportal", \
     roundtrip every ::1 using (bin($2/1000.0)):(pick("libdbus")) smooth fnormal with steps lw 1 lc rgb "#7f8c8d" title "libdbus by hand"
set title "Cumulative share"
set ylabel "share of dialogs at most this long"
set yrange [0:1]
set key bottom right
plot roundtrip every ::1 using ($2/1000.0):(pick("plugin")) smooth cnormal lw 2 lc rgb "#c0392b" title "plugin", \
     roundtrip every ::1 using ($2/1000.0):(pick("raw")) smooth cnormal lw 2 lc rgb "#2471a3" title "raw exchange", \
     roundtrip every ::1 using ($2/1000.0):(pick("qtdbus_floor")) smooth cnormal lw 2 dt 2 lc rgb "#7d3c98" title "safe QtDBus floor", \
     roundtrip every ::1 using ($2/1000.0):(pick("libportal")) smooth cnormal lw 1 lc rgb "#1e8449" title "libportal", \
     roundtrip every ::1 using ($2/1000.0):(pick("libdbus")) smooth cnormal lw 1 lc rgb "#7f8c8d" title "libdbus by hand"
unset multiplot

# --- resources: what is left after N dialogs, against the state before the first -----------
resources = results . "/resources.csv"
pickcol(mode, c) = (strcol(1) eq mode) ? column(c) : (1/0)

set output images . "/bench-resources.png"
set multiplot layout 1,2 title "Left behind after N dialogs (after 50 warm-up dialogs)"
set logscale x 10
set xrange [8:12500]
set xlabel "dialogs"
set key top left
set autoscale y
set title "Resident memory growth"
set ylabel "VmRSS growth (KiB)"
set yrange [-4:*]
plot resources every ::1 using 2:(pickcol("plugin-one-helper", 3)) with linespoints lw 2 pt 7 lc rgb "#c0392b" title "plugin, one helper", \
     resources every ::1 using 2:(pickcol("plugin-new-helper", 3)) with linespoints lw 2 pt 5 lc rgb "#e67e22" title "plugin, new helper each", \
     resources every ::1 using 2:(pickcol("raw-client", 3)) with linespoints lw 2 pt 9 lc rgb "#2471a3" title "raw exchange", \
     x / 1000.0 with lines dt 2 lc rgb "#555555" title "limit: 1 KiB per 1000 dialogs"
set title "Match rules and QObjects left"
set ylabel "count more than before"
set yrange [-1:5]
plot resources every ::1 using 2:(pickcol("plugin-one-helper", 5)) with linespoints lw 2 pt 7 lc rgb "#c0392b" title "match rules, plugin, one helper", \
     resources every ::1 using 2:(pickcol("plugin-new-helper", 5)) with linespoints lw 2 pt 5 lc rgb "#e67e22" title "match rules, plugin, new helper", \
     resources every ::1 using 2:(pickcol("plugin-one-helper", 4)) with linespoints lw 1 dt 2 pt 6 lc rgb "#922b21" title "QObjects, plugin, one helper", \
     resources every ::1 using 2:(pickcol("plugin-new-helper", 4)) with linespoints lw 1 dt 2 pt 4 lc rgb "#af601a" title "QObjects, plugin, new helper"
unset multiplot
