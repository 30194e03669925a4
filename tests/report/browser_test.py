"""The report pages in headless chromium: they ask for nothing, their
timeline answers the mouse and the keys, text from files stays text, and a
24-hour page keeps to the size rule.

browser_test.py ANNFILE REPORT_SAMPLES. Exits 77 (skipped) without chromium,
unless the environment variable CI is set: then a missing browser fails."""

import json
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, missing_browser  # noqa: E402
import pagedata  # noqa: E402

ANNFILE = SAMPLES = WORK = None
# Beat classes (V is 31) for the annotators the tests store.
CODES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../samples/heartbeat.codes")
browser = None


def load(record, annotator, rows):
    """Stores rows (time, type, aux or None) as RECORD.ANNOTATOR."""
    text = "".join("%d\t%d\t0\t0\t0%s\n" % (t, y, "" if a is None else "\t" + a)
                   for t, y, a in rows)
    subprocess.run([ANNFILE, "load", "--codes", CODES, record, annotator], input=text.encode(),
                   cwd=WORK, check=True)


def report(name, *args):
    r = subprocess.run([ANNFILE, "report", "-o", name, "diff"] + list(args), cwd=WORK,
                       capture_output=True)
    assert r.returncode in (0, 1), r.stderr
    return os.path.join(WORK, name)


def beats(count, start=100, seed=1):
    rnd = random.Random(seed)
    out, t = [], start
    for _ in range(count):
        t += rnd.randint(200, 420)
        out.append((t, 31 if rnd.random() < 0.08 else 1, None))
    return out


def make_pages():
    """The pages the tests open, by name."""
    # A small record with a change of each kind.
    load("rec", "a", [(1000, 1, None), (2000, 1, None), (3000, 1, None), (4000, 31, None),
                      (5000, 1, None), (6000, 1, None)])
    load("rec", "b", [(1000, 1, None), (2010, 1, None), (3000, 31, None), (4000, 31, None),
                      (4500, 2, "noise"), (6000, 1, None)])
    pages = {"small": report("small.html", "--sps", "360", "rec", "a", "b")}
    # 24 hours of 100,000 beats a side, 1% of them changed.
    day = beats(100000, seed=7)
    rnd = random.Random(8)
    changed = [(t + rnd.randint(-20, 20), y, a) if rnd.random() < 0.01 else (t, y, a)
               for t, y, a in day]
    load("day", "ref", day)
    load("day", "test", sorted(changed))
    pages["day"] = report("day.html", "--sps", "360", "day", "ref", "test")
    # More changes than a list shows whole.
    some = beats(6000, seed=9)
    load("many", "ref", some)
    load("many", "test", [(t + 3, y, a) for t, y, a in some])
    pages["many"] = report("many.html", "--window", "5", "many", "ref", "test")
    # Text that would be markup, a URL or a call if it were read as such.
    hostile = ["</script><img src=//x>", "\"quoted\" 'single'", "back`tick`${1}",
               "bad\\xff\\xfebytes", "<b onmouseover=alert(1)>x</b>"]
    load("a<b", "from", [(100 * (k + 1), 1, None) for k in range(len(hostile))])
    load("a<b", "to", [(100 * (k + 1), 1, a) for k, a in enumerate(hostile)])
    pages["hostile"] = report("hostile.html", "a<b", "from", "to")
    # Nothing at all.
    load("none", "a", [])
    pages["empty"] = report("empty.html", "none", "a", "a")
    subprocess.run([SAMPLES, WORK], check=True)
    pages["compare"] = os.path.join(WORK, "compare.html")
    return pages


PAGES = {}


def read(name):
    with open(PAGES[name], encoding="utf-8") as f:
        return f.read()


