"""Randomized properties of the pages, without a browser. The diff page: for
random FROM and TO (negative times, own codes, attributes, any aux bytes,
several annotations at one place), the page's status and messages are
diff's; its changes use each of diff's entries exactly once and keep the
grouping rules; and the annotations it carries, read back from it, are those
that annfile dump --csv prints of both. The log page: for random logs of a
random annotator, its status and messages are check's, its findings and
summary lines are check's, line for line, a row for each applied line, and
its tracks are the stored annotator and what annapply writes.

property_test.py ANNFILE [ROUNDS]"""

import csv
import os
import random
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pagedata  # noqa: E402

CODES = "40\tBEEP\ta beep\n41\tX-1\tanother\n"
MNEMONIC = {1: "N", 2: "ART", 22: "NOTE", 40: "BEEP", 41: "X-1"}


def escape_csv_text(raw):
    """The aux as dump --csv writes it: valid UTF-8 as it is, but a backslash,
    control characters and bytes of no valid sequence escaped."""
    out, i = [], 0
    while i < len(raw):
        c = raw[i]
        n = 1 if c < 0x80 else 2 if 0xC2 <= c <= 0xDF else 3 if 0xE0 <= c <= 0xEF else \
            4 if 0xF0 <= c <= 0xF4 else 0
        try:
            ch = raw[i:i + n].decode("utf-8") if n else None
        except UnicodeDecodeError:
            ch = None
        if ch is None or len(ch) != 1 or ord(ch) < 0x20 or 0x7F <= ord(ch) < 0xA0 or ch == "\\":
            for b in raw[i:i + (n if ch else 1)]:
                out.append({0x5C: "\\\\", 9: "\\t", 10: "\\n", 13: "\\r"}.get(b, "\\x%02x" % b))
            i += n if ch else 1
        else:
            out.append(ch)
            i += n
    return "".join(out)


def random_ann(rnd, time):
    aux = None
    if rnd.random() < 0.4:
        # Some that no entry can carry (a line feed, a closing CR), which are
        # diff's trouble, and so the page's, when they change.
        pool = [b"", b"fine", b"\xff\xfe", "é€😀".encode(), b"a\\b", b"q\"'`<>", b"\x01\x7f"]
        aux = rnd.choice(pool) if rnd.random() < 0.9 else rnd.choice([b"x\ny", b"\r", bytes(
            rnd.randrange(256) for _ in range(rnd.randint(0, 4)))])
    return (time, rnd.choice([1, 1, 1, 2, 22, 40, 41]), rnd.choice([0, 0, 0, 1, -2]),
            rnd.choice([0, 0, 3]), rnd.choice([0, 0, -1]), aux)


def tsv(anns):
    def esc(raw):
        return "".join("\\\\" if b == 0x5C else "\\t" if b == 9 else "\\n" if b == 10 else
                       "\\r" if b == 13 else "\\x%02x" % b if b < 0x20 or b == 0x7F else
                       chr(b) if b < 0x80 else "\\x%02x" % b for b in raw)
    return "".join("%d\t%d\t%d\t%d\t%d%s\n" % (a[:5] + ("" if a[5] is None else "\t" + esc(a[5]),))
                   for a in anns)


def make_pair(rnd):
    """FROM, and TO made from it by inserts, deletes, moves and changes."""
    frm = []
    for _ in range(rnd.randint(0, 25)):
        t = rnd.randint(-20 if rnd.random() < 0.03 else 0, 400)
        frm += [random_ann(rnd, t)] * (2 if rnd.random() < 0.1 else 1)
    to = []
    for a in frm:
        r = rnd.random()
        if r < 0.15:
            continue
        if r < 0.35:
            a = (max(0, a[0] + rnd.randint(-12, 12)),) + a[1:]
        elif r < 0.5:
            a = random_ann(rnd, a[0])
        to.append(a)
    to += [random_ann(rnd, rnd.randint(0, 400)) for _ in range(rnd.randint(0, 5))]
    return frm, sorted(to, key=lambda a: a[0]) if rnd.random() < 0.8 else to


def run(annfile, args, cwd, data=None):
    return subprocess.run([annfile] + args, cwd=cwd, input=data, capture_output=True)


def parse_entry(line):
    """An entry line of diff as (sign, time, mnemonic, s, c, n, aux text or None)."""
    raw = line
    sign = raw.startswith(b"-")
    raw = raw[1:] if sign else raw
    time, rest = raw.split(b",", 1)
    head, _, aux = rest.partition(b",")
    fields = (0, 0, 0)
    if b"{" in head:
        head, attrs = head.split(b"{")
        fields = tuple(int(x) for x in attrs.rstrip(b"}").split(b"/"))
    aux_text = escape_csv_text(aux) if b"," in rest else None
    return (sign, int(time), head.decode()) + fields + (aux_text,)


