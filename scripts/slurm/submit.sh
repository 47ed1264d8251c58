#!/usr/bin/env bash
# Submits a batch to Slurm: one job array whose task i corrects shard i/N of
# a manifest (resumable: a task that is run again does only what is missing,
# and replaces the pages of a file its log does not call finished, such as
# one written just before a kill),
# and one job that, once every task has ended, merges the tasks' logs with
# `daduvara report`.
#
#   scripts/slurm/submit.sh [OPTIONS] MANIFEST OUTDIR TASKS [-- CORRECT-OPTIONS...]
#
# Options (each may also come from the environment variable named after it):
#   --partition NAME   DADUVARA_PARTITION  partition (default: the cluster's default)
#   --cpus N           DADUVARA_CPUS       CPUs per task, also its -j (default 4)
#   --mem SIZE         DADUVARA_MEM        memory per task (default: 1000M per CPU
#                                          plus 500M, see docs/cluster.md)
#   --time LIMIT       DADUVARA_TIME       time limit per task (default 1-00:00:00)
#   --daduvara PATH    DADUVARA            the program (default: daduvara on PATH)
#   --module PATH      DADUVARA_MODULE     the module file, kwe_DaduVara.so (default:
#                                          the one next to the program)
#   --setup COMMAND    DADUVARA_SETUP      shell command each job runs first, such as
#                                          "module load daduvara"
#   --sbatch OPTIONS   DADUVARA_SBATCH     more sbatch options (account, QOS, ...)
#   --wait SECONDS     wait for the report (at most that long), print it and exit
#                      with its status (0 every row OK, 1 a row failed or is missing)
#
# Everything after -- is passed to `daduvara correct` (--or 2, --format tif, ...).
# Writes OUTDIR/log-<i>.jsonl (task i's log), OUTDIR/report.txt, report.json and
# report.status, and OUTDIR/slurm/ (the job scripts and Slurm's output files).
# Prints the job array's id and the report job's id.
set -euo pipefail

quote_all() { local a; for a in "$@"; do printf ' %q' "$a"; done; }
usage() { sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//' >&2; exit 2; }

partition=${DADUVARA_PARTITION:-}
cpus=${DADUVARA_CPUS:-4}
mem=${DADUVARA_MEM:-}
limit=${DADUVARA_TIME:-1-00:00:00}
program=${DADUVARA:-}
module=${DADUVARA_MODULE:-}
setup=${DADUVARA_SETUP:-}
extra_sbatch=${DADUVARA_SBATCH:-}
wait_seconds=""
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --partition) partition=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --mem) mem=$2; shift 2 ;;
    --time) limit=$2; shift 2 ;;
    --daduvara) program=$2; shift 2 ;;
    --module) module=$2; shift 2 ;;
    --setup) setup=$2; shift 2 ;;
    --sbatch) extra_sbatch=$2; shift 2 ;;
    --wait) wait_seconds=$2; shift 2 ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) echo "submit: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 3 ] || usage
manifest=$(realpath -- "${positional[0]}")
outdir=${positional[1]}
tasks=${positional[2]}
correct_options=("$@")

case "$tasks" in ''|*[!0-9]*) echo "submit: TASKS must be a number" >&2; exit 2 ;; esac
case "$cpus" in ''|*[!0-9]*) echo "submit: --cpus must be a number" >&2; exit 2 ;; esac
[ "$tasks" -ge 1 ] && [ "$cpus" -ge 1 ] || { echo "submit: TASKS and --cpus must be at least 1" >&2; exit 2; }
[ -f "$manifest" ] || { echo "submit: no manifest $manifest" >&2; exit 2; }
if [ -z "$program" ]; then
  program=$(command -v daduvara || true)
  [ -n "$program" ] || { echo "submit: daduvara is not on PATH; give --daduvara PATH" >&2; exit 2; }
fi
program=$(realpath -- "$program")
[ -x "$program" ] || { echo "submit: $program is not a program" >&2; exit 2; }
[ -z "$module" ] || module=$(realpath -- "$module")
[ -n "$mem" ] || mem="$((cpus * 1000 + 500))M"
command -v sbatch >/dev/null || { echo "submit: sbatch not found (is this a Slurm login node?)" >&2; exit 2; }

mkdir -p "$outdir/slurm"
outdir=$(realpath -- "$outdir")
global=()
[ -z "$module" ] || global=(--module "$module")

# The job scripts, with every path quoted for the shell.
{
  echo '#!/usr/bin/env bash'
  echo '# One shard of the batch: Slurm array task i corrects shard i of the manifest.'
  echo 'set -uo pipefail'
  [ -z "$setup" ] || echo "$setup"
  echo 'i=${SLURM_ARRAY_TASK_ID:?not run as a job array task}'
  echo 'cpus=${SLURM_CPUS_PER_TASK:-1}'
  printf 'exec %q' "$program"; quote_all "${global[@]}"
  printf ' correct --manifest %q -o %q --shard "$i/%s" --resume --overwrite' "$manifest" "$outdir" "$tasks"
  printf ' --json-log %q/log-"$i".jsonl -j "$cpus"' "$outdir"
  quote_all "${correct_options[@]}"
  echo
} > "$outdir/slurm/task.sh"
{
  echo '#!/usr/bin/env bash'
  echo '# The summary of every shard'"'"'s log, once the array has ended.'
  echo 'set -uo pipefail'
  [ -z "$setup" ] || echo "$setup"
  printf 'cd %q || exit 2\n' "$outdir"
  echo 'logs=(log-*.jsonl)'
  printf '%q' "$program"; quote_all "${global[@]}"
  printf ' report --manifest %q --json report.json "${logs[@]}" > report.txt\n' "$manifest"
  echo 'status=$?'
  echo 'echo $status > report.status'
  echo 'cat report.txt'
  echo 'exit $status'
} > "$outdir/slurm/report.sh"
chmod +x "$outdir/slurm/task.sh" "$outdir/slurm/report.sh"
rm -f "$outdir/report.status"

common=(--parsable)
[ -z "$partition" ] || common+=(--partition "$partition")
# shellcheck disable=SC2206
[ -z "$extra_sbatch" ] || common+=($extra_sbatch)
array=$(sbatch "${common[@]}" --job-name daduvara --array "0-$((tasks - 1))" \
  --cpus-per-task "$cpus" --mem "$mem" --time "$limit" \
  --output "$outdir/slurm/task-%a.out" "$outdir/slurm/task.sh")
array=${array%%;*}
report=$(sbatch "${common[@]}" --job-name daduvara-report --dependency "afterany:$array" \
  --cpus-per-task 1 --mem 500M --time 0-01:00:00 \
  --output "$outdir/slurm/report.out" "$outdir/slurm/report.sh")
report=${report%%;*}
echo "submit: job array $array ($tasks tasks of $cpus CPUs), report job $report"
echo "$array $report"

[ -n "$wait_seconds" ] || exit 0
deadline=$((SECONDS + wait_seconds))
while [ -n "$(squeue -h -j "$array,$report" -o %i 2>/dev/null)" ]; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "submit: the jobs did not end within $wait_seconds s" >&2
    exit 3
  fi
  sleep 1
done
[ -f "$outdir/report.status" ] || { echo "submit: the report job wrote no status (see $outdir/slurm/report.out)" >&2; exit 3; }
cat "$outdir/report.txt"
exit "$(cat "$outdir/report.status")"
