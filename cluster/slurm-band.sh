#!/usr/bin/env bash
#SBATCH --job-name=dtm-band
# One band of a banded DTM run, as a task of the job array that
# cluster/slurm-grid.sh submits: the band on line SLURM_ARRAY_TASK_ID of
# WORK/plan.txt, computed into WORK/part-NNNNN.part with the task's CPUs.
#
#   slurm-band.sh DTMGRID DB WORK [GRID OPTIONS...]
#
# sbatch runs a copy of this file from its spool folder, so it refers to
# nothing beside it.
set -euo pipefail

(($# >= 3)) || { echo "usage: slurm-band.sh DTMGRID DB WORK [GRID OPTIONS...]" >&2; exit 2; }
dtmgrid=$1 db=$2 work=$3
shift 3
task=${SLURM_ARRAY_TASK_ID:-}
[[ "$task" =~ ^[1-9][0-9]*$ ]] || { echo "slurm-band.sh: not run as a task of a Slurm job array" >&2; exit 2; }
rows=$(sed -n "${task}p" "$work/plan.txt")
[[ "$rows" =~ ^[0-9]+:[0-9]+$ ]] || { echo "slurm-band.sh: line $task of $work/plan.txt is not a band A:B" >&2; exit 1; }
part=$(printf '%s/part-%05d.part' "$work" "$task")
exec "$dtmgrid" grid "$db" --rows "$rows" --part "$part" --threads "${SLURM_CPUS_PER_TASK:-1}" "$@"
