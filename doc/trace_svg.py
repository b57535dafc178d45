#!/usr/bin/env python3
"""Draws a trace-event JSON file as an SVG timeline, for pages that show a
trace without a viewer: a row per track, slices as boxes stacked by their
nesting, moments as ticks, counters as steps, arrows from each flow's start
to its end.

    python3 doc/trace_svg.py TRACE.json OUT.svg
"""
import json
import sys
from html import escape

ROW, LEVEL, LEFT, WIDTH = 22, 18, 150, 900
COLOURS = {"kit": "#8fb8de", "driver": "#f4c27a", "irq": "#e88a8a",
           "work": "#9fd49f", "wait": "#c9b3e6", "timer": "#e6d36e",
           "mmio": "#888888", "log": "#444444", "binding": "#5a9"}


def main(src, out):
    doc = json.load(open(src))
    events = doc["traceEvents"] if isinstance(doc, dict) else doc
    names, tracks = {}, []
    for e in events:
        if e["ph"] == "M" and e["name"] == "thread_name":
            names[(e["pid"], e["tid"])] = e["args"]["name"]
    timed = [e for e in events if e["ph"] != "M"]
    t0 = min(e["ts"] for e in timed)
    t1 = max(e["ts"] + e.get("dur", 0) for e in timed)
    scale = WIDTH / max(t1 - t0, 1e-9)

    def x(ts):
        return LEFT + (ts - t0) * scale

    def track_of(e):
        key = (e["pid"], e["tid"]) if e["ph"] != "C" else ("C", e["name"])
        if key not in tracks:
            tracks.append(key)
        return key

    for e in sorted(timed, key=lambda e: e["ts"]):
        track_of(e)
    # Each track's depth: a slice one level below the slices holding it.
    depth, levels = {}, {}
    for e in sorted(timed, key=lambda e: (e["ts"], -e.get("dur", 0))):
        if e["ph"] != "X":
            continue
        open_ = [s for s in levels.get(track_of(e), [])
                 if s["ts"] + s["dur"] >= e["ts"] + e["dur"]]
        levels[track_of(e)] = open_ + [e]
        depth[id(e)] = len(open_)
    height = {k: max([depth[id(e)] for e in timed if e["ph"] == "X"
                      and track_of(e) == k] + [0]) + 1 for k in tracks}
    top, y = {}, 10
    for k in tracks:
        top[k] = y
        y += height[k] * LEVEL + ROW - LEVEL + 8
    svg = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="11">' % (LEFT + WIDTH + 20, y),
           '<defs><marker id="a" markerWidth="8" markerHeight="6" refX="8" '
           'refY="3" orient="auto"><path d="M0,0 L8,3 L0,6 z"/></marker>'
           '</defs>', '<rect width="100%" height="100%" fill="white"/>']
    for k in tracks:
        label = k[1] if k[0] == "C" else names.get(k, "track %s" % k[1])
        svg.append('<text x="4" y="%d">%s</text>' % (top[k] + 13, escape(label)))
        svg.append('<line x1="%d" x2="%d" y1="%d" y2="%d" stroke="#ddd"/>'
                   % (LEFT, LEFT + WIDTH, top[k] - 4, top[k] - 4))
    ends, last = {}, {}
    for e in sorted(timed, key=lambda e: e["ts"]):
        k, colour = track_of(e), COLOURS.get(e.get("cat"), "#bbb")
        if e["ph"] == "X":
            yy, w = top[k] + depth[id(e)] * LEVEL, max(e["dur"] * scale, 1)
            svg.append('<rect x="%.1f" y="%d" width="%.1f" height="%d" '
                       'fill="%s" stroke="#555"><title>%s</title></rect>'
                       % (x(e["ts"]), yy, w, LEVEL - 2, colour,
                          escape(json.dumps(e.get("args", {})))))
            text = e["args"].get("text", e["name"]) if e["name"] == "work" \
                else e["name"]
            if w > 6 * len(text):
                svg.append('<text x="%.1f" y="%d">%s</text>'
                           % (x(e["ts"]) + 2, yy + 12, escape(text)))
        elif e["ph"] == "i":
            svg.append('<line x1="%.1f" x2="%.1f" y1="%d" y2="%d" '
                       'stroke="%s" stroke-width="2"/>'
                       % (x(e["ts"]), x(e["ts"]), top[k], top[k] + ROW - 6,
                          colour))
        elif e["ph"] == "C":
            v, yy = e["args"]["value"], top[k] + ROW - 6
            if k in last:
                svg.append('<path d="M%.1f,%d H%.1f" stroke="%s"/>'
                           % (x(last[k][0]), yy - (4 if last[k][1] else 0),
                              x(e["ts"]), colour))
            svg.append('<text x="%.1f" y="%d">%s</text>'
                       % (x(e["ts"]) + 2, yy - 6, v))
            last[k] = (e["ts"], v)
        elif e["ph"] in "sf":
            # At the slice the end is bound to: the innermost holding it.
            held = [depth[id(s)] for s in timed if s["ph"] == "X" and
                    track_of(s) == k and s["ts"] <= e["ts"] <= s["ts"] +
                    s["dur"]]
            ends.setdefault((e["cat"], e["id"]), []).append(
                (e["ph"], x(e["ts"]),
                 top[k] + max(held + [0]) * LEVEL + LEVEL / 2))
    for pair in ends.values():
        for (p0, x0, y0), (p1, x1, y1) in zip(pair, pair[1:]):
            if p0 == "s" and p1 == "f":
                svg.append('<path d="M%.1f,%.1f L%.1f,%.1f" stroke="#000" '
                           'fill="none" marker-end="url(#a)"/>'
                           % (x0, y0, x1, y1))
    svg.append("</svg>")
    open(out, "w").write("\n".join(svg) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: trace_svg.py TRACE.json OUT.svg")
    main(sys.argv[1], sys.argv[2])
