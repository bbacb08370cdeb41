#!/usr/bin/env python3
"""Per event of desktop_events.sh: each click train's error against its own
grid around the event, its largest gap, and clicks extra or missing.

  desktop_events.py <name> <session start, date +%s.%N> <sink rate> <label>

Reads <name>.wav (the sink's monitor, 44.1 kHz: Brisquet's clicks on the
right channel, the reference on the left), <name>.events ("time event"),
<name>.reports (bench_metronome's report log) and, where
bench_graph_recorder made the recording, <name>.graph: the clicks are then
placed on the sink's own timeline. The recording starts 1.5 s before the
session (desktop_events.sh).
The lights: each beat's light against its click, from the report log's
click lines (when each beat is shown), lined up by the first click.
A train's grid around an event: the least-squares lines through its clicks
of the 2.5 s before the event and of the 2.9 s from it, against the beat
number (the period's rounding gives the number, so missing beats keep
their place); the step is how far the second is from the first. A grid
that follows a drifting device clock changes its interval slowly and takes
no step. All in samples at 44.1 kHz (the recording's)."""
import sys
import wave

import numpy

RATE = 44100
PERIOD = 0.5 * RATE
BEFORE, AFTER = 2.5 * RATE, 2.9 * RATE


def read_recording(path):
    """The left and right channels of a 16-bit stereo WAVE, as floats."""
    with wave.open(path) as w:
        data = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float) / 32768
    return data[0::2], data[1::2]


def onsets(x):
    """Where each click of x starts, to the sample. Found where x gets loud
    after 40 ms of quiet, then placed by cross-correlation with the train's
    own first two sounds (an accent and a click: every bar has both), each
    within 40 samples of where it got loud: a server that resamples or
    drops cycles changes neither sound's shape, so every click of one kind
    is placed the same way against its own start."""
    loud = numpy.flatnonzero(numpy.abs(x) > 0.25 * numpy.max(numpy.abs(x)))
    if loud.size == 0:
        return []
    starts = loud[numpy.concatenate(([True], numpy.diff(loud) > 0.04 * RATE))]
    length, reach = 400, 40
    starts = [s for s in starts if reach <= s < len(x) - length - reach]
    # What another train leaves on the channel (the reference's channel is
    # the left less the right) is quieter than a click of its own.
    peaks = [numpy.max(numpy.abs(x[s:s + length])) for s in starts]
    starts = [s for s, p in zip(starts, peaks) if p > 0.5 * numpy.median(peaks)]
    if len(starts) < 2:
        return []
    # One of each sound: the first click, and the first that does not look like it.
    first = x[starts[0] - 8:starts[0] - 8 + length]
    def likeness(s):
        window = x[s - 8 - reach:s - 8 + length + reach]
        return numpy.max(numpy.correlate(window, first, "valid")) / numpy.linalg.norm(first) / numpy.linalg.norm(
            x[s - 8:s - 8 + length])
    other = next((s for s in starts[1:9] if likeness(s) < 0.9), starts[1])
    templates = [first, x[other - 8:other - 8 + length]]
    found = []
    for s in starts:
        best = (-2.0, s)
        for t in templates:
            window = x[s - 8 - reach:s - 8 + length + reach]
            c = numpy.correlate(window, t, "valid") / (numpy.linalg.norm(t) ** 2)
            k = int(numpy.argmax(c))
            if c[k] > best[0]:
                best = (c[k], s - reach + k)
        found.append(best[1])
    # The two templates need not start at the same point of their sounds:
    # the accents (one a bar) move by how far, between two clicks, they sit
    # off the middle (where nothing dropped a cycle).
    kinds = [0 if numpy.dot(x[f - 8:f - 8 + length], templates[0]) >=
             numpy.dot(x[f - 8:f - 8 + length], templates[1]) else 1 for f in found]
    found = numpy.array(found, dtype=float)
    for kind in (0, 1):
        off = [found[i] - (found[i - 1] + found[i + 1]) / 2 for i in range(1, len(found) - 1)
               if kinds[i] == kind and kinds[i - 1] == kinds[i + 1] == 1 - kind
               and abs(found[i + 1] - found[i - 1] - 2 * PERIOD) < 40]
        if off:
            found[numpy.array(kinds) == kind] -= numpy.median(off)
    return [float(f) for f in found]


