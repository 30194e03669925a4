"""Reads a report page's data back, as the page's script does: the JSON in
<script type="application/json" id="data">, its annotations and rows decoded
from their compact strings. A second account of the format, for the tests."""

import json
import re

ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_"
DIGIT = {c: i for i, c in enumerate(ALPHABET)}


class Numbers:
    """5 bits a digit, lowest first; a digit of the second half: more follow."""

    def __init__(self, text):
        self.text, self.at = text, 0

    def uint(self):
        value, shift = 0, 0
        while True:
            d = DIGIT[self.text[self.at]]
            self.at += 1
            value |= (d & 31) << shift
            shift += 5
            if not d & 32:
                return value

    def int(self):
        z = self.uint()
        return -(z + 1) // 2 if z & 1 else z // 2


def page_data(html):
    m = re.search(r'<script type="application/json" id="data">(.*?)</script>', html, re.S)
    return json.loads(m.group(1))


def annotations(timeline):
    """The timeline's annotations as dicts: time, type, subtype, channel,
    number, aux (text, or None) and held (the set of track indices)."""
    c = Numbers(timeline["anns"])
    out = []
    cur = dict(time=0, type=0, subtype=0, channel=0, number=0, aux=0, held=0)
    for i in range(timeline["count"]):
        cur["time"] = c.int() if i == 0 else cur["time"] + c.uint()
        flags = c.uint()
        base = flags >> 2 & 3
        if base:
            old = out[i - base - 1]
            for k in ("type", "subtype", "channel", "number", "aux", "held"):
                cur[k] = old[k]
        if flags & 1:
            cur["type"] = c.int()
        if flags & 2:
            cur["held"] = c.uint()
        if flags & 16:
            more = c.uint()
            if more & 1:
                cur["subtype"] = c.int()
            if more & 2:
                cur["channel"] = c.uint()
            if more & 4:
                cur["number"] = c.int()
            if more & 8:
                cur["aux"] = c.uint()
        out.append(dict(cur))
    assert c.at == len(c.text), "annotations left over"
    for a in out:
        a["aux_text"] = timeline["auxes"][a["aux"] - 1] if a["aux"] else None
        a["tracks"] = {t for t in range(len(timeline["tracks"])) if a["held"] >> t & 1}
    return out


def rows(lst):
    """The list's rows as dicts: kind (its name), at, and args."""
    c = Numbers(lst["rows"])
    out = []
    time = ann = 0
    for _ in range(lst["count"]):
        kind = lst["kinds"][c.uint()]
        row = {"kind": kind["name"], "at": None, "args": []}
        if kind["linked"]:
            time += c.int()
            row["at"] = time
        for letter in kind["args"]:
            if letter == "a":
                ann += c.int()
                row["args"].append(ann)
            elif letter == "n":
                row["args"].append(c.int())
            else:
                row["args"].append(c.uint())
        out.append(row)
    assert c.at == len(c.text), "rows left over"
    return out
