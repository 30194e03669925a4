#!/bin/sh
# Writes the golden files of annotators without a frequency, in the
# current folder, with the programs in BINDIR. They were made once by the
# programs of the commit before frequencies were stored (1fceb29), and are
# kept as that commit wrote them: the tests hold the programs to them.
set -eu
bin=$1
"$bin/annfile" load g load < g.tsv
"$bin/annfile" load --codes beats.codes g codes < g.tsv
"$bin/annfile" dump --csv --sps 360 g codes > g-dump.csv
"$bin/annfile" load --csv --codes beats.codes g fromcsv < g-dump.csv
cp g.load g.set
"$bin/annfile" codes --set beats.codes g set
"$bin/annapply" < edits.log
"$bin/annapply" < alone.log
