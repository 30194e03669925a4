"""The merge page against annfile merge itself, and in headless chromium.

Its conflicts (left and settled, each log's lines and entries, how each
ended), its changes taken and its skipped and unmatched lines are those that
merge prints, for a table of cases and for random logs; in the browser the
page asks for nothing, goes wrong nowhere through use and shows hostile text
as text.

merge_test.py ANNFILE [ROUNDS]. Exits 77 (skipped) without chromium, unless
the environment variable CI is set: then a missing browser fails."""

import collections
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_test as bt  # noqa: E402
import pagedata  # noqa: E402
from browser import Browser, missing_browser  # noqa: E402

ANNFILE = WORK = None
ROUNDS = 60
HEADER = "[RQEditLog-1.0] Record rec, annotator atr (360 samples/second)\n\n"


def run(*args):
    return subprocess.run([ANNFILE] + list(args), cwd=WORK, capture_output=True)


def store(rows, sps="360"):
    """Stores rows (time, type, aux or None) as a new rec.atr, at sps samples a
    second (None: none)."""
    if os.path.exists(os.path.join(WORK, "rec.atr")):
        os.remove(os.path.join(WORK, "rec.atr"))
    text = "".join("%d\t%d\t0\t0\t0%s\n" % (t, y, "\t" + a if a else "")
                   for t, y, a in rows)
    subprocess.run([ANNFILE, "load", "rec", "atr"], input=text.encode(), cwd=WORK, check=True)
    if sps:
        subprocess.run([ANNFILE, "set", "--sps", sps, "rec", "atr"], cwd=WORK, check=True)


def write_logs(logs, names=None):
    names = names or ["%s.log" % chr(ord("a") + i) for i in range(len(logs))]
    for name, entries in zip(names, logs):
        with open(os.path.join(WORK, name), "wb") as f:
            f.write((HEADER + entries).encode("utf-8", "surrogateescape"))
    return names


def merge_and_page(options, names, page="merge.html"):
    """merge's status, findings and merged log, and the page's data."""
    m = run("merge", *options, *names)
    r = run("report", "-o", page, "merge", *options, *names)
    assert r.returncode == m.returncode, (r.returncode, m.returncode, r.stderr, m.stderr)
    assert r.stderr == b"" and r.stdout == b"", r.stderr
    with open(os.path.join(WORK, page), encoding="utf-8") as f:
        data = pagedata.page_data(f.read())
    return m, data


FINDING = re.compile(r"(conflict|overruled): (?:at (-?\d+)|from (-?\d+) to -?\d+), "
                     r"this log makes (.*?)( \(lines [^)]*\))?( but .*|; (.*))$")


def findings(stderr, names):
    """merge's findings as (log, line, text), in its order."""
    out = []
    # Bytes of no UTF-8 as the page shows them: \xHH.
    for line in stderr.decode("utf-8", "backslashreplace").splitlines():
        log = next(n for n in sorted(names, key=len, reverse=True) if line.startswith(n + ":"))
        number, text = line[len(log) + 1:].split(": ", 1)
        out.append((log, int(number), text))
    return out


def cell(lst, row, k):
    return lst["strings"][row["args"][k]]


def check_against_merge(test, m, data, names):
    """Checks the page's lists against merge's output; returns how many rows
    each list has."""
    conflicts, taken, skipped = data["lists"]
    tl = data["timelines"][0]
    anns = pagedata.annotations(tl)
    rows = {r["at"]: r for r in pagedata.rows(conflicts)}
    seen = set()
    for log, line, text in findings(m.stderr, names):
        f = FINDING.match(text)
        if not f:
            # skipped and unmatched lines: a row each, as merge gives them.
            seen.add(("line", log, line, text))
            continue
        time = int(f.group(2) if f.group(2) is not None else f.group(3))
        row = rows[time]
        shift = len(row["args"]) - len(names) - 2  # 1 for "at", 2 for "from .. to"
        group = cell(conflicts, row, shift)
        voice = cell(conflicts, row, shift + 1 + names.index(log))
        ending = cell(conflicts, row, shift + 1 + len(names))
        test.assertRegex(voice, r"^lines? %d\b" % line)
        test.assertTrue(voice.endswith(": " + f.group(4)), (voice, f.group(4)))
        if f.group(1) == "conflict":
            test.assertRegex(group, r"^conflict \d+$")
            test.assertEqual(ending, "the stored annotations stay")
        else:
            test.assertEqual(group, "settled")
            test.assertTrue(ending.startswith(f.group(7) + "; overruled: "), (ending, text))
            test.assertIn(log, ending.split("; overruled: ")[1])
        seen.add(("group", time))
    # A group merge says nothing of was settled without overruling a change:
    # with the vote, the preferred log breaking a tie with logs that left it alone.
    said = {s[1] for s in seen if s[0] == "group"}
    test.assertLessEqual(said, set(rows))
    for t in set(rows) - said:
        test.assertEqual(cell(conflicts, rows[t], len(rows[t]["args"]) - len(names) - 2), "settled")
        test.assertNotIn("; overruled: ", cell(conflicts, rows[t], len(rows[t]["args"]) - 1))
    lines = {("line", *cell(skipped, r, 0).rsplit(":", 1), cell(skipped, r, 1))
             for r in pagedata.rows(skipped)}
    test.assertEqual({(s[0], s[1], str(s[2]), s[3]) for s in seen if s[0] == "line"}, lines)
    test.assertEqual(len(lines), len(pagedata.rows(skipped)))
    # The changes taken: each entry of the merged log once.
    mnemonic = {code: name or str(code) for code, name, _ in tl["types"]}
    logged = collections.Counter()
    for line in m.stdout.decode("utf-8", "surrogateescape").splitlines()[2:]:
        fields = line.lstrip("-").split(",")
        kind = fields[1].split("{")[0] if len(fields) > 1 else "N"
        logged[(line.startswith("-"), int(fields[0].split("-")[0]), kind)] += 1
    paged = collections.Counter()
    for r in pagedata.rows(taken):
        sides = {"inserted": [False], "deleted": [True]}.get(r["kind"], [True, False])
        for k, d in enumerate(sides):
            a = anns[r["args"][k]]
            paged[(d, a["time"], mnemonic[a["type"]])] += 1
        test.assertNotEqual(cell(taken, r, len(sides)), "")
    test.assertEqual(paged, logged)
    return [lst["count"] for lst in data["lists"]]


