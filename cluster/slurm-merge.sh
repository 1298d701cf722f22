#!/usr/bin/env bash
#SBATCH --job-name=dtm-merge
# The last job of a banded DTM run (cluster/slurm-grid.sh submits it to run
# after every band has succeeded): merges WORK/part-00001.part ..
# WORK/part-BANDS.part into DTM and notes the outcome in WORK/merge.status,
# which slurm-grid.sh --wait reads. The parts are removed after a
# successful merge unless KEEP is 1.
#
#   slurm-merge.sh DTMGRID WORK BANDS KEEP DTM [MERGE OPTIONS...]
set -euo pipefail

(($# >= 5)) || { echo "usage: slurm-merge.sh DTMGRID WORK BANDS KEEP DTM [MERGE OPTIONS...]" >&2; exit 2; }
dtmgrid=$1 work=$2 bands=$3 keep=$4 dtm=$5
shift 5
[[ "$bands" =~ ^[1-9][0-9]*$ ]] || { echo "slurm-merge.sh: BANDS must be a whole number, not $bands" >&2; exit 2; }
parts=()
for ((i = 1; i <= bands; ++i)); do parts+=("$(printf '%s/part-%05d.part' "$work" "$i")"); done
status=0
# The options first and the files after "--": whatever the options hold,
# the DTM stays the last file, and a part is never taken for it.
"$dtmgrid" merge "$@" -- "${parts[@]}" "$dtm" || status=$?
echo "$status" >"$work/merge.status"
if ((status == 0)) && [[ "$keep" != 1 ]]; then rm -f -- "${parts[@]}"; fi
exit "$status"
