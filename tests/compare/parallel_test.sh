#!/bin/sh
# The README's recipe for a study on many machines, run on this machine
# alone (--sshlogin :): GNU parallel runs compare --tsv a record a job, and
# compare --combine of what it gathered prints what one run prints. A record
# whose run fails shows in parallel's status and joblog and is caught by
# --records; run again, it completes the parts.
#
#   parallel_test.sh BINDIR STORE_SPS
#
# Exits 77 (skipped) without GNU parallel, and says so; under CI=1 that fails.
set -u
bin=$1
store_sps=$2
if ! command -v parallel > /dev/null 2>&1; then
  echo "parallel_test: skipped: GNU parallel is not installed (Debian: parallel)"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
PATH=$bin:$PATH
export PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "parallel_test: $*"; exit 1; }

# A study of 9 records, the reference's beats every 300 samples, the
# detector's a few samples off, one missed and one extra now and then.
mkdir "$work/study" && cd "$work/study" || exit 1
: > records.txt
for k in 1 2 3 4 5 6 7 8 9; do
  awk -v k="$k" 'BEGIN { for (t = 300; t < 30000 * k; t += 300) printf "%d\t1\t0\t0\t0\n", t }' |
    annfile load "rec$k" atr || fail "load"
  awk -v k="$k" 'BEGIN { for (t = 300; t < 30000 * k; t += 300) {
      if (t % (2700 * k) == 0) continue; printf "%d\t1\t0\t0\t0\n", t + (t * k) % 7 - 3
      if (t % 9000 == 0) printf "%d\t1\t0\t0\t0\n", t + 150 } }' |
    annfile load "rec$k" qrs || fail "load"
  "$store_sps" "rec$k" atr 360 && "$store_sps" "rec$k" qrs 360 || fail "store_sps"
  echo "rec$k" >> records.txt
done
annfile compare --tsv atr qrs $(cat records.txt) > "$work/one.tsv" || fail "one run"
annfile compare atr qrs $(cat records.txt) > "$work/one.txt" || fail "one run"

# The recipe, from elsewhere: the study's folder is --workdir.
cd "$work" || exit 1
parallel --sshlogin : --keep-order --workdir "$work/study" --joblog jobs.log \
  annfile compare --tsv atr qrs {} :::: study/records.txt > parts.tsv || fail "parallel: status $?"
(cd study && annfile compare --combine --records records.txt ../parts.tsv) > combined.txt ||
  fail "combine"
cmp -s combined.txt one.txt || fail "combined figures differ from one run's"
(cd study && annfile compare --combine --tsv ../parts.tsv) > combined.tsv || fail "combine"
cmp -s combined.tsv one.tsv || fail "combined TSV differs from one run's"

# A record whose annotator cannot be read: its job ends with status 2 and
# prints nothing; parallel's status counts it, its joblog names it, and
# --records finds the record missing.
mv study/rec4.qrs study/rec4.away
parallel --sshlogin : --keep-order --workdir "$work/study" --joblog jobs.log \
  annfile compare --tsv atr qrs {} :::: study/records.txt > parts.tsv 2> errors.txt
status=$?
[ "$status" -eq 1 ] || fail "parallel with one failed job: status $status"
grep -q "can't read rec4.qrs" errors.txt || fail "no message: $(cat errors.txt)"
awk -F '\t' '$7 == 2' jobs.log | grep -q 'atr qrs rec4$' || fail "the joblog does not name rec4"
(cd study && annfile compare --combine --records records.txt ../parts.tsv) > /dev/null 2> combine.err
[ $? -eq 2 ] || fail "combine with a record missing succeeded"
[ "$(cat combine.err)" = "annfile: the record 'rec4' of records.txt is in no part" ] ||
  fail "combine said: $(cat combine.err)"
# Run the failed job again, its part added to the others.
mv study/rec4.away study/rec4.qrs
parallel --retry-failed --sshlogin : --workdir "$work/study" --joblog jobs.log >> parts.tsv ||
  fail "retry: status $?"
(cd study && annfile compare --combine --records records.txt ../parts.tsv) > combined.txt ||
  fail "combine after the retry"
# The retried record comes last; the figures over the study are the same.
grep '^gross' combined.txt > a && grep '^gross' one.txt > b && cmp -s a b || fail "gross differs"
grep '^average' combined.txt > a && grep '^average' one.txt > b && cmp -s a b || fail "average differs"
echo "parallel_test: the recipe's combined figures are one run's"