def page_entry(anns, types, i, sign):
    a = anns[i]
    mnemonic = types.get(a["type"]) or str(a["type"])
    aux = a["aux_text"] if a["aux_text"] else None
    return (sign, a["time"], mnemonic, a["subtype"], a["channel"], a["number"], aux)


def dumped(annfile, cwd, annotator):
    out = run(annfile, ["dump", "--csv", "rec", annotator], cwd).stdout.decode()
    rows = []
    lines = out.splitlines()
    for line, fields in zip(lines[1:], csv.reader(lines[1:])):
        aux = fields[6] if not line.endswith(",") or line.endswith(',""') else None
        rows.append((int(fields[0]), int(fields[1]), int(fields[3]), int(fields[4]),
                     int(fields[5]), aux))
    return sorted(rows, key=repr)


def carried(anns, track):
    return sorted(((a["time"], a["type"], a["subtype"], a["channel"], a["number"], a["aux_text"])
                   for a in anns if track in a["tracks"]), key=repr)


def loose(a):
    return (a["type"], a["subtype"], a["channel"], a["number"], a["aux_text"] or None)


def check_round(annfile, cwd, rnd, failures):
    frm, to = make_pair(rnd)
    with open(os.path.join(cwd, "codes"), "w", encoding="utf-8") as f:
        f.write(CODES)
    for name, anns in (("from", frm), ("to", to)):
        r = run(annfile, ["load", "--codes", "codes", "rec", name], cwd, tsv(anns).encode())
        assert r.returncode == 0, r.stderr
    window = rnd.choice([0, 3, 8, 20])
    diff = run(annfile, ["diff", "rec", "from", "to"], cwd)
    page = os.path.join(cwd, "p.html")
    if os.path.exists(page):
        os.unlink(page)
    rep = run(annfile, ["report", "-o", "p.html", "diff", "--window", str(window), "rec", "from",
                        "to"], cwd)
    if (rep.returncode, rep.stderr) != (diff.returncode, diff.stderr):
        return failures.append(("status or messages", diff.returncode, diff.stderr, rep.stderr))
    if rep.returncode == 2:
        if os.path.exists(page):
            failures.append("a page written on trouble")
        return 2
    with open(page, encoding="utf-8") as f:
        data = pagedata.page_data(f.read())
    t = data["timelines"][0]
    anns = pagedata.annotations(t)
    types = {y[0]: y[1] for y in t["types"]}
    rows = pagedata.rows(data["lists"][0])
    # Each of diff's entries once.
    listed = []
    for row in rows:
        signs = {"inserted": [False], "deleted": [True]}.get(row["kind"], [True, False])
        listed += [page_entry(anns, types, i, s) for i, s in zip(row["args"], signs)]
    entries = [parse_entry(line) for line in diff.stdout.split(b"\n")[2:] if line]
    if sorted(listed, key=repr) != sorted(entries, key=repr):
        failures.append(("entries", entries, listed))
    # The grouping rules.
    times = [row["at"] for row in rows]
    if times != sorted(times):
        failures.append(("rows out of time order", times))
    alone = {"inserted": [], "deleted": []}
    for row in rows:
        a = [anns[i] for i in row["args"]]
        if row["kind"] == "changed" and a[0]["time"] != a[1]["time"]:
            failures.append(("changed at two times", row))
        if row["kind"] == "moved" and (loose(a[0]) != loose(a[1]) or
                                       not 0 < abs(a[0]["time"] - a[1]["time"]) <= window):
            failures.append(("moved but unlike or too far", row))
        if row["kind"] in alone:
            alone[row["kind"]].append(a[0])
    for d in alone["deleted"]:
        for i in alone["inserted"]:
            if d["time"] == i["time"] or (loose(d) == loose(i) and abs(d["time"] - i["time"]) <= window):
                failures.append(("a delete and an insert left unpaired", d, i))
    # The annotations carried are those of both.
    for track, name in ((0, "from"), (1, "to")):
        if carried(anns, track) != dumped(annfile, cwd, name):
            failures.append(("annotations of " + name, carried(anns, track)))
    return rep.returncode


def random_line(rnd, stored):
    """An entry line, or now and then one that check skips or warns of."""
    if rnd.random() < 0.1:
        return rnd.choice(["abc", ",N", "12,", "-", "x1,N", "5,N{1/2}"])
    t = rnd.choice(stored)[0] if stored and rnd.random() < 0.6 else rnd.randint(0, 400)
    word = rnd.choice(["N", "N", "ART", "NOTE", "BEEP", "X-1", "n", "BEP", "lead off"])
    attrs = "{%d/%d/%d}" % (rnd.choice([0, 1]), rnd.choice([0, 3]), rnd.choice([0, -1])) \
        if rnd.random() < 0.3 else ""
    aux = "," + rnd.choice(["fine", "q\"'`<>", "</script>", "\u00e9\u20ac"]) \
        if rnd.random() < 0.3 else ""
    end = "-%d" % (t + 5) if rnd.random() < 0.05 else ""
    return ("-" if rnd.random() < 0.5 else "") + str(t) + end + "," + word + attrs + aux


