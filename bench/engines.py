"""velmora-rectify and the Python package on the batch engines: the time to
start a single-node Slurm cluster (tools/slurm-cluster.sh) and a Dask
LocalCluster of two worker processes, pairs per second of a job array of 1,
2 and 4 one-processor shards (and of one task with four threads), two Dask
workers against velmora-rectify --threads 2, and the peak memory of each
worker. Rounds interleave the configurations; the table gives the median
and the range over the rounds.

    /usr/bin/python3 bench/engines.py BUILD [--pairs 96] [--rounds 3] [--cores 8-11]

BUILD is a native build tree (out/native); its Python package is used. The
Slurm part needs root (namespaces), as its test does.
"""

import argparse
import json
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def make_pairs(build: pathlib.Path, folder: pathlib.Path, count: int) -> None:
    """count 640x480 pairs of the sample rig's pictures, each with its own mark."""
    import cv2
    subprocess.run([str(build / "tools" / "make_sample_rig"), str(folder / "rig")], check=True,
                   stdout=subprocess.DEVNULL)
    shutil.copy(ROOT / "tests" / "io" / "data" / "sample_opencv.yml", folder / "stereo.yml")
    for side in ("left", "right"):
        (folder / "rec" / side).mkdir(parents=True)
        picture = cv2.imread(str(folder / "rig" / f"distorted_{side}.bmp"))
        for i in range(count):
            picture[0, :] = 0
            picture[0, :i % 640 + 1] = 255
            picture[1, :i // 640 + 1] = 255
            cv2.imwrite(str(folder / "rec" / side / f"f{i:04d}.png"), picture)


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f} to {max(values):.2f})"


# --- inside the Slurm cluster ------------------------------------------------

JOB = """#!/bin/bash
exec /usr/bin/time -f %M -o "mem-$SLURM_ARRAY_TASK_ID.txt" {rectify} --calib stereo.yml --left rec/left \\
    --right rec/right -o out --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" --threads {threads} --quiet
"""


def slurm_inside(args) -> None:
    started = time.time()
    work = pathlib.Path(args.work)
    configurations = [(1, 1), (2, 1), (4, 1), (1, 4)]  # (tasks, threads each)
    results = {f"{n}x{t}": [] for n, t in configurations}
    memory = {key: [] for key in results}
    for round_ in range(args.rounds):
        for n, t in configurations[round_ % len(configurations):] + configurations[:round_ % len(configurations)]:
            job = work / f"job-{n}x{t}-{round_}"
            job.mkdir()
            for name in ("stereo.yml", "rec"):
                (job / name).symlink_to(work / name)
            (job / "rectify.sh").write_text(JOB.format(rectify=args.rectify, threads=t))
            begin = time.monotonic()
            submitted = subprocess.run(["sbatch", "--parsable", f"--array=0-{n - 1}", f"--cpus-per-task={t}",
                                        "-o", "/dev/null", "rectify.sh"], cwd=job, check=True,
                                       capture_output=True, text=True).stdout.strip()
            while subprocess.run(["squeue", "-h", "-j", submitted, "-o", "%i"], capture_output=True,
                                 text=True, timeout=5).stdout.strip():
                time.sleep(0.01)
            seconds = time.monotonic() - begin
            written = len(os.listdir(job / "out" / "left"))
            assert written == args.pairs, f"{n} tasks of {t} threads wrote {written} pairs"
            results[f"{n}x{t}"].append(args.pairs / seconds)
            memory[f"{n}x{t}"] += [int((job / f"mem-{k}.txt").read_text()) / 1024 for k in range(n)]
    print(json.dumps({"start": started - args.launched, "pairs_per_second": results, "peak_mb": memory}))


# --- Dask and velmora-rectify on two processors ------------------------------

def dask_round(build: pathlib.Path, work: pathlib.Path, round_: int) -> dict:
    sys.path.insert(0, str(build / "python"))
    import velmora
    from dask.distributed import Client, LocalCluster

    out = work / f"dask-{round_}"
    begin = time.monotonic()
    with LocalCluster(n_workers=2, threads_per_worker=1, host="127.0.0.1", dashboard_address=None) as cluster, \
            Client(cluster) as client:
        start = time.monotonic() - begin
        begin = time.monotonic()
        mapper = velmora.Mapper(velmora.Rig.load(work / "stereo.yml"), "rectify")
        pairs = velmora.folder_pairs(work / "rec" / "left", work / "rec" / "right")
        chunks = [pairs[i:i + 8] for i in range(0, len(pairs), 8)]
        reports = client.gather(client.map(velmora.rectify_pairs, [mapper] * len(chunks), chunks, out=str(out)))
        seconds = time.monotonic() - begin
        assert sum(len(r.written) for r in reports) == len(pairs)
        peaks = client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
        builds = client.run(lambda: velmora.mapper_cache_info().misses)
    return {"start": start, "pairs_per_second": len(pairs) / seconds, "peak_mb": sorted(peaks.values()),
            "builds": sorted(builds.values())}


