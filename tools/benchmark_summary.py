#!/usr/bin/env python3
"""Prints the goals of the hot paths against the figures in benchmark JSON files.

  tools/benchmark_summary.py <bench_name.json>...

Each file is the --benchmark_out JSON of one bench_* program, named after it.
A figure is a counter read by name; with --benchmark_repetitions the median
aggregate is used. A goal whose counter no benchmark reports prints "not
measured". The table is a report: the exit status is 0 whatever it shows.
"""
import json
import os
import sys


def at_most(limit):
    return (lambda v: v <= limit), f"<= {limit:g}"


def equal_to(value):
    return (lambda v: v == value), f"= {value:g}"


def within(centre, tolerance):
    return (lambda v: abs(v - centre) <= tolerance), f"{centre:g} +/- {tolerance:g}"


def informational():
    return None, "(information)"


# (goal, program, benchmark name part or None, counter, check)
GOALS = [
    ("record heavy frame", "bench_render", None, "record_ms", at_most(2)),
    ("record heavy frame", "bench_render", None, "allocs_per_frame", equal_to(0)),
    ("present heavy frame", "bench_desktop", "BM_PresentIntervalsHeavyFrame", "median_interval_ms", within(16.67, 1)),
    ("present heavy frame", "bench_desktop", "BM_PresentIntervalsHeavyFrame", "p99_interval_ms", at_most(20)),
    ("present, fill worst case", "bench_desktop", "BM_PresentIntervalsFillWorstCase", "median_interval_ms",
     informational()),
    ("present, fill worst case", "bench_desktop", "BM_PresentIntervalsFillWorstCase", "p99_interval_ms",
     informational()),
    ("desktop pacing", None, None, "pacing_median_error_ms", at_most(0.1)),
    ("VI clock", None, None, "vi_rate_error_pct", at_most(0.1)),
    ("get_function KSEG0", None, None, "ratio_to_array_index", at_most(2)),
    ("handoff, pair", "bench_os_threads", "threads:2", "median_ratio", at_most(1.5)),
    ("handoff, pair, p99 to a spinning pair", "bench_os_threads", "threads:2", "spin_p99_ratio", at_most(3)),
    ("handoff, pair, p99 to a raw pair", "bench_os_threads", "threads:2", "p99_ratio", informational()),
    ("handoff, ring of 3", "bench_os_threads", "threads:3", "ring_ratio", at_most(2)),
    ("handoff, ring of 3, to a spinning ring", "bench_os_threads", "threads:3", "spin_median_ratio", informational()),
    ("handoff, pair, to the scheduler's semaphores", "bench_os_threads", "threads:2", "own_median_ratio",
     informational()),
    ("handoff, ring of 3, to the scheduler's semaphores", "bench_os_threads", "threads:3", "own_median_ratio",
     informational()),
    ("gain stage, 4096 frames", "bench_audio", "BM_GainStage/4096", "gain_ratio_to_memcpy", at_most(4)),
    ("scene decode, heavy frame", "bench_graphics", "BM_SceneDecode", "ratio_to_raw", at_most(1.5)),
    ("live task, heavy frame", "bench_graphics", "BM_LiveTask", "ratio_to_raw_route", at_most(8)),
    ("encode and publish, heavy frame", "bench_graphics", "BM_EncodePublish", "ratio_to_copy_and_crc", at_most(2)),
    ("audio diagnostics off", "bench_audio_diagnostics", "on:0", "hooks_ns", at_most(2)),
    ("audio diagnostics on", "bench_audio_diagnostics", "on:1", "allocations_per_iteration", equal_to(0)),
    ("audio diagnostics on", "bench_audio_diagnostics", "on:1", "hooks_vs_empty_loop", informational()),
    ("local controls publisher on", "bench_local_controls", "on:1", "share_pct", at_most(0.1)),
    ("local controls publisher off", "bench_local_controls", "on:0", "share_pct", at_most(0.1)),
    ("local controls sample", "bench_local_controls", "BM_SampleFormatAndCopy", "ratio_to_memcpy",
     informational()),
    ("player hooks, one frame", "bench_game_hooks", None, "ratio_to_options_snapshot", at_most(10)),
    ("player hooks, one frame", "bench_game_hooks", None, "allocs_per_frame", equal_to(0)),
    ("VR weapon position hook", "bench_weapon_hooks", "BM_WeaponPositionHook", "ratio_to_read", at_most(2)),
    ("run_hook, 0 callbacks", "bench_mods_code", "BM_RunHook/0", "allocations_per_call", equal_to(0)),
    ("run_hook, 1 callback", "bench_mods_code", "BM_RunHook/1", "allocations_per_call", equal_to(0)),
    ("run_hook, 3 callbacks", "bench_mods_code", "BM_RunHook/3", "allocations_per_call", equal_to(0)),
    ("run_hook, 3 callbacks", "bench_mods_code", "BM_RunHook/3", "ratio_to_context_copy", informational()),
    ("trigger event, 0 callbacks", "bench_mods_code", "BM_TriggerEvent/0", "allocations_per_call", equal_to(0)),
    ("trigger event, 1 callback", "bench_mods_code", "BM_TriggerEvent/1", "allocations_per_call", equal_to(0)),
    ("trigger event, 3 callbacks", "bench_mods_code", "BM_TriggerEvent/3", "allocations_per_call", equal_to(0)),
    ("trigger event, 3 callbacks", "bench_mods_code", "BM_TriggerEvent/3", "ratio_to_context_copy", informational()),
    ("mod call shim", "bench_mods_code", "BM_ShimCall", "ratio_to_direct", at_most(2)),
    ("BPS patch, 8 MiB image", "bench_mods_code", "BM_BpsWholeImage", "ratio_to_memcpy", at_most(2)),
    ("rebuilt game function, hooks without callbacks", "bench_static_hooks", "BM_RebuiltSceneMover",
     "ratio_to_static", informational()),
    ("live mod code, checksum 64 KiB", "bench_mod_live", "BM_LiveChecksum64KiB", "ratio_to_native", at_most(40)),
    ("live mod code, decode 10k words", "bench_mod_live", "BM_DecodeTenThousandInstructions",
     "decode_ratio_to_memcpy", informational()),
    ("VR frame, no-op eyes", "bench_xr", "BM_XrFrame", "ratio_to_gl_work", informational()),
    ("VR frame, no-op eyes", "bench_xr", "BM_XrFrame", "allocs_per_frame", informational()),
    ("VR input sync", "bench_xr", "BM_SyncXrInput", "ratio_to_locked_copy", informational()),
    ("VR eyes, heavy frame, retained", "bench_eye_pass", "BM_EyePairHeavyFrame", "ratio_to_ordinary", at_most(1.0)),
    ("VR eyes, heavy frame, retained", "bench_eye_pass", "BM_EyePairHeavyFrame", "uploads_per_snapshot",
     equal_to(1)),
    ("VR eyes, heavy frame, retained", "bench_eye_pass", "BM_EyePairHeavyFrame", "ms_per_pair", informational()),
    ("VR input sync", "bench_xr", "BM_SyncXrInput", "allocs_per_sync", informational()),
    ("mod scan, 64 zip packages", "bench_mods", "BM_ScanPackages", "scan_ratio", at_most(4)),
    ("mod option read", "bench_mods", "BM_ReadConfigValue", "read_ratio", at_most(3)),
    ("mod option read", "bench_mods", "BM_ReadConfigValue", "allocations_per_read", equal_to(0)),
    ("PC OPTIONS refresh, closed", "bench_game_menu", "BM_RefreshClosed", "ratio_to_mutex", at_most(3)),
    ("PC OPTIONS refresh, open", "bench_game_menu", "BM_RefreshOpenUnchanged", "ratio_to_mutex", at_most(3)),
    ("PC OPTIONS six-row redraw", "bench_game_menu", "BM_SixRowRedraw", "ratio_to_snprintf", at_most(4)),
    ("PC OPTIONS six-row redraw", "bench_game_menu", "BM_SixRowRedraw", "allocations_per_iteration", equal_to(0)),
    ("weapon model per task, typical", "bench_weapon_model", "BM_PrepareWeaponModel/1", "ratio_to_memcpy",
     informational()),
    ("weapon model per task, largest", "bench_weapon_model", "BM_PrepareWeaponModel/8", "ratio_to_memcpy",
     at_most(2)),
    ("whole program", None, None, "runtime_cpu_pct", at_most(5)),
    ("whole program", None, None, "gfx_cpu_pct", informational()),
    ("whole program", None, None, "rss_mib", informational()),
]