class Page:
    """An open page and the ways a person uses it."""

    def __init__(self, name):
        self.tab = browser.open(PAGES[name])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.tab.close()

    def js(self, expression):
        return self.tab.evaluate(expression)

    def box(self, selector, index=0):
        return json.loads(self.js(
            "JSON.stringify(document.querySelectorAll(%s)[%d].getBoundingClientRect())"
            % (json.dumps(selector), index)))

    def canvas(self, index=0):
        b = self.box("canvas", index)
        return b["x"] + b["width"] / 2, b["y"] + 36, b

    def picture(self, index=0):
        self.tab.frame()
        return self.js("document.querySelectorAll('canvas')[%d].toDataURL()" % index)

    def tip(self):
        return self.js("document.getElementById('tip').hidden ? null : "
                       "document.getElementById('tip').textContent")

    def rows(self, list_index=0):
        return self.js("Array.from(document.querySelectorAll('.list')[%d]"
                       ".querySelectorAll('tr.row')).map(r => r.textContent)" % list_index)

    def click_row(self, r, list_index=0):
        # A long list holds only the rows in view: scrolled there first.
        self.js("(() => { const l = document.querySelectorAll('.list')[%d];"
                "l.scrollTop = %d * l.querySelector('tr.row').offsetHeight - 100; })()"
                % (list_index, r))
        self.tab.frame()
        self.js("document.querySelectorAll('.list')[%d].querySelector('tr[data-row=\"%d\"]')"
                ".scrollIntoView({block: 'center'})" % (list_index, r))
        b = json.loads(self.js(
            "JSON.stringify(document.querySelectorAll('.list')[%d].querySelector("
            "'tr[data-row=\"%d\"] td:nth-child(2)').getBoundingClientRect())" % (list_index, r)))
        self.tab.click(b["x"] + 5, b["y"] + b["height"] / 2)
        self.tab.frame()

    def elements(self):
        return self.js("document.getElementsByTagName('*').length")

    def clean(self, test):
        test.assertEqual(self.tab.requests(), [])
        test.assertEqual(self.tab.problems(), [])


def reset(page, zoom_steps=4):
    """The whole record, then zoomed in about the middle."""
    x, y, _ = page.canvas()
    page.tab.click(x, y - 100)  # the page, not the timeline, has the focus
    page.js("document.activeElement.blur()")
    page.tab.key("0")
    for _ in range(zoom_steps):
        page.tab.wheel(x, y, -120)
    page.tab.frame()


def tour(page):
    """Everything a person does with a page: wheel, drag, keys, hover, clicks."""
    x, y, b = page.canvas()
    for dy, mod in ((-120, 0), (-120, 0), (120, 0), (-120, 2)):
        page.tab.wheel(x, y, dy, mod)
    # A wheel that scrolls the page goes on over the timeline.
    for at in (5, 5, y, y):
        page.tab.wheel(x, at, 120)
    page.tab.drag(x, y, x - 200, y + 400)  # leaves the canvas while pressed
    page.tab.click(x, y)
    for key in ("ArrowLeft", "ArrowRight", "PageUp", "PageDown", "+", "=", "-", "Home", "End",
                "0", "n", "p"):
        page.tab.key(key)
    for dx in range(-600, 601, 37):
        page.tab.move(x + dx, y)
    page.tab.move(x, b["y"] - 50)
    if page.js("document.querySelectorAll('tr.row').length"):
        page.click_row(0)
    for selector in ("th button", "table.figures a"):
        if page.js("document.querySelectorAll('%s').length" % selector):
            c = page.box(selector)
            page.tab.click(c["x"] + 3, c["y"] + 3)
    page.tab.frame()


class AsksForNothing(unittest.TestCase):
    def test_markup_refers_to_nothing_elsewhere(self):
        csp = ('<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; '
               'script-src \'unsafe-inline\'; style-src \'unsafe-inline\'; img-src data:">')
        for name in PAGES:
            html = read(name)
            with self.subTest(page=name):
                self.assertTrue(html.startswith("<!doctype html>"))
                self.assertIn('<meta charset="utf-8">', html)
                self.assertEqual(html.count(csp), 1)
                for bad in (r"\bsrc\s*=", r"\bhref\s*=", r"<link", r"@import", r"url\(",
                            r"<base", r"refresh", r"<iframe", r"<img", r"https?:"):
                    self.assertIsNone(re.search(bad, html, re.I), bad)
                self.assertEqual(html.count("<script"), 2)

    def test_nothing_is_asked_for_or_goes_wrong_through_use(self):
        for name in PAGES:
            with self.subTest(page=name), Page(name) as page:
                tour(page)
                page.clean(self)


