# What the cluster scripts share; sourced by them, not run. Each script sets
# `name` (for its messages) and `here` (its folder) before sourcing this.

die() {
  echo "$name: $*" >&2
  exit 1
}
needs_value() { (($# >= 2)) || { echo "$name: $1 needs a value" >&2; exit 2; }; }

# resolve_paths DB DTM: sets db, dtm, work (default DTM.parts) and dtmgrid
# (default: dtmgrid on PATH, else this tree's build/bin/dtmgrid) to absolute
# paths, as the jobs may start in another folder, on another node.
resolve_paths() {
  db=$(realpath -e -- "$1") || die "cannot find the database $1"
  dtm=$(realpath -m -- "$2")
  work=$(realpath -m -- "${work:-$dtm.parts}")
  if [[ -z "$dtmgrid" ]]; then
    dtmgrid=$(command -v dtmgrid || true)
    [[ -n "$dtmgrid" ]] || dtmgrid="$here/../build/bin/dtmgrid"
  fi
  dtmgrid=$(realpath -e -- "$dtmgrid") || die "cannot find the dtmgrid program (--dtmgrid PATH)"
  [[ -x "$dtmgrid" ]] || die "$dtmgrid is not a program"
}

# write_plan JOBS GRID_OPTIONS...: the plan of the bands into $work/plan.txt,
# with the --block among the grid options (the block sets how many points a
# band gathers); sets bands to their number.
write_plan() {
  local jobs=$1 i
  shift
  local options=("$@") block_option=()
  for ((i = 0; i < ${#options[@]}; i += 2)); do
    [[ "${options[i]}" == --block ]] && block_option=(--block "${options[i + 1]}")
  done
  mkdir -p -- "$work"
  "$dtmgrid" plan "$db" --jobs "$jobs" "${block_option[@]}" >"$work/plan.txt"
  bands=$(wc -l <"$work/plan.txt")
  ((bands >= 1)) || die "the plan of $db is empty"
}
