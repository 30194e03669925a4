"""The compare page against annfile compare --tsv, and in headless chromium.

Its study table holds compare's figures for each record, gross and average;
each record's matrix holds compare's counts, and its lists as many missed,
extra, differing pairs or disagreeing epochs as the counts say; for random
studies too. In the browser each header sorts with gross and average kept at
the foot, each record's link shows its section and matrix, text from files
stays text, and nothing is asked for or goes wrong through use.

compare_test.py ANNFILE [ROUNDS]. Exits 77 (skipped) without chromium, unless
the environment variable CI is set: then a missing browser fails."""

import collections
import json
import os
import random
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
ROUNDS = 150
SLEEP = "50\tW\twake\n51\tN1\tn1\n52\tN2\tn2\n53\tN3\tn3\n54\tR\trem\n"


def store(record, annotator, rows, codes=None):
    """Stores rows (time, type, aux or None) as RECORD.ANNOTATOR at 360 Hz."""
    text = "".join("%d\t%d\t0\t0\t0%s\n" % (t, y, "\t" + a if a else "") for t, y, a in rows)
    args = ["--codes", codes] if codes else []
    subprocess.run([ANNFILE, "load"] + args + [record, annotator], input=text.encode(), cwd=WORK,
                   check=True)
    subprocess.run([ANNFILE, "set", "--sps", "360", record, annotator], cwd=WORK, check=True)


def compare_and_page(options, names, page="compare.html"):
    """compare --tsv's figures by (record, measure) and its matrices by record,
    and the page's data."""
    t = subprocess.run([ANNFILE, "compare", "--tsv"] + options + names, cwd=WORK,
                       capture_output=True, check=True)
    r = subprocess.run([ANNFILE, "report", "-o", page, "compare"] + options + names, cwd=WORK,
                       capture_output=True)
    assert r.returncode == 0 and r.stderr == b"", r.stderr
    figures, matrices = {}, collections.defaultdict(dict)
    figure_part, matrix_part = t.stdout.decode().split("\n\n")
    for line in figure_part.splitlines()[2:]:
        record, measure, value = line.split("\t")
        figures[(record, measure)] = value
    for line in matrix_part.splitlines()[1:]:
        record, ref, test, count = line.split("\t")
        matrices[record][(ref, test)] = int(count)
    with open(os.path.join(WORK, page), encoding="utf-8") as f:
        return figures, matrices, pagedata.page_data(f.read())


def percent(value):
    return "-" if value == "-" else "%.2f" % (float(value) * 100)


