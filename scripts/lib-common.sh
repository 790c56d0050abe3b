# shellcheck shell=bash
# Helpers shared by the scripts in this folder. Source it; it defines functions only.

# The repository root: the parent of the folder that holds this file.
pelto_root() {
  (cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
}

# Prints one step heading so a long log shows where it is.
pelto_step() {
  printf '\n==> %s\n' "$*"
}

pelto_die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

# Parallel build jobs: one per core, but no more than the memory carries (about 1.5 GiB per
# C++ compiler with GoogleTest headers) and never more than 16. PELTO_JOBS overrides.
pelto_jobs() {
  if [[ -n "${PELTO_JOBS:-}" ]]; then
    printf '%s\n' "$PELTO_JOBS"
    return
  fi
  local cores mem_kib by_mem jobs
  cores=$(nproc 2>/dev/null || echo 2)
  mem_kib=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
  jobs=$cores
  if [[ -n "$mem_kib" ]]; then
    by_mem=$(( mem_kib / (3 * 512 * 1024) ))
    (( by_mem < jobs )) && jobs=$by_mem
  fi
  (( jobs > 16 )) && jobs=16
  (( jobs < 1 )) && jobs=1
  printf '%s\n' "$jobs"
}

# Configures and builds one preset; extra arguments go to `cmake --build` (e.g. --target X).
pelto_build_preset() {
  local preset=$1
  shift
  pelto_step "cmake --preset $preset"
  cmake --preset "$preset"
  local jobs
  jobs=$(pelto_jobs)
  pelto_step "cmake --build --preset $preset -j $jobs${*:+ $*}"
  cmake --build --preset "$preset" -j "$jobs" "$@"
}
