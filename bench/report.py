#!/usr/bin/env python3
"""Writes bench/RESULTS.md, and the data of the scaling plot, from the runs
that bench/run.sh measured.

  report.py SCRATCH_LOGS RESULTS_MD SCALING_DAT

SCRATCH_LOGS holds what run.sh wrote:
  runs.tsv       one row per run: id, rep, wall_s, user_s, sys_s, maxrss_kb
                 (the id is "document:job:who")
  documents.tsv  one row per document: name, kind, pages, jobs, size_mib
  meta.tsv       one row per fact about the run: key, value
"""

import re
import csv
import statistics
import sys
from dataclasses import dataclass

JOB_LABELS = {
    "join": "folioknit a b",
    "c1": "/C 1",
    "c100": "/C 100",
    "fwd": '/SR "1-end"',
    "rev": '/SR "end-1"',
}
SCALING_JOBS = ["join", "c1", "c100", "fwd", "rev"]

PAGE_DESCRIPTIONS = {
    "g4": "2480x3508 bilevel, 300 dpi, CCITT G4, one strip",
    "lzw1": "2480x3508 bilevel, 300 dpi, LZW, one strip",
    "rgb": "1700x2200 RGB, LZW, 16 rows per strip",
    "jpeg": "1700x2200 YCbCr JPEG, quality 75, 16 rows per strip",
    "small": "200x100 8-bit gray, uncompressed",
    "tiny": "16x16 8-bit gray, uncompressed",
    "owned": "200x100 8-bit gray, LZW, with an EXIF directory and two SubIFD levels",
}


def strip_bytes(kind):
    """The decoded size of one strip, for the memory bound."""
    return {
        "g4": 2480 // 8 * 3508,
        "lzw1": 2480 // 8 * 3508,
        "rgb": 1700 * 3 * 16,
        "jpeg": 1700 * 3 * 16,
        "small": 200 * 100,
        "tiny": 16 * 16,
        "owned": 200 * 100,
    }[kind]


@dataclass
class Summary:
    wall: float  # median wall time, seconds
    cpu: float  # median user + system time, seconds
    rss_kb: int  # largest peak resident size
    runs: int


@dataclass
class Document:
    name: str
    kind: str
    pages: int
    jobs: list
    size_mib: str


def read_tsv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def summarise(runs):
    by_id = {}
    for run in runs:
        by_id.setdefault(run["id"], []).append(run)
    summaries = {}
    for id_, rows in by_id.items():
        summaries[id_] = Summary(
            wall=statistics.median(float(r["wall_s"]) for r in rows),
            cpu=statistics.median(
                float(r["user_s"]) + float(r["sys_s"]) for r in rows),
            rss_kb=max(int(r["maxrss_kb"]) for r in rows),
            runs=len(rows),
        )
    return summaries


def fmt_s(v):
    if v < 0.1:
        return f"{v:.4f}"
    return f"{v:.3f}" if v < 10 else f"{v:.1f}"


def fmt_cpu(v):
    return f"{v:.3f}" if v < 10 else f"{v:.1f}"


def fmt_mib(kb):
    return f"{kb / 1024:.1f}"


def ratio(a, b):
    return f"{a / b:.2f}" if b > 0 else "n/a"


def above(x, bound):
    """True when the ratio x (a text, perhaps "n/a") is above bound."""
    return x != "n/a" and float(x) > bound


def mode_label(mode):
    return "/RAW" if mode == "raw" else "default"