def check_against_compare(test, figures, matrices, data, epochs):
    study = next(t for t in data["tables"] if t["sortable"])
    records = [row[0] for row in study["rows"]]
    average = {m: v for (r, m), v in figures.items() if r == "average"}
    for row in study["rows"] + study["foot"]:
        name = row[0]
        f = {m: v for (r, m), v in figures.items() if r == name}
        if epochs:
            want = [f.get("epochs", ""), "", percent(f["agreement"]),
                    "-" if f["kappa"] == "-" else "%.3f" % float(f["kappa"])]
            if name != "average":
                agree = sum(c for (a, b), c in matrices[name].items() if a == b and a != "-")
                want[1] = str(int(f["epochs"]) - agree)
        else:
            want = [f.get("tp", ""), f.get("fn", ""), f.get("fp", ""), percent(f["se"]),
                    percent(f["ppv"]), percent(f["f1"])]
        test.assertEqual(row[1:], want, name)
    test.assertEqual([r[0] for r in study["foot"]], ["gross", "average"])
    test.assertTrue(average)
    test.assertEqual(study["links"], list(range(1, len(records) + 1)))
    for k, name in enumerate(records):
        section = data["sections"][k + 1]
        test.assertEqual(section["heading"], name)
        blocks = dict((kind, []) for kind in "ptgl")
        for kind, what in section["blocks"]:
            blocks[kind].append(what)
        matrix = data["tables"][blocks["t"][0]]
        cells = {(row[0], col): int(v) for row in matrix["rows"]
                 for col, v in zip(matrix["cols"][1:-1], row[1:-1]) if v != ""}
        test.assertEqual({c: n for c, n in cells.items() if n}, matrices[name], name)
        lists = [data["lists"][i] for i in blocks["l"]]
        tl = data["timelines"][blocks["g"][0]]
        anns = pagedata.annotations(tl)
        if epochs:
            said = next(line[0] for kind, line in section["blocks"] if kind == "p"
                        and "epochs disagree" in line[0])
            rows = pagedata.rows(lists[0])
            test.assertEqual(said, "%d of %s epochs disagree" % (len(rows), figures[(name, "epochs")]))
            for r in rows:
                test.assertNotEqual(r["args"][0], r["args"][1])
            test.assertGreater(tl["epoch"], 0)
            continue
        missed, extra, differ = (pagedata.rows(lst) for lst in lists)
        test.assertEqual(len(missed), int(figures[(name, "fn")]))
        test.assertEqual(len(extra), int(figures[(name, "fp")]))
        test.assertEqual(len(differ), sum(c for (a, b), c in matrices[name].items()
                                          if a != b and "-" not in (a, b)))
        for rows, track in ((missed, {0}), (extra, {1})):
            for r in rows:
                test.assertEqual(anns[r["args"][0]]["tracks"], track)
                test.assertEqual(anns[r["args"][0]]["time"], r["at"])
        for r in differ:
            test.assertNotEqual(anns[r["args"][0]]["type"], anns[r["args"][1]]["type"])


def beats(rnd, count, start=100):
    out, t = [], start
    for _ in range(count):
        t += rnd.randint(60, 420)
        out.append((t, 5 if rnd.random() < 0.1 else 1, None))
    return out


def jitter(rnd, rows):
    out = []
    for t, y, a in rows:
        r = rnd.random()
        if r < 0.05:
            continue
        if r < 0.1:
            out.append((t + rnd.randint(60, 200), y, a))
        out.append((t + rnd.randint(-70, 70), 6 - y if r > 0.95 else y, a))
    return sorted(set(out))


def make_study():
    rnd = random.Random(5)
    for name in ("100", "r<2", "101"):
        ref = beats(rnd, 200)
        store(name, "atr", ref + [(ref[-1][0] + 5, 22, "</script><img src=//x>")])
        store(name, "qrs", jitter(rnd, ref))
    with open(os.path.join(WORK, "sleep.codes"), "w") as f:
        f.write(SLEEP)
    stages = list(range(50, 55))
    for name in ("n07", "n08"):
        times = list(range(0, 360 * 30 * 60, 360 * 30))
        ref = [(t, rnd.choice(stages), None) for t in times]
        test = [(t, y if rnd.random() < 0.8 else rnd.choice(stages), None) for t, y, _ in ref]
        store(name, "s1", ref, "sleep.codes")
        store(name, "s2", test, "sleep.codes")