class Timeline(unittest.TestCase):
    def test_each_action_changes_the_picture(self):
        with Page("small") as page:
            x, y, b = page.canvas()
            actions = {
                "wheel up": lambda: page.tab.wheel(x + 200, y, -120),
                "wheel down": lambda: page.tab.wheel(x + 200, y, 120),
                "ctrl wheel": lambda: page.tab.wheel(x, y, -120, 2),
                "drag": lambda: page.tab.drag(x, y, x + 150, y),
                "drag out": lambda: page.tab.drag(x, y, x - 150, y + 500),
            }
            for key in ("ArrowLeft", "ArrowRight", "PageUp", "PageDown", "+", "=", "-", "Home",
                        "End", "0", "n", "p"):
                actions[key] = lambda key=key: page.tab.key(key)
            for name, act in actions.items():
                with self.subTest(action=name):
                    reset(page)
                    before = page.picture()
                    act()
                    self.assertNotEqual(page.picture(), before)
            page.clean(self)

    def test_the_page_neither_scrolls_nor_zooms(self):
        with Page("many") as page:
            page.js("document.body.style.minHeight = '4000px'")
            x, y, _ = page.canvas()
            for dy, mod in ((120, 0), (-120, 0), (120, 2), (-120, 2)):
                page.tab.wheel(x, y, dy, mod)
            reset(page)
            for key in ("PageDown", "End", "ArrowRight", "PageUp", "Home", "ArrowLeft"):
                page.tab.key(key)
            page.tab.frame()
            self.assertEqual(page.js("[scrollX, scrollY, visualViewport.scale, devicePixelRatio, "
                                     "innerWidth]"), [0, 0, 1, 1, 1400])
            self.assertEqual(page.js("document.activeElement === document.body"), True)
            page.clean(self)

    def test_a_click_centres_the_item_and_hover_names_it(self):
        # moved, changed, inserted, deleted
        expected = [("2000 (0:00:05.556)", "type N"), ("3000 (0:00:08.333)", "type V"),
                    ("4500 (0:00:12.500)", "type ART"), ("5000 (0:00:13.889)", "type N")]
        with Page("small") as page:
            x, y, _ = page.canvas()
            pictures = []
            for r, (time, kind) in enumerate(expected):
                with self.subTest(row=r):
                    page.click_row(r)
                    pictures.append(page.picture())
                    self.assertIn(time, page.rows()[r])
                    page.tab.move(x, y + 10)  # the FROM track, at the middle
                    tip = page.tip() or ""
                    page.tab.move(x, y + 60)  # the TO track
                    tip += page.tip() or ""
                    self.assertIn(time, tip)
                    self.assertIn(kind, tip)
            page.click_row(0)
            self.assertEqual(page.picture(), pictures[0])  # A, B, ..., A
            page.tab.move(x, y - 200)
            self.assertIsNone(page.tip())
            page.clean(self)

    def test_clicking_a_mark_selects_its_row(self):
        with Page("small") as page:
            x, y, _ = page.canvas()
            page.click_row(0)
            page.tab.key("n")  # centres the next item without choosing its row
            page.tab.click(x, y + 60)
            self.assertTrue(page.js("document.activeElement === document.querySelector('canvas')"))
            selected = page.js("Array.from(document.querySelectorAll('tr.sel'))"
                               ".map(r => r.textContent)")
            self.assertEqual(len(selected), 1)
            self.assertIn("3000 (0:00:08.333)", selected[0])
            page.clean(self)

    def test_marks_stand_out_from_the_background(self):
        with Page("small") as page:
            x, y, b = page.canvas()
            page.click_row(2)  # a type change at 3000, at the middle, chosen
            page.tab.move(0, 0)
            page.tab.key("0")  # the whole record: nothing chosen in view moves
            pixels = page.js("""(() => {
              const c = document.querySelector('canvas'), g = c.getContext('2d');
              const d = g.getImageData(0, 0, c.width, c.height).data, seen = {};
              for (let i = 0; i < d.length; i += 4) seen[d[i] + ',' + d[i+1] + ',' + d[i+2]] = 1;
              return Object.keys(seen); })()""")
            colours = {tuple(map(int, p.split(","))) for p in pixels}
            for mark in ((0x33, 0x33, 0x33), (0xd4, 0x38, 0x0d), (0x14, 0x56, 0xd8)):
                self.assertIn(mark, colours)
                for background in ((255, 255, 255), (0xf3, 0xf3, 0xf3)):
                    self.assertGreaterEqual(sum(abs(m - g) for m, g in zip(mark, background)), 60)