class Report:
    def __init__(self, logs):
        self.s = summarise(read_tsv(f"{logs}/runs.tsv"))
        self.docs = [
            Document(d["name"], d["kind"], int(d["pages"]),
                     d["jobs"].split(","), d["size_mib"])
            for d in read_tsv(f"{logs}/documents.tsv")
        ]
        self.meta = {m["key"]: m["value"] for m in read_tsv(f"{logs}/meta.tsv")}
        self.sizes = [int(n) for n in self.meta["scaling_sizes"].split()]
        self.checks = []  # (doc, job, mode, x_limit, x_tiffcp_wall, x_tiffcp_cpu, rss_kb)
        self.split_checks = []  # (doc, x_default, x_raw or None)

    def tiny_doc(self, pages):
        return "tiny" if pages == self.sizes[-1] else f"tiny{pages}"

    # ------------------------------------------------------------ tables
    def job_table(self):
        out = [
            "| document | job | mode | wall s | CPU s | peak RSS MiB | ×limit wall "
            "| ×tiffcp join wall | ×tiffcp join CPU | ×tiffcp list wall |",
            "|---|---|---|--:|--:|--:|--:|--:|--:|--:|",
        ]
        for d in self.docs:
            for job in d.jobs:
                for mode in ("ours", "raw"):
                    ours = self.s.get(f"{d.name}:{job}:{mode}")
                    if ours is None:
                        continue
                    limit = self.s.get(f"{d.name}:join:cat" if job == "join"
                                       else f"{d.name}:copy:cp")
                    tiffcp = self.s.get(f"{d.name}:join:tiffcp")
                    rev = self.s.get(f"{d.name}:rev:tiffcp")
                    x_list = ratio(ours.wall, rev.wall) if job == "rev" and rev else "n/a"
                    x_limit = ratio(ours.wall, limit.wall) if limit else "n/a"
                    x_wall = ratio(ours.wall, tiffcp.wall) if tiffcp else "n/a"
                    x_cpu = ratio(ours.cpu, tiffcp.cpu) if tiffcp else "n/a"
                    out.append(
                        f"| {d.name} ({d.pages} p.) | {JOB_LABELS[job]} | {mode_label(mode)} "
                        f"| {fmt_s(ours.wall)} | {fmt_cpu(ours.cpu)} | {fmt_mib(ours.rss_kb)} "
                        f"| {x_limit} | {x_wall} | {x_cpu} | {x_list} |")
                    self.checks.append((d, job, mode, x_limit, x_wall, x_cpu, ours.rss_kb))
        return out

    def baseline_table(self):
        out = ["| document | baseline | command | wall s | CPU s | peak RSS MiB |",
               "|---|---|---|--:|--:|--:|"]
        for d in self.docs:
            baselines = [
                ("join:cat", "limit (join)", "cat a.tif b.tif > out.tif"),
                ("copy:cp", "limit (split, list)", "cp in.tif out.tif"),
                ("join:tiffcp", "tiffcp join", "tiffcp a.tif b.tif out.tif"),
                ("rev:tiffcp", "tiffcp list", f"tiffcp in.tif,{d.pages - 1},...,0 out.tif"),
            ]
            for suffix, what, command in baselines:
                s = self.s.get(f"{d.name}:{suffix}")
                if s is None:
                    if suffix == "rev:tiffcp" and "rev" in d.jobs:
                        out.append(f"| {d.name} ({d.pages} p.) | {what} | {command} "
                                   "| n/a: the page list does not fit in one argument | | |")
                    continue
                out.append(f"| {d.name} ({d.pages} p.) | {what} | `{command}` | {fmt_s(s.wall)} "
                           f"| {fmt_cpu(s.cpu)} | {fmt_mib(s.rss_kb)} |")
        return out

    def split_peer_table(self):
        names = [(d.name, d.pages) for d in self.docs]
        names += [(f"tiny{n}", n) for n in self.sizes if n != self.sizes[-1]]
        out = ["| document | /C 1 wall s | /C 1 /RAW wall s | tiffsplit wall s | ×tiffsplit "
               "| ×tiffsplit, /RAW |",
               "|---|--:|--:|--:|--:|--:|"]
        for name, pages in names:
            peer = self.s.get(f"{name}:c1:tiffsplit")
            if peer is None:
                continue
            ours = self.s[f"{name}:c1:ours"]
            raw = self.s.get(f"{name}:c1:raw")
            raw_wall = fmt_s(raw.wall) if raw else ""
            raw_ratio = ratio(raw.wall, peer.wall) if raw else ""
            out.append(f"| {name} ({pages} p.) | {fmt_s(ours.wall)} | {raw_wall} "
                       f"| {fmt_s(peer.wall)} | {ratio(ours.wall, peer.wall)} | {raw_ratio} |")
            self.split_checks.append((name, ratio(ours.wall, peer.wall), raw_ratio or None))
        return out

    # ------------------------------------------------------------ targets
    def checks_section(self):
        def mark(over):
            return "✗" if over else "✓"

        out = ["Figures from the table above, default mode unless marked "
               "(a ratio above its bound is marked ✗):", ""]
        out.append("- Lossless pages, folioknit and /C 1 within 1.1× of tiffcp's join (wall, CPU):")
        for d, job, mode, x_limit, x_wall, x_cpu, rss in self.checks:
            if (d.name in ("g4", "lzw1", "rgb", "small", "tiny") and job in ("join", "c1")
                    and mode == "ours"):
                over = above(x_wall, 1.1) or above(x_cpu, 1.1)
                out.append(f"  {d.name} {JOB_LABELS[job]}: {x_wall} / {x_cpu} {mark(over)}")
        out.append("- /C 1 against tiffsplit, which also writes a file per page (wall; the table above):")
        for name, x_default, x_raw in self.split_checks:
            out.append(f"  {name} /C 1: {x_default}" + (f", /RAW {x_raw}" if x_raw else ""))
        out.append("- JPEG pages within 2× of the raw byte copy (wall):")
        for d, job, mode, x_limit, x_wall, x_cpu, rss in self.checks:
            if d.name == "jpeg":
                raw = "/RAW " if mode == "raw" else ""
                out.append(f"  {JOB_LABELS[job]} {raw}{x_limit} {mark(above(x_limit, 2))}")
        out.append("- Page-list mode on the small document within 1.5× of tiffcp's join (wall):")
        for d, job, mode, x_limit, x_wall, x_cpu, rss in self.checks:
            if d.name == "small" and job in ("fwd", "rev") and mode == "ours":
                out.append(f"  {JOB_LABELS[job]}: {x_wall} {mark(above(x_wall, 1.5))}")
        out.append("- Peak RSS under 32 MiB plus one decoded strip:")
        fails = []
        for d, job, mode, x_limit, x_wall, x_cpu, rss in self.checks:
            bound = 32 * 1024 + strip_bytes(d.kind) // 1024
            if rss > bound:
                raw = " /RAW" if mode == "raw" else ""
                fails.append(f"  {d.name} {JOB_LABELS[job]}{raw} {fmt_mib(rss)} MiB > "
                             f"{fmt_mib(bound)} MiB ✗")
        if fails:
            out += fails
        else:
            largest = max(self.checks, key=lambda c: c[6])
            out.append(f"  every job ✓ (largest: {largest[0].name} {largest[1]}, "
                       f"{largest[6] / 1024:.1f} MiB)")
        return out

    # ------------------------------------------------------------ scaling
    def scaling_rows(self):
        """Microseconds per page for each size of the sweep: wall time and
        CPU time of our five jobs, tiffcp's join and cat's join, and wall time
        of our jobs less cat's (the cost of starting a program here)."""
        rows = []
        for n in self.sizes:
            doc = self.tiny_doc(n)
            cat_wall = self.s[f"{doc}:join:cat"].wall
            ids = [f"{doc}:{job}:ours" for job in SCALING_JOBS]
            ids += [f"{doc}:join:tiffcp", f"{doc}:join:cat"]
            walls = [self.s[i].wall / n * 1e6 for i in ids]
            cpus = [self.s[i].cpu / n * 1e6 for i in ids]
            nets = [(self.s[i].wall - cat_wall) / n * 1e6 for i in ids[:5]]
            rows.append({"pages": n, "wall": walls, "cpu": cpus, "net": nets})
        return rows

    def marginal_rows(self):
        """Microseconds per added page from one size to the next, wall time:
        our five jobs and tiffcp's join."""
        rows = []
        for low, high in zip(self.sizes, self.sizes[1:]):
            suffixes = [f"{job}:ours" for job in SCALING_JOBS] + ["join:tiffcp"]
            per_page = [
                (self.s[f"{self.tiny_doc(high)}:{x}"].wall
                 - self.s[f"{self.tiny_doc(low)}:{x}"].wall) / (high - low) * 1e6
                for x in suffixes
            ]
            rows.append({"from": low, "to": high, "wall": per_page})
        return rows

    @staticmethod
    def spread(values):
        values = [float(f"{v:.2f}") for v in values]
        return f"{max(values) / min(values):.2f}"

    @staticmethod
    def sweep_head(*titles):
        cells = [JOB_LABELS[j] for j in SCALING_JOBS] + list(titles)
        return ["| pages | " + " | ".join(cells) + " |",
                "|--:|" + "--:|" * len(cells)]

    def scaling_table(self, rows):
        out = self.sweep_head("tiffcp join", "cat (limit)")
        for r in rows:
            cells = [f"{w:.2f} / {c:.2f}" for w, c in zip(r["wall"], r["cpu"])]
            out.append(f"| {r['pages']} | " + " | ".join(cells) + " |")
        spreads = [f"**{self.spread([r['wall'][i] for r in rows])} / "
                   f"{self.spread([r['cpu'][i] for r in rows])}**" for i in range(7)]
        out.append("| **max/min** | " + " | ".join(spreads) + " |")
        return out

    def scaling_net_table(self, rows):
        out = self.sweep_head()
        for r in rows:
            out.append(f"| {r['pages']} | " + " | ".join(f"{v:.2f}" for v in r["net"]) + " |")
        spreads = [f"**{self.spread([r['net'][i] for r in rows])}**" for i in range(5)]
        out.append("| **max/min** | " + " | ".join(spreads) + " |")
        return out

    def scaling_marginal_table(self, rows):
        out = self.sweep_head("tiffcp join")
        for r in rows:
            out.append(f"| {r['from']} → {r['to']} | "
                       + " | ".join(f"{v:.2f}" for v in r["wall"]) + " |")
        spreads = [f"**{self.spread([r['wall'][i] for r in rows])}**" for i in range(6)]
        out.append("| **max/min** | " + " | ".join(spreads) + " |")
        return out

    def scaling_verdict(self, rows, marginal):
        span = f"{self.sizes[0]} to {self.sizes[-1]} pages"
        measures = [
            ("wall time", [r["wall"] for r in rows]),
            ("CPU time", [r["cpu"] for r in rows]),
            ("wall time less the start-up", [r["net"] for r in rows]),
            ("wall time per added page", [r["wall"] for r in marginal]),
        ]
        out = []
        for what, table in measures:
            bad = []
            for i, job in enumerate(SCALING_JOBS):
                s = self.spread([row[i] for row in table])
                if float(s) > 1.5:
                    bad.append(f"{JOB_LABELS[job]} {s}×")
            if bad:
                out.append(f"- In {what}: **does not hold** from {span} in: {'; '.join(bad)}.")
            else:
                out.append(f"- In {what}: **holds** in every mode, from {span}.")
        return out

    @staticmethod
    def write_scaling_dat(rows, path):
        """The plot's data: pages, then wall and CPU time per page of the
        seven commands (see plot.gp)."""
        with open(path, "w") as f:
            f.write("# pages wall(join c1 c100 fwd rev tiffcp cat) cpu(same)\n")
            for r in rows:
                f.write(" ".join([str(r["pages"])]
                                 + [f"{v:.2f}" for v in r["wall"] + r["cpu"]]) + "\n")

    # ------------------------------------------------------------ whole
    def raw_note(self):
        where = "on the documents with compressed pages (g4, lzw1, rgb, jpeg)"
        return {
            "11": f"in both programs; measured beside the default mode {where}",
            "10": f"in folioknit only; measured beside the default mode for the joins {where}",
            "01": f"in foliosnip only; measured beside the default mode for its jobs {where}",
        }.get(self.meta["raw_knit"] + self.meta["raw_snip"],
              "in neither program of this build; only the default mode was measured")

    def write(self, results_path, scaling_dat_path):
        m = self.meta
        rows = self.scaling_rows()
        marginal = self.marginal_rows()
        self.write_scaling_dat(rows, scaling_dat_path)
        jobs = self.job_table()  # fills self.checks
        split_peers = self.split_peer_table()  # fills self.split_checks
        niced = ", at nice -10" if m["niced"] == "1" else ""
        lines = [
            "# Benchmark results", "",
            f"Written by `{m['command_line']}` on {m['date']}; every figure below comes "
            "from that run.", "",
            f"- Machine: {m['machine']}",
            f"- libtiff {m['libtiff']} (Debian); tiffcp from the same package; {m['compiler']}",
            f"- Source: `{m['revision']}` when the run began (\"-dirty\": with uncommitted changes "
            f"in the tree), built Release in `{m['build']}`",
            f"- Load average at start / end: {m['load_start']} / {m['load_end']} (other work may "
            "share the machine; each command and its baselines run in alternation"
            f"{niced}; pending writes are flushed before each run)",
            f"- Runs per command: {m['reps']} ({m['reps_large']} for g4, lzw1 and rgb, whose every "
            "page is decoded and encoded again); wall time is the median, CPU time (user + "
            "system) the median, peak RSS the largest of the runs",
            f"- /RAW: {self.raw_note()}",
            f"- Total time: {m['total_seconds']} s (generating documents {m['gen_seconds']} s, "
            f"measuring {m['bench_seconds']} s)",
            "", "## Documents", "",
            "Made by `build-bench/makedoc KIND PAGES whole.tif first-half.tif second-half.tif`:",
            "", "| document | pages | page | size MiB |", "|---|--:|---|--:|",
        ]
        lines += [f"| {d.name} | {d.pages} | {PAGE_DESCRIPTIONS[d.kind]} | {d.size_mib} |"
                  for d in self.docs]
        lines += [
            "", "## Jobs", "",
            "Ratios are of medians. The limit is `cat` of the two halves for the join and `cp` "
            "of the input for the other jobs.",
            "\"tiffcp join\" is `tiffcp a.tif b.tif out.tif` on the halves of the same document: "
            "every page through tiffcp once, the",
            "reference for every job that writes each page once in order; \"tiffcp list\" is "
            "tiffcp's own page list in reverse.",
            "Jobs left out: /C 100 and \"1-end\" on rgb (200 pages, each through the codec: the "
            "same work as the join and /C 1).",
            "",
        ]
        lines += jobs
        lines += ["", "## Baselines", ""] + self.baseline_table()
        lines += [
            "", "## One page per file", "",
            "foliosnip /C 1 against `tiffsplit in.tif part` from the same package, on every "
            "document of at most 17,576",
            "pages (tiffsplit's limit). tiffsplit copies compressed strips unchanged, as /RAW "
            "does, and writes each file",
            "directly under its name, where foliosnip writes a temporary file and renames it "
            "when it is whole.",
            "",
        ]
        lines += split_peers
        lines += ["", "## Targets", ""] + self.checks_section()
        first_runs = self.s[f"tiny{self.sizes[0]}:join:ours"].runs
        lines += [
            "", "## Scaling", "",
            "Microseconds per page, median wall time / median CPU time divided by the page "
            "count, on tiny documents",
            "(16x16 gray) of each size, default mode, all sizes measured in the same rounds. "
            "Each run includes starting the",
            f"program. Runs per command: {first_runs} at {self.sizes[0]} pages, {m['reps']} above.",
            "", "![time per page against page count](scaling.png)", "",
        ]
        lines += self.scaling_table(rows)
        lines += ["",
                  "The same wall times less the median wall time of `cat` at the same size, "
                  "that is less the cost of starting a",
                  "program under this harness:", ""]
        lines += self.scaling_net_table(rows)
        lines += ["",
                  "Microseconds per added page, wall time: the growth in median wall time from "
                  "one size to the next, divided by",
                  "the pages added. Costs that do not grow with the pages, such as starting the "
                  "program and loading libtiff's",
                  "codec libraries, fall out of it:", ""]
        lines += self.scaling_marginal_table(marginal)
        lines += ["", "Requirement: time per page flat within 1.5× from the smallest to the "
                  "largest document.", ""]
        lines += self.scaling_verdict(rows, marginal)
        lines += kept_sections(results_path)
        with open(results_path, "w") as f:
            f.write("\n".join(lines) + "\n")


def kept_sections(results_path):
    """The sections bench/threads.sh, bench/crossover.sh and bench/targets.sh
    wrote, which a run of run.sh does not measure: kept as they are, each
    with its own date and source."""
    try:
        text = open(results_path).read()
    except OSError:
        return []
    kept = []
    for name in ("threads", "crossover", "bounds"):
        found = re.search(rf"<!-- {name}: .*?<!-- /{name} -->", text, re.S)
        if found:
            kept += ["", found.group(0)]
    return kept


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    Report(argv[1]).write(argv[2], argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
