"""The log page in headless chromium: per log, the findings and the summary
are check's, line for line; it asks for nothing and logs no error through
use; a click on an unmatched delete or on a warning of an applied line
centres that log's timeline on the entry's time.

log_test.py ANNFILE. Exits 77 (skipped) without chromium, unless the
environment variable CI is set: then a missing browser fails."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from browser import Browser, missing_browser  # noqa: E402
import browser_test as pages  # noqa: E402  (its Page and tour, on our pages)

SAMPLES = os.path.join(HERE, "../../samples")
HEADER = "[RQEditLog-1.0] Record demo, annotator atr (360 samples/second)\n\n"
# An unmatched delete at 725 (which holds an N), a type word that is no
# mnemonic on an applied insert at 2290, a delete that applies, a skipped
# line, and aux text that would be markup.
ODD = HEADER + "-725,V\n2290,Nx\n-410,N\nabc\n2400,NOTE,</script><img src=//x>\n"
# A log of an annotator the record lacks: made from the log alone.
NEW = "[RQEditLog-1.0] Record demo, annotator fresh (360 samples/second)\n\n500,N\n600,V\n"
LOGS = ["demo.log", "odd.log", "new.log"]
WORK = None


def run(*args):
    return subprocess.run([pages.ANNFILE] + list(args), cwd=WORK, capture_output=True,
                          text=True, errors="replace")


def check_lines():
    """check's findings and summary lines, by log as they name it."""
    r = run("check", *LOGS)
    by_log = {name: ([], []) for name in LOGS}
    for line in r.stdout.splitlines():
        name = line.split(":", 1)[0]
        summary = line.startswith(name + ": ")
        by_log[name][1 if summary else 0].append(line)
    return r.returncode, by_log


def section_of(page, k):
    """The findings rows and the summary paragraphs of log k's section."""
    return page.js(
        "(() => { const s = document.getElementById('s%d');"
        "const rows = Array.from(s.querySelector('.list').querySelectorAll('tbody tr'))"
        ".map(r => r.cells[1].textContent);"
        "const lines = Array.from(s.querySelectorAll('p.line')).map(p => p.textContent);"
        "return [rows, lines.slice(2)]; })()" % (k + 1))


class LogPage(unittest.TestCase):
    def test_findings_and_counts_are_checks(self):
        status, by_log = check_lines()
        self.assertEqual(status, 1)
        self.assertEqual(run("report", "-o", "again.html", "log", *LOGS).returncode, status)
        with pages.Page("log") as page:
            for k, name in enumerate(LOGS):
                with self.subTest(log=name):
                    rows, summary = section_of(page, k)
                    self.assertEqual(rows, by_log[name][0])
                    self.assertEqual(summary, by_log[name][1])
            self.assertIn("</script><img src=//x>", page.js("document.body.textContent"))
            self.assertEqual(page.js("document.querySelectorAll('img').length"), 0)
            page.clean(self)

    def test_nothing_is_asked_for_or_goes_wrong_through_use(self):
        with pages.Page("log") as page:
            for k in range(len(LOGS)):
                page.js("document.getElementById('s%d').scrollIntoView()" % (k + 1))
                pages.tour(page)
            page.clean(self)

    def test_a_click_centres_the_entrys_time(self):
        # odd.log's findings: its line-1 warning, then these two are timed.
        # The tip at the middle: the N the delete missed, the NOTE line 4 made.
        cases = [(1, "unmatched", "725 (0:00:02.014)", "type N"),
                 (2, "warning", "2290 (0:00:06.361)", "inserted by line 4")]
        with pages.Page("log") as page:
            for row, kind, time, what in cases:
                with self.subTest(finding=kind):
                    page.click_row(row, list_index=2)  # odd.log's findings
                    self.assertIn(kind, page.rows(2)[row - 1])
                    x, y, _ = page.canvas(1)
                    tip = ""
                    for dy in (10, 60):  # the stored track, the result's
                        page.tab.move(x, y + dy)
                        tip += page.tip() or ""
                    self.assertIn(time, tip)
                    self.assertIn(what, tip)
            page.clean(self)


def main():
    global WORK
    pages.ANNFILE = os.path.abspath(sys.argv[1])
    status = missing_browser("report_log")
    if status:
        return status
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        with open(os.path.join(SAMPLES, "demo.tsv"), "rb") as f:
            subprocess.run([pages.ANNFILE, "load", "--codes",
                            os.path.join(SAMPLES, "heartbeat.codes"), "--sps", "360", "demo",
                            "atr"], stdin=f, cwd=work, check=True)
        shutil.copy(os.path.join(SAMPLES, "demo.log"), work)
        for name, text in (("odd.log", ODD), ("new.log", NEW)):
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        r = run("report", "-o", "log.html", "log", *LOGS)
        assert r.returncode == 1 and r.stderr == "", r.stderr
        pages.PAGES["log"] = os.path.join(work, "log.html")
        with Browser() as b:
            pages.browser = b
            result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