def on_period(found):
    """The clicks of a train that keeps its period, without what another
    train leaves between them (Brisquet's accent is not the same on both
    channels, so the left less the right holds some of it): from the first
    click a period before the next, each click at least 0.8 period after
    the one kept before it."""
    first = next((i for i in range(len(found) - 1) if abs(found[i + 1] - found[i] - PERIOD) < 0.01 * PERIOD), None)
    if first is None:
        return []
    kept = [found[first]]
    for f in found[first + 1:]:
        if f - kept[-1] >= 0.8 * PERIOD:
            kept.append(f)
    return kept


def graph_timeline(path):
    """Where a recording made by bench_graph_recorder puts each of its
    samples on the sink's own timeline (each cycle's time, on the monotonic
    clock the lights are logged on, in samples of the recording from where
    it began), or None without its log. A cycle the graph or the recorder
    missed leaves no gap in the recording; here it does. The time, not the
    graph's position (ticks): at a change of the graph's cycle the null
    sink's position moves by the new cycle in a cycle timed for the old one
    (256 ticks in 10.7 ms, 512 in 5.3 ms), which would move every click by a
    cycle against the lights; across missed cycles the two agree. The first
    piece comes a long first cycle before the second (ticks say they join),
    and two pieces taken in one cycle carry the same time: such a piece is
    placed against the one after it."""
    try:
        pieces = [tuple(int(v) for v in line.split()) for line in open(path)]
    except OSError:
        return None
    if not pieces:
        return None
    starts = numpy.array([p[3] for p in pieces])
    places = numpy.array([p[0] * RATE / 1e9 - p[3] for p in pieces])
    if len(places) > 1:
        places[0] = places[1]
    # Places alternate by a fraction of a sample (pieces of 470 and 471 frames):
    # an overlap is more than that.
    for i in range(len(places) - 2, -1, -1):
        if places[i] - places[i + 1] > 1:
            places[i] = places[i + 1]
    places -= places[0]
    def place(samples):
        index = numpy.searchsorted(starts, samples, side="right") - 1
        return [float(s + places[max(i, 0)]) for s, i in zip(samples, index)]
    return place


def line_through(points):
    n = len(points)
    sk = sum(k for k, _ in points); sf = sum(f for _, f in points)
    skk = sum(k * k for k, _ in points); skf = sum(k * f for k, f in points)
    slope = (n * skf - sk * sf) / (n * skk - sk * sk)
    return slope, (sf - slope * sk) / n


