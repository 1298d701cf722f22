#!/usr/bin/env bash
# The DTM of a point database computed in bands with GNU parallel, on this
# machine or over ssh on other hosts: a plan of bands balanced by points
# (dtmgrid plan), one `dtmgrid grid DB --rows A:B --part PART` a band, then
# `dtmgrid merge` here. The DTM text and raster are byte for byte those of
# one `dtmgrid grid` run.
#
#   cluster/parallel-grid.sh [OPTIONS] DB DTM [-- MERGE OPTIONS...]
#
#   --jobs N          bands (default 8; fewer when the grid has fewer rows)
#   --hosts LIST      ssh logins to run the bands on, comma-separated
#                     (user@host, ":" for this machine); default: this machine
#   --sshloginfile F  the logins from a file, as GNU parallel reads them
#   --per-host N      bands at a time on each host (default: its CPU count)
#   --threads N       threads of each band (default 1)
#   --exponent P      the exponent of the weights (default 2)
#   --block N         the search block's cells on a side (default 4)
#   --work DIR        where the plan and the parts go (default DTM.parts);
#                     with other hosts, a folder they all see at this path
#   --dtmgrid PATH    the dtmgrid program (default: dtmgrid on PATH, else the
#                     build/bin/dtmgrid of this tree); the same path on
#                     every host
#   --keep-parts      keep the parts after a successful merge
#
# After --, options for dtmgrid merge: --raster OUT [--format F] [--crs CRS] ...
#
# The commands are handed to GNU parallel quoted (--quote), so a path with
# blanks or shell characters stays one argument, here and through ssh; only
# braces, which GNU parallel takes for its replacement strings, are refused.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
name=parallel-grid.sh
# shellcheck source=cluster/common.sh
. "$here/common.sh"

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
}

jobs=8 threads=1 per_host= work= dtmgrid= keep=0
grid_options=() logins=() merge_options=() positional=()
while (($# > 0)); do
  case "$1" in
    --jobs) needs_value "$@"; jobs=$2; shift 2 ;;
    --hosts) needs_value "$@"; logins+=(--sshlogin "$2"); shift 2 ;;
    --sshloginfile) needs_value "$@"; logins+=(--sshloginfile "$2"); shift 2 ;;
    --per-host) needs_value "$@"; per_host=$2; shift 2 ;;
    --threads) needs_value "$@"; threads=$2; shift 2 ;;
    --exponent | --block) needs_value "$@"; grid_options+=("$1" "$2"); shift 2 ;;
    --work) needs_value "$@"; work=$2; shift 2 ;;
    --dtmgrid) needs_value "$@"; dtmgrid=$2; shift 2 ;;
    --keep-parts) keep=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; merge_options=("$@"); break ;;
    -*) echo "parallel-grid.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
((${#positional[@]} == 2)) || { usage >&2; exit 2; }
for figure in "$jobs" "$threads" ${per_host:+"$per_host"}; do
  [[ "$figure" =~ ^[1-9][0-9]*$ ]] || { echo "parallel-grid.sh: a count must be a whole number from 1, not $figure" >&2; exit 2; }
done
command -v parallel >/dev/null 2>&1 || die "GNU parallel not found (Debian: apt-get install parallel)"

resolve_paths "${positional[0]}" "${positional[1]}"

# GNU parallel reads {...} in any argument of the command as a replacement
# string, quoted or not: a path or option holding a brace would be changed
# behind the user's back, so it is refused.
for argument in "$db" "$work" "$dtmgrid" "${grid_options[@]}"; do
  [[ "$argument" != *[{}]* ]] || die "GNU parallel would read the braces in $argument as its own; use a path without { or }"
done

write_plan "$jobs" "${grid_options[@]}"

# {1} is the band, {#} its line in the plan: part N holds the band of line
# N. --halt stops the others at the first failing band; the merge then
# does not run, and the old DTM stays.
per_host_option=()
[[ -n "$per_host" ]] && per_host_option=(--jobs "$per_host")
parallel --will-cite --quote --halt now,fail=1 "${per_host_option[@]}" "${logins[@]}" \
  "$dtmgrid" grid "$db" --rows '{1}' --part "$work/part-{#}.part" --threads "$threads" "${grid_options[@]}" \
  :::: "$work/plan.txt" || die "a band failed; the DTM $dtm is unchanged"

parts=()
for ((i = 1; i <= bands; ++i)); do parts+=("$work/part-$i.part"); done
"$dtmgrid" merge "${merge_options[@]}" -- "${parts[@]}" "$dtm" || die "the merge failed; the parts are kept in $work"
((keep)) || rm -f -- "${parts[@]}"
