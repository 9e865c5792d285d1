#!/usr/bin/env python3
"""Prints the benchmark figures of one or more Google Benchmark JSON files
side by side with the goals: Mix in ns per channel-frame and its ratio to the
reference mixer, the bank load against a plain read, and decoded samples per
second, and what the wrapper adds per output frame over the null host
(BM_Render minus BM_RenderHostOnly). With repetitions the median is taken.
At the end, one table of the goal figures of every file, native and Win32
side by side."""

import json
import sys

# Goals per platform: (Mix ns without, with interpolation).
MIX_GOALS = {"native": (0.6, 1.0), "win32": (0.9, 1.5)}
MIN_MIX_SPEEDUP = 1.5
MAX_LOAD_RATIO = 1.2
MIN_DECODE_NATIVE = 150e6
# The wrapper's frame-by-frame rendering, mixing included, over the null host's
# own cost, in ns per output frame; the same on both platforms. Judged on the
# eight-channel scene with interpolation on (the wrapper's default); the
# seven-channel one is what the driver alone keys, interp:0 the same eight
# channels without interpolation (both shown for comparison).
MAX_RENDER_ADDED_NS = 25.0
RENDER_GOAL = (8, 1)


def figures(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    medians = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        elif not b.get("error_occurred"):
            runs.setdefault(name, b)
    runs.update(medians)
    return runs


def verdict(ok):
    return "met" if ok else "MISSED"


def summarize(path, table):
    """Prints the file's figures and records the goal figures in table."""
    platform = "win32" if "win32" in path else "native"
    runs = figures(path)
    goals = MIX_GOALS[platform]
    row = table.setdefault(platform, {})
    print(f"{path} ({platform})")
    print(f"  {'benchmark':<30} {'figure':>22}  {'compared':<24}  goal")

    def value(name, key):
        b = runs.get(name)
        return None if b is None or key not in b else float(b[key])

    for interp in (0, 1):
        mix = value(f"BM_Mix/interp:{interp}", "ns_per_channel_frame")
        ref = value(f"BM_MixReference/interp:{interp}", "ns_per_channel_frame")
        if mix is not None:
            row[f"mix{interp}"] = mix
            goal = goals[interp]
            line = f"  {f'BM_Mix/interp:{interp}':<30} {mix:>10.3f} ns/ch-frame"
            if ref is not None:
                speedup = ref / mix
                line += f"  {f'reference x{speedup:.2f}':<24}"
                line += f"  <= {goal} ns: {verdict(mix <= goal)}; >= x{MIN_MIX_SPEEDUP}: {verdict(speedup >= MIN_MIX_SPEEDUP)}"
            else:
                line += f"  {'':<24}  <= {goal} ns: {verdict(mix <= goal)}"
            print(line)
        if ref is not None:
            print(f"  {f'BM_MixReference/interp:{interp}':<30} {ref:>10.3f} ns/ch-frame")

    load = value("BM_LoadPzi", "bytes_per_second")
    read = value("BM_ReadFile", "bytes_per_second")
    if load is not None:
        line = f"  {'BM_LoadPzi':<30} {load / 2**20:>16.1f} MiB/s"
        if read is not None:
            ratio = read / load
            row["load"] = ratio
            line += f"  {f'time x{ratio:.2f} of the read':<24}  load <= x{MAX_LOAD_RATIO} read: {verdict(ratio <= MAX_LOAD_RATIO)}"
        print(line)
    if read is not None:
        print(f"  {'BM_ReadFile':<30} {read / 2**20:>16.1f} MiB/s")

    for name in ("BM_DecodePvi", "BM_DecodeAdpcm"):
        items = value(name, "items_per_second")
        if items is None:
            continue
        line = f"  {name:<30} {items / 1e6:>10.1f} M samples/s"
        if name == "BM_DecodePvi":
            row["decode"] = items / 1e6
        if name == "BM_DecodePvi" and platform == "native":
            line += f"  {'':<24}  >= {MIN_DECODE_NATIVE / 1e6:.0f} M/s: {verdict(items >= MIN_DECODE_NATIVE)}"
        print(line)

    host = value("BM_RenderHostOnly", "ns_per_frame")
    for channels, interp in ((7, 1), (8, 1), (8, 0)):
        name = f"BM_Render/channels:{channels}/interp:{interp}"
        render = value(name, "ns_per_frame")
        if render is None:
            continue
        line = f"  {name:<30} {render:>10.3f} ns/frame   "
        if host is not None:
            added = render - host
            if (channels, interp) == RENDER_GOAL:
                row["render"] = added
            line += f"  {f'wrapper +{added:.3f} ns/frame':<24}"
            goal = f"added <= {MAX_RENDER_ADDED_NS:g} ns: {verdict(added <= MAX_RENDER_ADDED_NS)}"
            line += f"  {goal}" if (channels, interp) == RENDER_GOAL else f"  ({goal})"
        print(line)
    if host is not None:
        print(f"  {'BM_RenderHostOnly':<30} {host:>10.3f} ns/frame")
    print()


# The closing table: (key, what, unit, native goal, win32 goal, at most?).
GOAL_ROWS = (
    ("mix0", "Mix, 8 channels, without interpolation", "ns per channel-frame", MIX_GOALS["native"][0],
     MIX_GOALS["win32"][0], True),
    ("mix1", "Mix, 8 channels, with interpolation", "ns per channel-frame", MIX_GOALS["native"][1],
     MIX_GOALS["win32"][1], True),
    ("load", "PZI load beside a plain read of the file", "times the read", MAX_LOAD_RATIO, MAX_LOAD_RATIO, True),
    ("render", "render over the null host, 8 ch interpolated, minus the host", "ns per frame",
     MAX_RENDER_ADDED_NS, MAX_RENDER_ADDED_NS, True),
    ("decode", "PVI decode", "M samples/s", MIN_DECODE_NATIVE / 1e6, MIN_DECODE_NATIVE / 1e6, False),
)


def goal_table(table):
    platforms = [p for p in ("native", "win32") if p in table]
    if not platforms:
        return
    print("The figures beside their goals (medians of this run; the machine may be shared and noisy)")
    header = f"  {'figure':<62} {'unit':<21}"
    for platform in platforms:
        header += f" {platform:>8} {'goal':>8} {'':<6}"
    print(header.rstrip())
    for key, what, unit, native_goal, win32_goal, at_most in GOAL_ROWS:
        line = f"  {what:<62} {unit:<21}"
        for platform in platforms:
            goal = native_goal if platform == "native" else win32_goal
            value = table[platform].get(key)
            sign = "<=" if at_most else ">="
            if value is None:
                line += f" {'-':>8} {sign + ' ' + format(goal, 'g'):>8} {'':<6}"
                continue
            ok = value <= goal if at_most else value >= goal
            shown = f"{value:.3f}" if value < 10 else f"{value:.1f}"
            line += f" {shown:>8} {sign + ' ' + format(goal, 'g'):>8} {verdict(ok):<6}"
        print(line.rstrip())


def main(paths):
    table = {}
    for path in paths:
        summarize(path, table)
    goal_table(table)


if __name__ == "__main__":
    main(sys.argv[1:] or ["out/bench.json"])
