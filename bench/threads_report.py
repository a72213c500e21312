"""Writes the thread table of bench/threads.sh from its runs file."""
import statistics
import sys
from collections import defaultdict

runs_path = sys.argv[1]
runs = defaultdict(list)
for line in open(runs_path):
    doc, job, who, wall, cpu, rss = line.rstrip("\n").split("\t")
    runs[(doc, job, who)].append((float(wall), float(cpu), int(rss)))


def summary(key):
    rows = runs.get(key)
    if not rows:
        return None
    return {
        "wall": statistics.median(r[0] for r in rows),
        "cpu": statistics.median(r[1] for r in rows),
        "rss": max(r[2] for r in rows) / 1024,
    }


JOBS = {"join": "folioknit a b", "c1": "/C 1", "rev": '/SR "end-1"'}
order = []
for doc, job, who in runs:
    if (doc, job) not in order and who != "tiffcp":
        order.append((doc, job))

print("| document | job | threads | wall s | CPU s | peak RSS MiB | wall ×1 thread | CPU ×1 thread | wall ×tiffcp join |")
print("|---|---|--:|--:|--:|--:|--:|--:|--:|")
serial = []
for doc, job in order:
    one = summary((doc, job, "1"))
    tiffcp = summary((doc, "join", "tiffcp")) if job == "join" else None
    for who in ("1", "2", "4"):
        s = summary((doc, job, who))
        if s is None:
            continue
        ratio_tiffcp = f"{s['wall'] / tiffcp['wall']:.2f}" if tiffcp else ""
        print(f"| {doc} | {JOBS[job]} | {who} | {s['wall']:.3f} | {s['cpu']:.3f} | {s['rss']:.1f} "
              f"| {s['wall'] / one['wall']:.2f} | {s['cpu'] / one['cpu']:.2f} | {ratio_tiffcp} |")
    two = summary((doc, job, "2"))
    if one and two and doc in ("g4", "lzw1", "rgb", "large"):
        speedup = one["wall"] / two["wall"]
        # Amdahl: S(n) = 1 / (f + (1 - f) / n), so f = (n / S - 1) / (n - 1).
        share = max(0.0, min(1.0, 2 / speedup - 1))
        serial.append((doc, job, speedup, share))
    if tiffcp and job == "join":
        print(f"| {doc} | tiffcp a b | 1 | {tiffcp['wall']:.3f} | {tiffcp['cpu']:.3f} | {tiffcp['rss']:.1f} | | | 1.00 |")

if serial:
    print()
    print("Serial share f from the speed-up S on 2 cores (Amdahl: f = 2/S - 1), and what it gives")
    print("on 8 and 32 cores, S(n) = 1 / (f + (1 - f)/n), if nothing else (memory bandwidth, the disk) limits first:")
    print()
    print("| document | job | speed-up on 2 | serial share | est. speed-up on 8 | on 32 |")
    print("|---|---|--:|--:|--:|--:|")
    for doc, job, speedup, share in serial:
        est = lambda n: 1 / (share + (1 - share) / n)
        print(f"| {doc} | {JOBS[job]} | {speedup:.2f} | {share:.2f} | {est(8):.1f} | {est(32):.1f} |")