def around(clicks, at, held=0.0):
    """Around `at`: the step of the grid (the line through the clicks of the
    AFTER after it, less the line through those of the BEFORE before it, at
    the first beat after it), the worst interval error (against the median
    interval of the clicks before), the largest gap (ms), clicks extra
    (more than a quarter period off the line before, or a second on one
    beat) and missing (beats of the line before with no click, less those
    those of a stall: the beats due while Brisquet was held up are not
    played). A stall's `at` is when Brisquet runs again, `held` how long it
    was held up (frames): its line before is that of the clicks before the stall."""
    before = [f for f in clicks if at - held - BEFORE <= f < at - held]
    after = [f for f in clicks if at <= f < at + AFTER]
    if len(before) < 3 or len(after) < 3:
        return None
    intervals = sorted(b - a for a, b in zip(before, before[1:]))
    period = intervals[len(intervals) // 2]
    number = lambda f: round((f - before[0]) / period)
    slope, intercept = line_through([(number(f), f) for f in before])
    k_after = [round((f - intercept) / slope) for f in after]
    extra, beats = 0, set()
    for f, k in zip(after, k_after):
        if abs(f - (intercept + slope * k)) > period / 4 or k in beats:
            extra += 1
        beats.add(k)
    # The grid after: its own line, at the first beat after the event.
    later = [(k, f) for f, k in zip(after, k_after) if abs(f - (intercept + slope * k)) <= period / 4]
    step = 0.0
    if len(later) >= 3:
        slope2, intercept2 = line_through(later)
        k = later[0][0]
        step = (intercept2 + slope2 * k) - (intercept + slope * k)
    span = [f for f in clicks if before[-1] <= f < at + AFTER]
    if held:
        # The beats due while held up are not played, so not missing.
        beats |= set(range(number(before[-1]) + 1, round((at - intercept) / slope) + 1))
    worst = max((b - a - period * round((b - a) / period) for a, b in zip(span, span[1:])), key=abs, default=0)
    gap = max((b - a for a, b in zip(span, span[1:])), default=0)
    first_k = number(before[-1]) + 1
    missing = max(0, (max(k_after) - first_k + 1) - len(beats))
    return step, worst, gap / RATE * 1000, extra, missing


def against_reference(brisquet, reference, at, held):
    """How far Brisquet's clicks moved against the reference train across the
    event. Each click's distance from the reference click before it (a
    recorder that drops a cycle moves both trains alike) is taken against a
    line through those of the BEFORE before the event (Brisquet keeps time
    with the monotonic clock, the reference with the sink's, so the distance
    drifts): the step is the median of those of the AFTER after it, the
    worst the largest. A click whose reference click before it came off the
    reference's own period is left out: the recorder dropped a cycle there."""
    def distances(lo, hi):
        out = []
        for b in brisquet:
            if not lo <= b < hi:
                continue
            j = numpy.searchsorted(reference, b) - 1
            if j < 1 or abs(reference[j] - reference[j - 1] - PERIOD) > 2:
                continue
            out.append((b, b - reference[j]))
        return out
    before, after = distances(at - held - BEFORE, at - held), distances(at, at + AFTER)
    if len(before) < 3 or len(after) < 2:
        return None
    slope, intercept = line_through(before)
    off = [d - (intercept + slope * b) for b, d in after]
    return float(numpy.median(off)), max(off, key=abs)


def moves(brisquet, reference):
    """Each place where a train's interval came more than 2.5 samples off
    its period (a whole number of them: beats missing keep their place),
    the two trains' paired where they came within 0.6 s of each other:
    (time in samples, Brisquet's move or None, the reference's or None).
    A move of both alike is the sink's (or the recorder's); one of Brisquet
    alone is Brisquet's. The period is the train's own, the mean of its last
    five one-beat intervals that were not moves, less the longest and the
    shortest, and the nominal one until there are three: Brisquet's
    intervals follow the monotonic clock, which a sink's clock runs apart
    from, and across a hold seven nominal periods add that up."""
    def jumps(train):
        out, recent = [], []
        for a, b in zip(train, train[1:]):
            kept = sorted(recent)[1:-1]
            period = sum(kept) / len(kept) if kept else PERIOD
            beats = round((b - a) / period)
            moved = beats >= 1 and abs(b - a - beats * period) > 2.5
            if moved:
                out.append((b, b - a - beats * period))
            elif beats == 1:
                recent = (recent + [b - a])[-5:]
        return out
    ours, theirs = jumps(brisquet), jumps(reference)
    paired, used = [], set()
    for at, move in ours:
        near = [j for j, (t, _) in enumerate(theirs) if abs(t - at) < 0.6 * RATE and j not in used]
        if near:
            used.add(near[0])
        paired.append((at, move, theirs[near[0]][1] if near else None))
    paired += [(t, None, m) for j, (t, m) in enumerate(theirs) if j not in used]
    return sorted(paired)


def light_against_click(brisquet, lights, at, held):
    """How far the lights moved against their clicks across the event, in
    ms: each click's light (when Brisquet shows its beat, from the report
    log, in samples of the recording) less the click's place, against a line
    through those of the BEFORE before the event (the sink's clock runs
    apart from the monotonic clock the lights keep, so the difference
    drifts): the median and the worst of those of the AFTER after it."""
    def differences(lo, hi):
        out = []
        for b in brisquet:
            if lo <= b < hi and len(lights):
                j = int(numpy.argmin(numpy.abs(lights - b)))
                if abs(lights[j] - b) < 0.1 * RATE:
                    out.append((b, lights[j] - b))
        return out
    before, after = differences(at - held - BEFORE, at - held), differences(at, at + AFTER)
    if len(before) < 3 or len(after) < 2:
        return None
    slope, intercept = line_through(before)
    off = [(d - (intercept + slope * b)) / RATE * 1000 for b, d in after]
    return float(numpy.median(off)), max(off, key=abs)


def report_log(path):
    """(wall-clock less monotonic time, the lines after the head) of a report log, or None."""
    try:
        lines = open(path).read().split("\n")
    except OSError:
        return None
    head = lines[0].split()
    return float(head[2]) - float(head[4]), lines[1:]


def light_times(path):
    """Monotonic times the beats were shown, from the report log's click lines."""
    log = report_log(path)
    if log is None:
        return None
    offset, lines = log
    return [float(line.split()[1]) + offset for line in lines if line.startswith("click ")]


def reports(path):
    """(wall-clock offset, [(time, heard-in ms, re-anchors, dropped)]) or None."""
    log = report_log(path)
    if log is None:
        return None
    offset, lines = log
    rows = []
    for line in lines:
        f = line.split()
        if len(f) in (6, 7):
            rows.append((float(f[0]) + offset, float(f[2]), int(f[3]), int(f[4])))
    return rows


def first_click_heard(path):
    """Wall-clock time the session's first click was to be heard, from the report log, or None."""
    log = report_log(path)
    if log is None:
        return None
    offset, lines = log
    clicks = [float(line.split()[1]) for line in lines if line.startswith("click ")]
    return clicks[0] + offset if clicks else None


def report_row(rows, at):
    if not rows:
        return ""
    def median(values):
        values = sorted(values)
        return values[len(values) // 2] if values else float("nan")
    before = median([h for t, h, _, _ in rows if at - 1 <= t < at and h >= 0])
    after = median([h for t, h, _, _ in rows if at + 0.5 <= t < at + 2.5 and h >= 0])
    span = [(t, h) for t, h, _, _ in rows if at - 0.2 <= t < at + 2.9 and h >= 0]
    low, high = (min(h for _, h in span), max(h for _, h in span)) if span else (0, 0)
    counts = [(r, d) for t, _, r, d in rows if at <= t < at + 2.9]
    first = [(r, d) for t, _, r, d in rows if t < at][-1:] or [(0, 0)]
    last = counts[-1] if counts else first[0]
    return (f" {before:.1f} -> {after:.1f} ({low:.1f}..{high:.1f}) | "
            f"{last[0] - first[0][0]} | {last[1] - first[0][1]} |")


def main():
    name, start, sink_rate, label = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
    left, right = read_recording(name + ".wav")
    brisquet, reference = onsets(right), onsets(left - right)
    timeline = graph_timeline(name + ".graph")
    if timeline:
        # Through PipeWire: judged on the sink's timeline, as a listener at
        # the device hears them, not one recorded sample after another.
        print("clicks placed on the sink's timeline (each cycle's time)")
        brisquet, reference = timeline(brisquet), timeline(reference)
    reference = on_period(reference)
    # The recording started about 0.5 s before the session's start was taken,
    # but the recorder may take most of a second to begin: where Brisquet
    # logged when its first click is to be heard, that lines it up.
    recording_start = start - 0.5
    first_click = first_click_heard(name + ".reports")
    if first_click is not None and len(brisquet):
        recording_start = first_click - brisquet[0] / RATE
        print(f"recording lined up by the first click: it began {recording_start - (start - 0.5):+.3f} s "
              "after the recorder was started")
    print(f"{label}: {len(brisquet)} clicks, reference {len(reference)}")
    rows = reports(name + ".reports")
    print("| event | Brisquet: grid step | worst interval error (samples) | largest gap (ms) | extra | missing "
          "| reference: grid step | worst interval error | against the reference: step | worst "
          "| light against its click (ms): step | worst |"
          + (" heard in (ms), before -> after (range) | re-anchors | dropped |" if rows else ""))
    shown = light_times(name + ".reports") or []
    lights = numpy.array([(t - recording_start) * RATE for t in shown])
    with open(name + ".events") as f:
        for line in f:
            time, event = line.split()
            at = (float(time) - recording_start) * RATE
            held = float(event[5:]) * RATE if event.startswith("stall") else 0.0
            b, r = around(brisquet, at, held), around(reference, at, held)
            fmt = lambda x: "- | - | - | - | -" if x is None else f"{x[0]:+.1f} | {x[1]:+.1f} | {x[2]:.1f} | {x[3]} | {x[4]}"
            rf = "- | -" if r is None else f"{r[0]:+.1f} | {r[1]:+.1f}"
            a = against_reference(brisquet, numpy.array(reference), at, held)
            af = "- | -" if a is None else f"{a[0]:+.1f} | {a[1]:+.1f}"
            lc = light_against_click(brisquet, lights, at, held)
            lf = "- | -" if lc is None else f"{lc[0]:+.1f} | {lc[1]:+.1f}"
            print(f"| {event} | {fmt(b)} | {rf} | {af} | {lf} |" + report_row(rows, float(time)))
    for at, ours, theirs in moves(brisquet, reference):
        whose = "both" if ours is not None and theirs is not None else "Brisquet alone" if ours is not None else "the reference alone"
        show = lambda m: "-" if m is None else f"{m:+.1f}"
        print(f"moved at {(at / RATE + recording_start - start):6.2f} s into the session: Brisquet {show(ours)}, "
              f"the reference {show(theirs)} ({whose})")


if __name__ == "__main__":
    main()