def load(paths):
    """(program, benchmark name, counters) for each benchmark run in the files."""
    runs = []
    for path in paths:
        program = os.path.splitext(os.path.basename(path))[0]
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print(f"{path}: not read ({e})", file=sys.stderr)
            continue
        entries = data.get("benchmarks", [])
        with_median = {e.get("run_name") for e in entries
                       if e.get("run_type") == "aggregate" and e.get("aggregate_name") == "median"}
        for e in entries:
            name = e.get("run_name", e.get("name", ""))
            if e.get("error_occurred"):
                continue
            if e.get("run_type") == "aggregate":
                if e.get("aggregate_name") != "median":
                    continue
            elif name in with_median:
                continue
            runs.append((program, name, e))
    return runs


def main(argv):
    runs = load(argv[1:])
    rows = []
    for goal, program, part, counter, (check, wanted) in GOALS:
        found = [(p, n, e[counter]) for p, n, e in runs
                 if counter in e and (program is None or p == program) and (part is None or part in n)]
        if not found:
            rows.append((goal, counter, wanted, "not measured", "", ""))
            continue
        for p, n, value in found:
            verdict = "" if check is None else ("holds" if check(float(value)) else "MISSED")
            rows.append((goal, counter, wanted, f"{float(value):.4g}", verdict, f"{p} {n}"))
    head = ("goal", "counter", "goal figure", "measured", "", "benchmark")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    print("==== benchmark summary")
    for r in [head] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
