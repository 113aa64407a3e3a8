# Many-file applications: the launcher, its floors and the peer against the number of files;
# called with datafile, outfile and peer (1 when the peer's columns hold figures) set.
set terminal pngcairo size 900,560 noenhanced
set output outfile
set title "Many-file applications under Wine: time against file count"
set xlabel "files"
set ylabel "median wall time (s)"
set key left top
set grid
set datafile missing "?"
if (peer) {
    plot datafile using 1:2 with linespoints lw 2 pt 7 title "launcher (whole run)", \
         datafile using 1:3 with linespoints lw 2 pt 5 title "floor: create+write + delete + two processes", \
         datafile using 1:4 with linespoints lw 2 pt 9 title "cached mode: a later start", \
         datafile using 1:5 with linespoints lw 2 pt 11 title "floor: two processes + open+read", \
         datafile using 1:6 with linespoints lw 2 pt 13 title "peer, zlib", \
         datafile using 1:7 with linespoints lw 2 pt 15 title "peer, LZMA"
} else {
    plot datafile using 1:2 with linespoints lw 2 pt 7 title "launcher (whole run)", \
         datafile using 1:3 with linespoints lw 2 pt 5 title "floor: create+write + delete + two processes", \
         datafile using 1:4 with linespoints lw 2 pt 9 title "cached mode: a later start", \
         datafile using 1:5 with linespoints lw 2 pt 11 title "floor: two processes + open+read"
}