class AgainstCompare(unittest.TestCase):
    def test_events_and_epochs(self):
        cases = [(["--window", "20"], ["atr", "qrs", "100", "r<2", "101"], False),
                 (["--skip=1000"], ["atr", "qrs", "101", "100"], False),
                 (["--epoch", "30s"], ["s1", "s2", "n07", "n08"], True),
                 (["--epoch", "30s", "--skip", "5min"], ["s1", "s2", "n08"], True)]
        for options, names, epochs in cases:
            with self.subTest(options=options):
                check_against_compare(self, *compare_and_page(options, names), epochs)

    def test_random_studies(self):
        rnd = random.Random(25)
        for round in range(ROUNDS // 10):
            ref = beats(rnd, rnd.randint(0, 40))
            store("x", "ref", ref)
            store("x", "test", jitter(rnd, ref))
            window = str(rnd.choice([0, 5, 54, 400]))
            with self.subTest(round=round):
                check_against_compare(self, *compare_and_page(["--window", window],
                                                              ["ref", "test", "x"]), False)


class InTheBrowser(unittest.TestCase):
    def test_each_header_sorts_and_the_foot_stays(self):
        _, _, data = compare_and_page(["--window", "20"], ["atr", "qrs", "100", "r<2", "101"],
                                      "sort.html")
        bt.PAGES["sort"] = os.path.join(WORK, "sort.html")
        study = next(t for t in data["tables"] if t["sortable"])
        with bt.Page("sort") as page:
            table = "document.querySelector('table.figures')"
            for c, name in enumerate(study["cols"]):
                numeric = c > 0
                for ascending in (True, False):
                    with self.subTest(column=name, ascending=ascending):
                        b = page.box("table.figures th button", c)
                        page.tab.click(b["x"] + 3, b["y"] + 3)
                        first = page.js("Array.from(%s.rows).map(r => r.cells[0].textContent)"
                                        % table)
                        defined = sorted((r for r in study["rows"] if r[c] != "-"),
                                         key=lambda r: float(r[c]) if numeric else r[c],
                                         reverse=not ascending)
                        order = defined + [r for r in study["rows"] if r[c] == "-"]
                        self.assertEqual(first, ["record"] + [r[0] for r in order] +
                                         ["gross", "average"])
                        sort = ["none"] * len(study["cols"])
                        sort[c] = "ascending" if ascending else "descending"
                        self.assertEqual(page.js("Array.from(%s.tHead.rows[0].cells)"
                                                 ".map(c => c.getAttribute('aria-sort'))" % table),
                                         sort)
            page.clean(self)

    def test_each_record_link_shows_its_section_and_matrix(self):
        for options, names, page_name in (
                (["--window", "20"], ["atr", "qrs", "100", "r<2", "101"], "links.html"),
                (["--epoch", "30s"], ["s1", "s2", "n07", "n08"], "epochs.html")):
            _, _, data = compare_and_page(options, names, page_name)
            bt.PAGES[page_name] = os.path.join(WORK, page_name)
            with bt.Page(page_name) as page:
                links = page.js("Array.from(document.querySelectorAll('table.figures a'))"
                                ".map(a => a.textContent)")
                self.assertEqual(links, names[2:])
                for k, name in enumerate(links):
                    with self.subTest(record=name):
                        page.js("scrollTo(0, 0)")
                        b = page.box("table.figures a", k)
                        page.tab.click(b["x"] + 3, b["y"] + 3)
                        page.tab.frame()
                        shown = json.loads(page.js(
                            "(() => { const s = document.querySelector(location.hash);"
                            "return JSON.stringify([s.querySelector('h2').textContent,"
                            "s.querySelector('h2').getBoundingClientRect().top,"
                            "s.querySelector('caption').textContent,"
                            "s.querySelectorAll('canvas').length]); })()"))
                        self.assertEqual(shown[0], name)
                        self.assertTrue(-1 < shown[1] < 900)
                        self.assertRegex(shown[2], r"^(classes|stages): reference in rows")
                        self.assertEqual(shown[3], 1)
                self.assertEqual(page.js("document.querySelectorAll('img, iframe').length"), 0)
                body = page.js("document.body.textContent")
                if "r<2" in names:
                    self.assertIn("r<2", body)
                    for lst in range(3):
                        if page.js("document.querySelectorAll('.list')[%d]"
                                   ".querySelectorAll('tr.row').length" % lst):
                            page.click_row(0, lst)
                else:
                    self.assertRegex(body, r"\d+ of 60 epochs disagree")
                    page.click_row(0, 0)
                bt.tour(page)
                page.clean(self)


def main():
    global ANNFILE, WORK, ROUNDS
    ANNFILE = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 2:
        ROUNDS = int(sys.argv[2])
    status = missing_browser("report_compare")
    if status:
        return status
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        make_study()
        with Browser() as b:
            bt.browser = b
            result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
