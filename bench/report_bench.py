"""The report page's figures, printed beside their ceilings; never a test.

  report_bench.py BINDIR

1. annfile report diff of 1,000,000 annotations with 10,000 changes, against
   annfile dump of FROM and of TO (ceiling 1.5 times), runs interleaved.
2. The 24-hour page (100,000 beats a side, 1% changed) in headless chromium:
   the time to the first drawn frame (ceiling 6 s), and the average wheel and
   drag step (ceiling 250 ms), each from the input to the frame drawn after
   it. Half of each ceiling is the aim."""

import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/report"))
from browser import Browser, find_chromium  # noqa: E402

CODES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../samples/heartbeat.codes")
ROUNDS = 5


def store(annfile, work, record, annotator, anns):
    text = "".join("%d\t%d\t0\t0\t0\n" % a for a in anns).encode()
    subprocess.run([annfile, "load", "--codes", CODES, record, annotator], input=text, cwd=work,
                   check=True)


def beats(count, seed):
    rnd = random.Random(seed)
    out, t = [], 100
    for _ in range(count):
        t += rnd.randint(200, 420)
        out.append((t, 1 if rnd.random() < 0.92 else 31))
    return out


def changed(anns, count, seed):
    """anns with `count` of them moved a little or of the other class."""
    rnd = random.Random(seed)
    out = list(anns)
    for k in rnd.sample(range(len(out)), count):
        t, y = out[k]
        out[k] = (t + rnd.randint(-20, 20), y) if rnd.random() < 0.5 else (t, 32 - y)
    return sorted(out)


def seconds(annfile, work, args):
    start = time.monotonic()
    r = subprocess.run([annfile] + args, cwd=work, stdout=subprocess.DEVNULL)
    assert r.returncode in (0, 1), args
    return time.monotonic() - start


def program_figures(annfile, work):
    big = beats(1000000, 1)
    store(annfile, work, "big", "from", big)
    store(annfile, work, "big", "to", changed(big, 10000, 2))
    dumps, reports = [], []
    for _ in range(ROUNDS):
        dumps.append(seconds(annfile, work, ["dump", "big", "from"]) +
                     seconds(annfile, work, ["dump", "big", "to"]))
        reports.append(seconds(annfile, work, ["report", "-o", "big.html", "diff", "--sps", "360",
                                               "big", "from", "to"]))
    d, r = statistics.median(dumps), statistics.median(reports)
    print("1,000,000 annotations, 10,000 changes (medians of %d):" % ROUNDS)
    print("  annfile dump of FROM and TO  %7.3f s" % d)
    print("  annfile report diff          %7.3f s   %.2f times dump (ceiling 1.5)" % (r, r / d))
    print("  page %d bytes" % os.path.getsize(os.path.join(work, "big.html")))


def step(tab, act):
    """Seconds from the input to the frame drawn after it."""
    start = time.monotonic()
    act()
    tab.evaluate("new Promise(r => requestAnimationFrame(() => r()))")
    return time.monotonic() - start


def browser_figures(annfile, work):
    day = beats(100000, 3)
    store(annfile, work, "day", "ref", day)
    store(annfile, work, "day", "test", changed(day, 1000, 4))
    subprocess.run([annfile, "report", "-o", "day.html", "diff", "--sps", "360", "day", "ref",
                    "test"], cwd=work)
    page = os.path.join(work, "day.html")
    firsts, wheels, drags, elements = [], [], [], 0
    with Browser() as browser:
        for _ in range(ROUNDS):
            start = time.monotonic()
            tab = browser.open(page)
            opened = time.monotonic() - start
            drawn = tab.evaluate("performance.getEntriesByName('report-drawn')[0].startTime")
            firsts.append((drawn / 1000, opened))
            elements = tab.evaluate("document.getElementsByTagName('*').length")
            box = json.loads(tab.evaluate(
                "JSON.stringify(document.querySelector('canvas').getBoundingClientRect())"))
            x, y = box["x"] + box["width"] / 2, box["y"] + 40
            for k in range(12):
                wheels.append(step(tab, lambda: tab.wheel(x + 37 * (k % 5), y, -120 if k < 8 else 120)))
            tab.mouse("mouseMoved", x, y)
            tab.mouse("mousePressed", x, y, "left", 1)
            for k in range(12):
                drags.append(step(tab, lambda: tab.mouse("mouseMoved", x - 20 * (k + 1), y, "left", 1)))
            tab.mouse("mouseReleased", x - 240, y, "left", 0)
            tab.close()
    size = os.path.getsize(page)
    print("\nthe 24-hour page: %d bytes, %.2f bytes per annotation of the larger side, "
          "%d elements" % (size, size / 100000, elements))
    print("  (size rule: at most %d bytes; elements at most 30000)" % (300 * 1024 + 12 * 100000))
    first = statistics.median(f for f, _ in firsts)
    opened = statistics.median(o for _, o in firsts)
    print("  first drawn frame      %7.3f s   (open to load and two frames %.3f s)  ceiling 6 s, "
          "aim 3 s" % (first, opened))
    print("  wheel step, average    %7.1f ms  ceiling 250 ms, aim 125 ms"
          % (1000 * statistics.mean(wheels)))
    print("  drag step, average     %7.1f ms  ceiling 250 ms, aim 125 ms"
          % (1000 * statistics.mean(drags)))
    print("  (a step runs from sending the input to the frame after it: the page's own work,\n"
          "   plus the protocol's round trip and the wait for the next frame)")


def main():
    annfile = os.path.join(os.path.abspath(sys.argv[1]), "annfile")
    with tempfile.TemporaryDirectory() as work:
        program_figures(annfile, work)
        if find_chromium():
            browser_figures(annfile, work)
        else:
            print("\nno chromium: the page's figures in the browser are left out")


if __name__ == "__main__":
    main()
