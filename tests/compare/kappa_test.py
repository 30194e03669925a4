#!/usr/bin/env python3
# Cohen's kappa and the stage matrix of annfile compare --epoch, against
# scikit-learn's on random hypnograms: the stages each scorer holds at each
# epoch are worked out here from the rule, epoch by epoch, and scikit-learn
# computes the figures from them.
#
#   kappa_test.py ANNFILE STORE_SPS ROUNDS
#
# Exits 77 (skipped) without scikit-learn, and says so; under CI=1 that fails.
import math, os, random, subprocess, sys, tempfile, warnings

try:
    from sklearn.metrics import cohen_kappa_score, confusion_matrix
except ImportError:
    print("kappa_test: skipped: scikit-learn is not installed (Debian: python3-sklearn)")
    sys.exit(1 if os.environ.get("CI") else 77)

annfile, store_sps, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
stages = ["W", "N1", "N2", "N3", "R"]
codes = "".join(f"{50 + i}\t{s}\tstage {s}\n" for i, s in enumerate(stages))


def run(args, stdin=""):
    r = subprocess.run(args, input=stdin.encode(), capture_output=True)
    if r.returncode != 0:
        sys.exit(f"{args}: status {r.returncode}: {r.stderr.decode()}")
    return r.stdout.decode()


def hypnogram(rng):
    # Marks at random times, often on epoch starts and at equal times, a
    # stage kept over several marks now and then.
    marks, t = [], rng.randrange(-6000, 9000)
    for _ in range(rng.randrange(0, 25)):
        marks.append((t, rng.choice(stages[: rng.randrange(1, 6)])))
        t += rng.choice([0, 3000, 3000, 6000, rng.randrange(1, 9000)])
    return marks


def epoch_stages(marks, epoch, skip, last_epoch):
    # The stage in force at each epoch's start, None where the scorer scores none.
    out = []
    for k in range(last_epoch + 1):
        s = k * epoch
        if not marks or s < marks[0][0] or s > marks[-1][0] or s < skip:
            out.append(None)
            continue
        out.append([m for m in marks if m[0] <= s][-1][1])
    return out


def tsv_rows(text):
    figures, matrix, part = {}, {}, 0
    for line in text.splitlines()[1:]:
        if not line:
            part = 1
            continue
        f = line.split("\t")
        if f[0] in ("record", "gross", "average"):
            continue
        if part == 0:
            figures[f[1]] = f[2]
        else:
            matrix[(f[1], f[2])] = int(f[3])
    return figures, matrix


def main():
    rng = random.Random(27)
    checked = undefined = 0
    with tempfile.TemporaryDirectory() as d:
        os.chdir(d)
        with open("sleep.codes", "w") as f:
            f.write(codes)
        for round in range(rounds):
            sides = [hypnogram(rng), hypnogram(rng)]
            for name, marks in zip(("ref", "test"), sides):
                # The file holds the marks in time order, equal times in their order.
                text = "".join(f"{t}\t{s}\t0\t0\t0\n" for t, s in marks)
                run([annfile, "load", "--codes", "sleep.codes", "n", name], text)
                run([store_sps, "n", name, "100"])
            epoch = rng.choice([3000, 1500, 3001])
            skip = rng.choice([0, 0, 4500])
            out = run([annfile, "compare", "--tsv", "--epoch", str(epoch), "--skip", str(skip),
                       "ref", "test", "n"])
            figures, matrix = tsv_rows(out)
            last = max([m[0] for s in sides for m in s] + [0]) // epoch + 1
            a, b = (epoch_stages(s, epoch, skip, last) for s in sides)
            pairs = [(x, y) for x, y in zip(a, b) if x is not None and y is not None]
            assert int(figures["epochs"]) == len(pairs), (round, figures, pairs)
            if not pairs:
                assert figures["kappa"] == "-" and matrix == {}, (round, out)
                continue
            y_ref, y_test = [p[0] for p in pairs], [p[1] for p in pairs]
            labels = sorted(set(y_ref) | set(y_test))
            m = confusion_matrix(y_ref, y_test, labels=labels)
            expected = {(labels[i], labels[j]): int(m[i][j])
                        for i in range(len(labels)) for j in range(len(labels)) if m[i][j]}
            assert matrix == expected, (round, matrix, expected)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                kappa = cohen_kappa_score(y_ref, y_test)
            if math.isnan(kappa):
                assert figures["kappa"] == "-", (round, figures)
                undefined += 1
            else:
                assert figures["kappa"] == f"{kappa:.6f}".replace("-0.000000", "0.000000"), (
                    round, figures["kappa"], kappa)
                checked += 1
    print(f"kappa_test: {checked} kappas and matrices agree with scikit-learn's, "
          f"{undefined} undefined alike")


main()