class Lists(unittest.TestCase):
    def test_a_long_list_keeps_the_rows_in_view_and_reaches_all(self):
        with Page("many") as page:
            count = len(pagedata.rows(pagedata.page_data(read("many"))["lists"][0]))
            self.assertGreater(count, 2000)
            self.assertLess(len(page.rows()), 200)
            for r in (count // 2, count - 1, 0):
                page.js("document.querySelector('.list').scrollTop = %d * "
                        "document.querySelector('tr.row').offsetHeight" % r)
                page.tab.frame()
                shown = page.js("Array.from(document.querySelectorAll('tr.row'))"
                                ".map(r => Number(r.dataset.row))")
                self.assertIn(r, shown)
                self.assertLess(page.elements(), 1000)
            page.click_row(count - 1)
            page.clean(self)

    def test_hostile_text_shows_as_text(self):
        with Page("hostile") as page:
            text = "\n".join(page.rows())
            for shown in ("</script><img src=//x>", "\"quoted\" 'single'", "back`tick`${1}",
                          "bad\\xff\\xfebytes", "<b onmouseover=alert(1)>x</b>"):
                self.assertIn(shown, text)
            self.assertEqual(page.js("document.title"), "a<b: from \u2192 to")
            self.assertEqual(page.js("document.querySelectorAll('img, b, iframe').length"), 0)
            x, y, _ = page.canvas()
            page.click_row(0)
            page.tab.move(x, y + 60)
            self.assertIn('aux "</script><img src=//x>"', page.tip())
            tour(page)
            page.clean(self)


class Size(unittest.TestCase):
    def test_the_day_keeps_to_the_size_rule_and_the_element_count(self):
        html = read("day")
        data = pagedata.page_data(html)
        anns = pagedata.annotations(data["timelines"][0])
        larger = max(sum(1 for a in anns if t in a["tracks"]) for t in (0, 1))
        self.assertEqual(larger, 100000)
        auxes = sum(len(json.dumps(a)) for a in data["timelines"][0]["auxes"])
        self.assertLessEqual(len(html.encode()), 300 * 1024 + 12 * larger + auxes)
        with Page("day") as page:
            self.assertLessEqual(page.elements(), 30000)
            tour(page)
            page.js("document.querySelector('.list').scrollTop = 1e9")
            page.tab.frame()
            self.assertLessEqual(page.elements(), 30000)
            page.clean(self)


class Compare(unittest.TestCase):
    def test_each_header_sorts_and_the_foot_stays(self):
        data = pagedata.page_data(read("compare"))["tables"][0]
        with Page("compare") as page:
            for c, name in enumerate(data["cols"]):
                cells = [row[c] for row in data["rows"] if row[c] != "-"]
                numeric = all(re.fullmatch(r"[0-9.]+", x) for x in cells)
                for ascending in (True, False):
                    with self.subTest(column=name, ascending=ascending):
                        b = page.box("table.figures th button", c)
                        page.tab.click(b["x"] + 3, b["y"] + 3)
                        first = page.js("Array.from(document.querySelector('table.figures')"
                                        ".rows).map(r => r.cells[0].textContent)")
                        defined = sorted((r for r in data["rows"] if r[c] != "-"),
                                         key=lambda r: float(r[c]) if numeric else r[c],
                                         reverse=not ascending)
                        order = defined + [r for r in data["rows"] if r[c] == "-"]
                        self.assertEqual(first, ["record"] + [r[0] for r in order] +
                                         ["gross", "average"])
                        sort = ["none"] * len(data["cols"])
                        sort[c] = "ascending" if ascending else "descending"
                        self.assertEqual(page.js(
                            "Array.from(document.querySelector('table.figures').tHead.rows[0]"
                            ".cells).map(c => c.getAttribute('aria-sort'))"), sort)
            page.clean(self)

    def test_each_record_link_shows_its_section(self):
        with Page("compare") as page:
            names = page.js("Array.from(document.querySelectorAll('table.figures a'))"
                            ".map(a => a.textContent)")
            self.assertEqual(names, ["100", "r<2", "101", "n07"])
            for k, name in enumerate(names):
                with self.subTest(record=name):
                    page.js("scrollTo(0, 0)")
                    b = page.box("table.figures a", k)
                    page.tab.click(b["x"] + 3, b["y"] + 3)
                    page.tab.frame()
                    shown = json.loads(page.js(
                        "JSON.stringify([location.hash, document.querySelector(location.hash)"
                        ".querySelector('h2').textContent, document.querySelector(location.hash)"
                        ".querySelector('h2').getBoundingClientRect().top, document.querySelector("
                        "location.hash).querySelector('caption').textContent])"))
                    self.assertEqual(shown[1], name)
                    self.assertTrue(-1 < shown[2] < 900)
                    self.assertEqual(shown[3], "class matrix (reference by test)")
            page.clean(self)


def main():
    global ANNFILE, SAMPLES, WORK, browser
    ANNFILE, SAMPLES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    status = missing_browser("report_browser")
    if status:
        return status
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        PAGES.update(make_pages())
        with Browser() as b:
            browser = b
            result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
