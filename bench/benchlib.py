"""Shared by the benchmarks: interleaved best-of timing, instruction counts
under valgrind's callgrind, and the table that shows the module beside the
plain-Python peer and the floor.

A benchmark script defines its cases (`Case`: a name, the unit of one item,
the items per call and a `prepare()` that answers the three calls to
measure) and hands them to `main()`. `--instructions` runs each call of each
case in a callgrind process of its own, twice with different call counts,
and takes the difference per call, so that start-up and set-up cancel out;
the driving loop's own cost is taken off, as the timing takes it off.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

VARIANTS = ("module", "peer", "floor")
LABELS = {"module": "module (C++)", "peer": "plain-Python peer", "floor": "floor"}


class Case:
    """One hot callback. `prepare()` builds fresh objects and answers a dict
    from each of VARIANTS to a function of no arguments that makes one call
    (one event, or one fetch); `items` is what one call handles (quotes,
    ticks, events, bars); `target` the speed-up over the peer asked for.
    `counts` are the call counts of the two callgrind runs and of the
    warm-up before them. A case whose calls cannot be repeated on the same
    objects overrides `measure` and `work`."""

    def __init__(self, name, unit, items, prepare, target, counts=(200, 1200, 200), counted_items=None):
        self.name, self.unit, self.items, self.target = name, unit, items, target
        if prepare:
            self.prepare = prepare
        self.counts = counts
        self.counted_items = counted_items or items  # items a call handles under callgrind

    def measure(self, calls, blocks):
        """{variant: ns per call}."""
        made = self.prepare()
        return dict(zip(VARIANTS, best_ns([made[v] for v in VARIANTS], calls, blocks)))

    def work(self, variant, calls, warm):
        """In a callgrind process: set up, warm up, then make `calls` calls."""
        call = self.prepare()[variant]
        for _ in range(warm):
            call()
        for _ in range(calls):
            call()


def best_ns(calls, per_block, blocks):
    """For each call, the best of `blocks` blocks of `per_block` calls, in ns
    per call, less the cost of the driving loop. The blocks of the calls take
    turns, so that a change of load on the machine touches them alike."""
    def block(call):
        start = time.perf_counter_ns()
        for _ in range(per_block):
            call()
        return (time.perf_counter_ns() - start) / per_block

    runs = [lambda: None] + list(calls)
    best = [float("inf")] * len(runs)
    for _ in range(blocks):
        for i, call in enumerate(runs):
            best[i] = min(best[i], block(call))
    return [b - best[0] for b in best[1:]]


# ---- instruction counts ----

COLLECTED = re.compile(r"Collected\s*:\s*(\d+)")


def valgrind():
    path = shutil.which("valgrind")
    if not path:
        sys.exit("--instructions needs valgrind, which is not installed here: "
                 "install it with `apt-get install valgrind` (Debian's package) and run again.")
    return path


def _count(script, case, variant, calls, warm):
    with tempfile.TemporaryDirectory() as tmp:
        command = [valgrind(), "--tool=callgrind", f"--callgrind-out-file={tmp}/out", sys.executable, script,
                   "--worker", case, variant, str(calls), str(warm)]
        env = dict(os.environ, PYTHONHASHSEED="0")
        done = subprocess.run(command, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"callgrind run of {case}/{variant} failed:\n{done.stderr[-3000:]}")
        found = COLLECTED.findall(done.stderr)
        if not found:
            raise RuntimeError(f"no instruction count in the callgrind output:\n{done.stderr[-3000:]}")
        return int(found[-1])


EMPTY = (200, 1200, 200)  # the call counts of the driving loop's own runs


def instructions_per_item(script, cases, jobs):
    """{(case name, variant): instructions per item}, less the driving loop
    (a call of a function that does nothing), as the timing does."""
    runs = [(c.name, v, n, c.counts[2]) for c in cases for v in VARIANTS for n in c.counts[:2]]
    runs += [(cases[0].name, "empty", n, EMPTY[2]) for n in EMPTY[:2]]
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        counts = list(pool.map(lambda r: _count(script, *r), runs))
    total = {run[:3]: count for run, count in zip(runs, counts)}
    loop = (total[cases[0].name, "empty", EMPTY[1]] - total[cases[0].name, "empty", EMPTY[0]]) / (EMPTY[1] - EMPTY[0])
    result = {}
    for c in cases:
        low, high, _ = c.counts
        for v in VARIANTS:
            per_call = (total[c.name, v, high] - total[c.name, v, low]) / (high - low)
            result[c.name, v] = (per_call - loop) / c.counted_items
    return result


def run_empty(calls, warm):
    """The driving loop alone, as Case.work drives a call."""
    call = lambda: None  # noqa: E731
    for _ in range(warm):
        call()
    for _ in range(calls):
        call()


# ---- the report ----

def report(case, ns, instr):
    """ns: {variant: ns per call}; instr: {variant: instructions per item}, or None."""
    per = case.items
    unit = case.unit
    print(f"{case.name}: per {unit} ({per} {unit}{'s' if per != 1 else ''} a call)")
    print(f"  {'':<20}{'time':>10}" + (f"{'instructions':>15}" if instr else ""))
    for v in VARIANTS:
        print(f"  {LABELS[v]:<20}{ns[v] / per:>7,.0f} ns" + (f"{instr[v]:>15,.0f}" if instr else ""))
    line = f"  module against peer: {ns['peer'] / ns['module']:.2f}x faster"
    if instr:
        line += f", {instr['peer'] / instr['module']:.2f}x fewer instructions"
    print(line + (f" (target {case.target}x)" if case.target else ""))
    line = f"  module against floor: {ns['module'] / ns['floor']:.2f}x the time"
    if instr:
        line += f", {instr['module'] / instr['floor']:.2f}x the instructions"
    line += f"; our own code {(ns['module'] - ns['floor']) / per:,.0f} ns"
    if instr:
        line += f", {instr['module'] - instr['floor']:,.0f} instructions"
    print(line + f" per {unit}")
    print()


def main(cases, title, default_calls, default_blocks, check=None, note=None):
    parser = argparse.ArgumentParser(description=title)
    parser.add_argument("--calls", type=int, default=default_calls, help="calls per timed block")
    parser.add_argument("--blocks", type=int, default=default_blocks, help="timed blocks of each call")
    parser.add_argument("--instructions", action="store_true",
                        help="also count instructions per item under valgrind's callgrind")
    parser.add_argument("--jobs", type=int, default=3, help="callgrind processes at a time")
    parser.add_argument("--only", action="append", help="measure only the case of this name (repeatable)")
    parser.add_argument("--worker", nargs=4, metavar=("CASE", "VARIANT", "CALLS", "WARM"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        name, variant, calls, warm = args.worker
        if variant == "empty":
            run_empty(int(calls), int(warm))
        else:
            next(c for c in cases if c.name == name).work(variant, int(calls), int(warm))
        return
    chosen = [c for c in cases if not args.only or c.name in args.only]
    if check:
        check()
    instr = None
    if args.instructions:
        script = os.path.abspath(sys.argv[0])
        valgrind()
        print(f"counting instructions under callgrind ({len(chosen) * 2 * len(VARIANTS) + 2} runs, "
              f"{args.jobs} at a time) ...", flush=True)
        instr = instructions_per_item(script, chosen, args.jobs)
    print(f"{title}: time as the best of {args.blocks} blocks of {args.calls} calls"
          + ("; instructions per item from callgrind" if instr else ""))
    if note:
        print(note)
    print()
    for case in chosen:
        ns = case.measure(args.calls, args.blocks)
        report(case, ns, {v: instr[case.name, v] for v in VARIANTS} if instr else None)
