# Commit latency against buckets per commit, from commit.dat of bench/report.py.
# Usage: gnuplot -e "data='commit.dat'; out='commit.png'" commit.gp
set terminal pngcairo size 900,560 font "Sans,11"
set output out
set title "Durable commit latency (median, same disk, same run)"
set xlabel "buckets per commit"
set ylabel "latency per commit (µs)"
set logscale xy
set xrange [0.7:15000]
set xtics ("1" 1, "10" 10, "100" 100, "1,000" 1000, "10,000" 10000)
set grid
set key top left
plot data using 1:2 with linespoints lw 2 pt 7 title "floor (raw syscalls)", \
     data using 1:3 with linespoints lw 2 pt 5 title "Corvane", \
     data using 1:4 with linespoints lw 2 pt 9 title "SQLite WAL, synchronous=FULL", \
     data using 1:5 with linespoints lw 2 pt 11 title "SQLite rollback journal, synchronous=FULL", \
     data using 1:6 with linespoints lw 2 pt 13 title "LMDB"