def log_round(annfile, cwd, rnd, failures):
    stored = [a for a in make_pair(rnd)[0] if a[5] is None or b"\n" not in a[5]]
    with open(os.path.join(cwd, "codes"), "w", encoding="utf-8") as f:
        f.write(CODES)
    for name in os.listdir(cwd):
        if name.startswith("rec.") or name.endswith(".log"):
            os.unlink(os.path.join(cwd, name))
    r = run(annfile, ["load", "--codes", "codes", "rec", "from"], cwd, tsv(stored).encode())
    assert r.returncode == 0, r.stderr
    logs = []
    for k in range(rnd.randint(1, 2)):
        logs.append("l%d.log" % k)
        lines = [random_line(rnd, stored) for _ in range(rnd.randint(0, 8))]
        # Now and then a header annapply cannot read: trouble for check and page.
        header = "[RQEditLog-1.0] Record rec, annotator from (360 samples/second)\n\n" \
            if rnd.random() < 0.93 else "[RQEditLog-1.0] Record rec\n\n"
        with open(os.path.join(cwd, logs[-1]), "w", encoding="utf-8") as f:
            f.write(header + "".join(line + "\n" for line in lines))
    check = run(annfile, ["check"] + logs, cwd)
    page = os.path.join(cwd, "p.html")
    if os.path.exists(page):
        os.unlink(page)
    rep = run(annfile, ["report", "-o", "p.html", "log"] + logs, cwd)
    if (rep.returncode, rep.stderr) != (check.returncode, check.stderr):
        return failures.append(("log: status or messages", check.returncode, check.stderr,
                                rep.stderr))
    if rep.returncode == 2:
        if os.path.exists(page):
            failures.append("log: a page written on trouble")
        return 2
    with open(page, encoding="utf-8") as f:
        data = pagedata.page_data(f.read())
    said = check.stdout.decode().splitlines()
    shown = []
    for k, log in enumerate(logs):
        findings = data["lists"][2 * k]
        shown += [findings["strings"][row["args"][0]] for row in pagedata.rows(findings)]
        blocks = [b for b in data["sections"][k + 1]["blocks"] if b[0] == "p"]
        summary = ["".join(x for x in b[1] if isinstance(x, str)) for b in blocks[2:]]
        shown += summary
        effects = pagedata.rows(data["lists"][2 * k + 1])
        counts = summary[0].split("applied (")[1].split(" ")
        if len(effects) != int(counts[0]) + int(counts[2]):
            failures.append(("log: rows of applied lines", log, len(effects), summary[0]))
        # The tracks: the stored annotator as annapply loads it (an empty aux
        # is none), and what annapply writes.
        anns = pagedata.annotations(data["timelines"][k])
        # A line's row that names an annotation names one at its time that
        # only the side it changed holds, and no other row names it.
        named = [row["args"][2] for row in effects if len(row["args"]) == 3]
        if len(set(named)) != len(named):
            failures.append(("log: an annotation named twice", log))
        for row in effects:
            if len(row["args"]) == 3:
                a = anns[row["args"][2]]
                side = {0} if row["kind"] == "deleted" else {1}
                if a["time"] != row["at"] or a["tracks"] != side:
                    failures.append(("log: the row's annotation", log, row, a))
        with open(os.path.join(cwd, log), "rb") as f:
            subprocess.run([os.path.join(os.path.dirname(annfile), "annapply")], stdin=f,
                           cwd=cwd, capture_output=True)
        for track, name in ((0, "from"), (1, "from_")):
            loaded = sorted((a[:5] + (a[5] or None,) for a in dumped(annfile, cwd, name)), key=repr)
            if carried(anns, track) != loaded:
                failures.append(("log: annotations of " + name, log, carried(anns, track)))
        os.unlink(os.path.join(cwd, "rec.from_"))
    if shown != said:
        failures.append(("log: findings and summary", said, shown))
    return rep.returncode


def main():
    annfile = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    seed = int(os.environ.get("SEED", random.randrange(1 << 30)))
    rnd = random.Random(seed)
    failures = []
    statuses = [0, 0, 0]
    log_statuses = [0, 0, 0]
    with tempfile.TemporaryDirectory() as cwd:
        for _ in range(rounds):
            statuses[check_round(annfile, cwd, rnd, failures) or 0] += 1
            if failures:
                break
        for _ in range(rounds // 3):
            log_statuses[log_round(annfile, cwd, rnd, failures) or 0] += 1
            if failures:
                break
    if failures:
        print("report_property: failed with SEED=%d:" % seed)
        for f in failures[:5]:
            print(" ", f)
        return 1
    print("report_property: %d rounds passed, statuses 0, 1, 2: %s; log pages %d, %s (SEED=%d)"
          % (rounds, statuses, rounds // 3, log_statuses, seed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