class AgainstMerge(unittest.TestCase):
    def test_cases(self):
        store([(1000, 1, None), (2000, 1, None), (3000, 1, None),
               (4000, 1, "</script><img src=//x>")])
        art, noise = "-1000\n1000,ART\n", "-1000\n1000,NOISE\n"
        cases = [
            ("one log", [], ["2003\n-2000\n"]),
            ("a conflict, a move and a bad line", [],
             [art + "-2000\n2010\nbad\n-9000\n", noise + "6000\n", "-3000\n"]),
            ("the vote", ["--majority"], [art, noise, art]),
            ("a tie of the vote", ["--majority"], [art, noise, "-1000\n"]),
            ("the preferred log", ["--prefer", "b.log"], [art + "5000\n", noise, "-3000\n3001\n"]),
            ("no window", ["--window", "0"], ["-2000\n2003\n", "-2000\n2004\n"]),
            ("a window of 2000", ["--window=2000"], ["-1000\n", "-3000\n3000,ART\n"]),
            ("the hostile aux", [], ["-4000,N,</script><img src=//x>\n4000,NOISE\n",
                                     "-4000,N,</script><img src=//x>\n4001,N,\udcff\udcfe\n"]),
        ]
        for what, options, logs in cases:
            with self.subTest(case=what):
                names = write_logs(logs)
                m, data = merge_and_page(options, names)
                check_against_merge(self, m, data, names)

    def test_the_adjudicators_choices(self):
        store([(1000, 1, None), (3000, 1, None)])
        names = write_logs(["-1000\n1000,ART\n-3000\n3000,ART\n",
                            "-1000\n1000,NOISE\n-3000\n3000,NOISE\n"])
        self.assertEqual(run("merge", "--conflicts", "sheet.csv", *names).returncode, 1)
        with open(os.path.join(WORK, "sheet.csv")) as f:
            rows = f.read().splitlines()
        # The first conflict goes to b.log, the second stays as stored.
        marked = [r + "x" if r.startswith("1,") and ",b.log," in r or
                  r.startswith("2,") and ",stored," in r else r for r in rows]
        with open(os.path.join(WORK, "marked.csv"), "w") as f:
            f.write("\n".join(marked) + "\n")
        m, data = merge_and_page(["--decisions", "marked.csv"], names)
        self.assertEqual(m.returncode, 0)
        check_against_merge(self, m, data, names)
        endings = [r[-1] for r in (data["lists"][0]["strings"][i:i + 4]
                                   for i in range(0, 8, 4))]
        self.assertEqual(endings, ["the sheet chose b.log's result; overruled: a.log",
                                   "the sheet kept the stored annotations; overruled: a.log and "
                                   "b.log"])

    def test_the_head_says_the_window_and_the_counts(self):
        art, noise = "-1000\n1000,ART\n", "-1000\n1000,NOISE\n"
        cases = [("360", [], "window 150ms (54 samples), the default", "1 conflict left, 0 settled"),
                 ("360", ["--window", "10"], "window 10 samples", "1 conflict left, 0 settled"),
                 ("360", ["--window=0.1s"], "window 100ms (36 samples)",
                  "1 conflict left, 0 settled"),
                 ("360", ["--majority"], "window 150ms (54 samples), the default",
                  "0 conflicts left, 1 settled"),
                 (None, [], "window 0 samples, the default without a stored frequency",
                  "1 conflict left, 0 settled")]
        for sps, options, window, counts in cases:
            with self.subTest(sps=sps, options=options):
                store([(1000, 1, None), (2000, 1, None)], sps=sps)
                names = write_logs([art, noise, art] if "--majority" in options else [art, noise])
                _, data = merge_and_page(options, names)
                lines = [b[1][0] for b in data["sections"][0]["blocks"] if b[0] == "p"]
                self.assertIn(window, lines)
                self.assertIn(counts, lines)

    def test_random_logs(self):
        rnd = random.Random(27)
        seen = [0, 0, 0]
        for round in range(ROUNDS):
            stored = sorted({(rnd.randrange(0, 4000, 10), rnd.choice([1, 1, 1, 5]),
                              rnd.choice(["", "", "x", "a b"])) for _ in range(rnd.randint(0, 12))})
            store(stored, sps=rnd.choice(["360", None]))
            logs = []
            for _ in range(rnd.randint(1, 4)):
                lines = []
                for _ in range(rnd.randint(0, 6)):
                    t, y, a = rnd.choice(stored) if stored else (100, 1, None)
                    pick = rnd.random()
                    if pick < 0.3:
                        lines.append("-%d%s" % (t, ",NOTE," + a if y == 5 and a else
                                                ",N," + a if a else ""))
                    elif pick < 0.6:
                        lines.append("%d,%s" % (t + rnd.choice([0, 3, 40, 200]),
                                                rnd.choice(["N", "ART", "NOISE"])))
                    elif pick < 0.9:
                        lines.append("%d" % rnd.randrange(0, 4000, 10))
                    else:
                        lines.append(rnd.choice(["bad", "-77777", "12,N{"]))
                logs.append("".join(x + "\n" for x in lines))
            options = rnd.choice([[], ["--majority"], ["--window", "5"], ["--window", "0"],
                                  ["--prefer", "a.log"], ["--majority", "--prefer", "b.log"]])
            if "b.log" in options and len(logs) < 2:
                options = []
            names = write_logs(logs)
            with self.subTest(round=round, options=options, logs=logs):
                m, data = merge_and_page(options, names)
                if m.returncode == 2:
                    continue
                counts = check_against_merge(self, m, data, names)
                seen = [s + (c > 0) for s, c in zip(seen, counts)]
        # Rounds enough with rows of each list, so that the property says something.
        self.assertGreater(min(seen), ROUNDS // 10, seen)


class InTheBrowser(unittest.TestCase):
    def test_use_asks_for_nothing_and_hostile_text_stays_text(self):
        store([(1000, 1, None), (2000, 1, "bad\\xff\\xfebytes"), (3000, 1, None),
               (4000, 1, "</script><img src=//x>")])
        names = write_logs(["-1000\n1000,ART\n-4000,N,</script><img src=//x>\n4000,NOISE\n",
                            "-1000\n1000,NOISE\n-2000,N,bad\udcff\udcfebytes\n2001\n"
                            "4000,N,\"quoted\" `back`\nbad line\n"],
                           ["a.log", "b<c.log"])
        m, data = merge_and_page([], names, "hostile.html")
        check_against_merge(self, m, data, names)
        bt.PAGES["merge"] = os.path.join(WORK, "hostile.html")
        with bt.Page("merge") as page:
            text = "\n".join(page.rows(0) + page.rows(1))
            for shown in ("</script><img src=//x>", "bad\\xff\\xfebytes", "\"quoted\" `back`"):
                self.assertIn(shown, text)
            self.assertIn("b<c.log", page.js("document.body.textContent"))
            self.assertEqual(page.js("document.querySelectorAll('img, iframe').length"), 0)
            # A list made whole shows each cell whole, however long.
            self.assertEqual(page.js("Array.from(document.querySelectorAll('.list td'))"
                                     ".filter(td => td.scrollWidth > td.clientWidth).length"), 0)
            for lst in range(2):
                for r in range(len(page.rows(lst))):
                    page.click_row(r, lst)
            bt.tour(page)
            page.clean(self)

    def test_a_conflict_row_centres_its_time(self):
        store([(1000, 1, None), (90000, 1, None)])
        names = write_logs(["-90000\n90000,ART\n", "-90000\n90000,NOISE\n"])
        merge_and_page([], names, "centre.html")
        bt.PAGES["centre"] = os.path.join(WORK, "centre.html")
        with bt.Page("centre") as page:
            before = page.picture()
            page.click_row(0, 0)
            self.assertNotEqual(page.picture(), before)
            x, y, _ = page.canvas()
            page.tab.move(x, y + 46 * 2 + 10)  # the b.log track, at the middle
            self.assertIn("90000 (0:04:10.000)", page.tip() or "")
            page.clean(self)


def main():
    global ANNFILE, WORK, ROUNDS
    ANNFILE = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 2:
        ROUNDS = int(sys.argv[2])
    status = missing_browser("report_merge")
    if status:
        return status
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        with Browser() as b:
            bt.browser = b
            result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
