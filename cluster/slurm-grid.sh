#!/usr/bin/env bash
# The DTM of a point database computed in bands on a Slurm cluster: a plan
# of bands balanced by points (dtmgrid plan), a job array with one task a
# band (dtmgrid grid DB --rows A:B --part PART), and a merge job that runs
# when every band has succeeded (dtmgrid merge). The DTM text and raster are
# byte for byte those of one `dtmgrid grid` run.
#
#   cluster/slurm-grid.sh [OPTIONS] DB DTM [-- MERGE OPTIONS...]
#
#   --jobs N         bands, one array task each (default 8; fewer when the
#                    grid has fewer rows)
#   --cpus N         CPUs of each band task, its --threads (default 1)
#   --exponent P     the exponent of the weights (default 2)
#   --block N        the search block's cells on a side (default 4)
#   --work DIR       where the plan, the parts and the logs go (default
#                    DTM.parts); every node must see it at the same path
#   --dtmgrid PATH   the dtmgrid program (default: dtmgrid on PATH, else the
#                    build/bin/dtmgrid of this tree); every node must reach it
#   --sbatch OPTION  an option for every sbatch call, such as
#                    --sbatch --partition=short (may be repeated)
#   --wait           wait for the merge and exit with its outcome
#   --keep-parts     keep the parts after a successful merge
#
# After --, options for dtmgrid merge: --raster OUT [--format F] [--crs CRS] ...
#
# Every path and option is handed to sbatch and from there to the job
# scripts as an argument of its own, never through a shell's eval, so names
# with blanks or shell characters are taken as they are.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
name=slurm-grid.sh
# shellcheck source=cluster/common.sh
. "$here/common.sh"

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
}

jobs=8 cpus=1 work= dtmgrid= wait=0 keep=0
grid_options=() sbatch_options=() merge_options=() positional=()
while (($# > 0)); do
  case "$1" in
    --jobs) needs_value "$@"; jobs=$2; shift 2 ;;
    --cpus) needs_value "$@"; cpus=$2; shift 2 ;;
    --exponent | --block) needs_value "$@"; grid_options+=("$1" "$2"); shift 2 ;;
    --work) needs_value "$@"; work=$2; shift 2 ;;
    --dtmgrid) needs_value "$@"; dtmgrid=$2; shift 2 ;;
    --sbatch) needs_value "$@"; sbatch_options+=("$2"); shift 2 ;;
    --wait) wait=1; shift ;;
    --keep-parts) keep=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; merge_options=("$@"); break ;;
    -*) echo "slurm-grid.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
((${#positional[@]} == 2)) || { usage >&2; exit 2; }
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "slurm-grid.sh: --jobs needs a whole number from 1, not $jobs" >&2; exit 2; }
[[ "$cpus" =~ ^[1-9][0-9]*$ ]] || { echo "slurm-grid.sh: --cpus needs a whole number from 1, not $cpus" >&2; exit 2; }
command -v sbatch >/dev/null 2>&1 || die "sbatch not found: this script submits to Slurm (cluster/parallel-grid.sh runs without it)"

resolve_paths "${positional[0]}" "${positional[1]}"

write_plan "$jobs" "${grid_options[@]}"
rm -f -- "$work/merge.status" "$work/merge.log" "$work"/band-*.log

# sbatch --parsable prints "id" or "id;cluster".
submit() {
  local id
  id=$(sbatch --parsable "$@") || return 1
  printf '%s\n' "${id%%;*}"
}

array=$(submit --array="1-$bands" --cpus-per-task="$cpus" --job-name=dtm-band --output="$work/band-%a.log" \
  "${sbatch_options[@]}" "$here/slurm-band.sh" "$dtmgrid" "$db" "$work" "${grid_options[@]}") ||
  die "sbatch refused the band jobs"
merge=$(submit --dependency="afterok:$array" --kill-on-invalid-dep=yes --job-name=dtm-merge \
  --output="$work/merge.log" "${sbatch_options[@]}" "$here/slurm-merge.sh" "$dtmgrid" "$work" "$bands" "$keep" \
  "$dtm" "${merge_options[@]}") || {
  scancel "$array" 2>/dev/null || true
  die "sbatch refused the merge job; the band jobs $array were cancelled"
}
echo "bands: $bands array tasks, job $array (logs $work/band-N.log)"
echo "merge: job $merge, after every band has succeeded (log $work/merge.log)"

((wait)) || exit 0
# sbatch --wait polls every few seconds; squeue every second ends sooner.
while [[ -n "$(squeue -h -j "$merge" -o %T 2>/dev/null)" ]]; do sleep 1; done
if [[ -f "$work/merge.status" ]] && [[ "$(cat "$work/merge.status")" == 0 ]]; then
  echo "DTM written to $dtm"
  exit 0
fi
echo "slurm-grid.sh: the merge did not succeed" >&2
if [[ -f "$work/merge.log" ]]; then
  sed 's/^/  merge: /' "$work/merge.log" >&2
else
  echo "  the merge job $merge never ran: a band failed (their logs: $work/band-N.log)" >&2
  for log in "$work"/band-*.log; do
    [[ -f "$log" ]] && grep -H '^dtmgrid: ' "$log" >&2 || true
  done
fi
exit 1
