#!/usr/bin/env bash
# velmora-rectify as a Slurm job array, with the README's job script, on a
# single-node cluster of the test's own (tools/slurm-cluster.sh: network,
# PID and mount namespaces that end with it):
#   - four shards together write what one local run writes, byte for byte,
#     and --verify finds every file as their manifests list it;
#   - a task requeued half-way (stopped by the scheduler) starts again with
#     --resume, keeps what it wrote and ends with the same files.
#
#   bash slurm_test.sh VELMORA_RECTIFY MAKE_SAMPLE_RIG WORK
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rectify=$(realpath "$1")
make_rig=$(realpath "$2")
work=$(realpath -m "$3")

fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/job*/rectify-*.log "$work"/cluster/log/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 15 "$log" >&2; }
  done
  exit 1
}

if [ "${4:-}" != --inside ]; then
  command -v slurmctld >/dev/null && command -v munged >/dev/null || bash "$root/tools/install-deps.sh"
  rm -rf "$work"
  mkdir -p "$work"
  status=0
  bash "$root/tools/slurm-cluster.sh" "$work/cluster" --cpus 4 -- bash "$0" "$rectify" "$make_rig" "$work" --inside ||
    status=$?
  # The namespaces are gone, and every daemon and job with them.
  if pgrep -f -- "$work/cluster" >/dev/null; then
    pgrep -af -- "$work/cluster" >&2
    echo "FAILED: processes of the cluster outlived it" >&2
    exit 1
  fi
  [ "$status" -eq 0 ] && echo "slurm: 2 passed, 0 failed"
  exit "$status"
fi

# Inside the cluster. Waits until the job's tasks have all left the queue.
wait_for() {
  local job=$1
  for _ in $(seq 1 600); do
    [ -z "$(timeout 5 squeue -h -j "$job" -o %i 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "job $job still queued after a minute"
}

# 24 pairs that all differ (pair i has a mark of i pixels), as PNG.
"$make_rig" "$work/rig" >/dev/null
/usr/bin/python3 - "$work" <<'EOF'
import pathlib, sys
import cv2
work = pathlib.Path(sys.argv[1])
for side in ("left", "right"):
    folder = work / "rec" / side
    folder.mkdir(parents=True)
    picture = cv2.imread(str(work / "rig" / f"distorted_{side}.bmp"))
    for i in range(24):
        picture[0, :i + 1] = 255
        cv2.imwrite(str(folder / f"f{i:02d}.png"), picture)
EOF
cp "$root/tests/io/data/sample_opencv.yml" "$work/stereo.yml"
"$rectify" --calib "$work/stereo.yml" --left "$work/rec/left" --right "$work/rec/right" -o "$work/reference" \
  --threads 4 --quiet --png-level 6

# The README's job script, at PNG level 6 so that a task lasts long enough
# to be stopped half-way.
script=$(awk '/^```bash$/ { on = 1; text = ""; next }
              /^```$/ { if (on && text ~ /#SBATCH/) { printf "%s", text; exit } on = 0; next }
              on { text = text $0 "\n" }' "$root/README.md")
[ -n "$script" ] || fail "the README has no sbatch script"
export PATH=$(dirname "$rectify"):$PATH
for job in job1 job2; do
  mkdir -p "$work/$job"
  mkdir -p "$work/$job/rec"
  ln -s "$work/stereo.yml" "$work/$job/stereo.yml"
  ln -s "$work/rec/left" "$work/$job/rec/left"
  ln -s "$work/rec/right" "$work/$job/rec/right"
  printf '%s' "$script" | sed 's/ --resume$/ --resume --png-level 6/' >"$work/$job/rectify.sh"
  grep -q -- '--png-level 6$' "$work/$job/rectify.sh" || fail "the README's script does not end with --resume"
done

same_as_reference() {
  local out=$1
  diff -r "$work/reference/left" "$out/left" >/dev/null || fail "$out/left differs from the local run"
  diff -r "$work/reference/right" "$out/right" >/dev/null || fail "$out/right differs from the local run"
  cmp -s "$work/reference/rectified.yaml" "$out/rectified.yaml" || fail "$out/rectified.yaml differs"
  local verdict
  verdict=$("$rectify" --verify "$out") || fail "--verify $out: $verdict"
  [ "$verdict" = "$out: 24 pairs of $2 manifests verified" ] || fail "--verify $out said: $verdict"
}

# Four shards at once, one processor each.
cd "$work/job1"
job=$(sbatch --parsable --array=0-3 --cpus-per-task=1 rectify.sh)
wait_for "$job"
same_as_reference "$work/job1/rec/rectified" 4
echo "ok: four shards write what one local run writes"

# Two shards; the second requeued once it has written two pairs.
cd "$work/job2"
job=$(sbatch --parsable --array=0-1 --cpus-per-task=1 rectify.sh)
manifest=$work/job2/rec/rectified/manifest-1-of-2.tsv
for _ in $(seq 1 600); do
  [ -f "$manifest" ] && [ "$(wc -l <"$manifest")" -ge 3 ] && break
  sleep 0.01
done
[ "$(wc -l <"$manifest")" -lt 13 ] || fail "task 1 ended before it could be requeued"
scontrol requeue "${job}_1"
wait_for "$job"
restarts=$(scontrol show job "${job}_1" | grep -o 'Restarts=[0-9]*')
[ "$restarts" = Restarts=1 ] || fail "task 1 was not requeued ($restarts)"
# Its log holds both runs: stopped with the pairs in hand written, then resumed.
log=$(cat "$work/job2/rectify-${job}_1.log")
stopped="slurmstepd-velmora-node: error: \*\*\* JOB [0-9]+ ON velmora-node CANCELLED AT [-0-9T:]+ DUE TO JOB REQUEUE \*\*\*"
[[ $log =~ ^$stopped$'\n'interrupted:\ ([0-9]+)\ of\ 12\ pairs\ written$'\n'([0-9]+)\ pairs\ in\ [0-9.]+\ s,\ [0-9.]+\ pairs/s,\ ([0-9]+)\ kept$ ]] ||
  fail "task 1's log: $log"
[ "${BASH_REMATCH[1]}" -eq "${BASH_REMATCH[3]}" ] && [ $((BASH_REMATCH[2] + BASH_REMATCH[3])) -eq 12 ] ||
  fail "task 1 wrote ${BASH_REMATCH[1]} pairs, then kept ${BASH_REMATCH[3]} and wrote ${BASH_REMATCH[2]}"
same_as_reference "$work/job2/rec/rectified" 2
echo "ok: a task requeued half-way ends as one never stopped"