def command_round(build: pathlib.Path, work: pathlib.Path, round_: int, pairs: int) -> dict:
    begin = time.monotonic()
    # Through time(1), as the Slurm tasks: its peak is the command's alone.
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f"peak-{round_}.txt", str(build / "cli" / "velmora-rectify"),
                    "--calib", "stereo.yml", "--left", "rec/left", "--right", "rec/right", "-o", f"command-{round_}",
                    "--threads", "2", "--quiet"], cwd=work, check=True)
    seconds = time.monotonic() - begin
    return {"pairs_per_second": pairs / seconds, "peak_mb": [int((work / f"peak-{round_}.txt").read_text()) / 1024]}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--pairs", type=int, default=96)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default="8-11", help="four cores for Slurm, the first two for Dask")
    parser.add_argument("--slurm-inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--dask-round", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    parser.add_argument("--rectify", help=argparse.SUPPRESS)
    parser.add_argument("--launched", type=float, help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = args.build.resolve()
    if args.slurm_inside:
        return slurm_inside(args)
    if args.dask_round is not None:
        return print(json.dumps(dask_round(build, pathlib.Path(args.work), args.dask_round)))

    work = pathlib.Path(tempfile.mkdtemp(prefix="velmora_engines_"))
    try:
        make_pairs(build, work, args.pairs)
        first, last = (int(c) for c in args.cores.split("-"))
        two = f"{first},{first + 1}"
        # Two processors: Dask and the command in turns, each pinned alike.
        dask, command = [], []
        for round_ in range(args.rounds):
            order = ["dask", "command"] if round_ % 2 == 0 else ["command", "dask"]
            for what in order:
                if what == "dask":
                    line = subprocess.run(["taskset", "-c", two, sys.executable, __file__, str(build), "--work",
                                           str(work), "--dask-round", str(round_)], check=True,
                                          capture_output=True, text=True).stdout
                    dask.append(json.loads(line.splitlines()[-1]))
                else:
                    command.append(json.loads(subprocess.run(
                        ["taskset", "-c", two, sys.executable, "-c",
                         "import json, pathlib, sys; sys.path.insert(0, sys.argv[1]); import engines; "
                         "print(json.dumps(engines.command_round(pathlib.Path(sys.argv[2]), "
                         "pathlib.Path(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))))",
                         str(ROOT / "bench"), str(build), str(work), str(round_), str(args.pairs)],
                        check=True, capture_output=True, text=True).stdout))
        # Slurm: one cluster of four processors for every round.
        launched = time.time()
        line = subprocess.run(["taskset", "-c", f"{first}-{last}", "bash", str(ROOT / "tools" / "slurm-cluster.sh"),
                               str(work / "cluster"), "--cpus", str(last - first + 1), "--", sys.executable,
                               __file__, str(build), "--slurm-inside", "--work", str(work), "--rectify",
                               str(build / "cli" / "velmora-rectify"), "--pairs", str(args.pairs), "--rounds",
                               str(args.rounds), "--launched", str(launched)],
                              check=True, capture_output=True, text=True).stdout
        slurm = json.loads(line.splitlines()[-1])

        print(f"{args.pairs} pairs of 640x480 PNG, {args.rounds} rounds: median (range)")
        print(f"start: Slurm cluster {slurm['start']:.2f} s (once); Dask LocalCluster, 2 workers "
              f"{spread([d['start'] for d in dask])} s")
        print("| engine | processes x threads | pairs/s | peak MB per worker |")
        print("|---|---|---|---|")
        for key, rates in slurm["pairs_per_second"].items():
            tasks, threads = key.split("x")
            print(f"| Slurm array | {tasks} x {threads} | {spread(rates)} | {spread(slurm['peak_mb'][key])} |")
        print(f"| Dask | 2 x 1 | {spread([d['pairs_per_second'] for d in dask])} | "
              f"{spread([m for d in dask for m in d['peak_mb']])} |")
        print(f"| velmora-rectify | 1 x 2 | {spread([c['pairs_per_second'] for c in command])} | "
              f"{spread([m for c in command for m in c['peak_mb']])} |")
        print("maps built per Dask worker:", sorted({b for d in dask for b in d["builds"]}))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
