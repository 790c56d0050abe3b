#!/usr/bin/env bash
# Proves the Quick start on a bare Debian 12: makes (or reuses) a minimal bookworm root with
# debootstrap, copies this work tree (alone, as a user's clone) into it, and runs the README's commands
# inside with chroot. Needs root on a Debian-like host.
#
#   scripts/check-fresh-debian.sh [--fresh] [--ci] [--setup-only]
#     --fresh       throw the root away and make a new one (proves the install from nothing)
#     --ci          also run .ci/run inside (the sanitizer build on top of scripts/test.sh)
#     --setup-only  only scripts/setup.sh twice and `cmake --preset release`
#   PELTO_CHROOT (default /work/chroot-bookworm), PELTO_MIRROR (default Debian's main mirror)
set -euo pipefail

chroot_dir=${PELTO_CHROOT:-/work/chroot-bookworm}
mirror=${PELTO_MIRROR:-http://deb.debian.org/debian}
fresh=0
run_ci=0
setup_only=0
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    --ci) run_ci=1 ;;
    --setup-only) setup_only=1 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

(( EUID == 0 )) || { echo "run as root (debootstrap, mount and chroot need it)" >&2; exit 1; }

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

mounted=()
unmount_all() {
  local i
  for (( i = ${#mounted[@]} - 1; i >= 0; i-- )); do
    umount "${mounted[i]}" || umount -l "${mounted[i]}" || true
  done
  mounted=()
}
trap unmount_all EXIT

# Never delete a root that something is still mounted in.
if mountpoint -q "$chroot_dir/proc" || mountpoint -q "$chroot_dir/dev" ||
   mountpoint -q "$chroot_dir/dev/pts"; then
  echo "$chroot_dir still has /proc, /dev or /dev/pts mounted; unmount them first" >&2
  exit 1
fi

if (( fresh )) && [[ -d "$chroot_dir" ]]; then
  echo "==> removing $chroot_dir"
  rm -rf --one-file-system "$chroot_dir"
fi

if [[ ! -x "$chroot_dir/bin/bash" ]]; then
  if ! command -v debootstrap >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get -q update
    DEBIAN_FRONTEND=noninteractive apt-get -q install -y --no-install-recommends debootstrap
  fi
  echo "==> debootstrap --variant=minbase bookworm $chroot_dir"
  start=$SECONDS
  debootstrap --variant=minbase bookworm "$chroot_dir" "$mirror"
  echo "==> root made in $(( SECONDS - start )) s"
fi

# The tree as git sees it (tracked and new files, not what .gitignore leaves out), so build
# folders and other local leftovers stay behind. A build folder already inside the root is
# kept for speed unless --fresh.
echo "==> copying $repo into $chroot_dir/work"
mkdir -p "$chroot_dir/work/main"
find "$chroot_dir/work/main" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
git -C "$repo" ls-files -z --cached --others --exclude-standard |
  tar -C "$repo" --null --ignore-failed-read -T - -cf - | tar -C "$chroot_dir/work/main" -xf -
# Nothing beside the tree: the tests carry their own data.
rm -rf "$chroot_dir/work/shared"
cp -L /etc/resolv.conf "$chroot_dir/etc/resolv.conf"

for fs in proc dev dev/pts; do
  mount --bind "/$fs" "$chroot_dir/$fs"
  mounted+=("$chroot_dir/$fs")
done

# Runs one command in the root with a clean environment and reports its time and status.
results=()
failed=0
in_root() {
  local label=$1 command=$2 start status=0
  echo
  echo "==> [chroot] $command"
  start=$SECONDS
  env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 CI="${CI:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    chroot "$chroot_dir" /bin/bash -c "cd /work/main && $command" || status=$?
  results+=("$(printf '%-28s exit %3d  %5d s' "$label" "$status" "$(( SECONDS - start ))")")
  (( status == 0 )) || failed=1
}

if (( setup_only )); then
  in_root "setup.sh (first)" "bash scripts/setup.sh"
  in_root "setup.sh (again)" "bash scripts/setup.sh"
  in_root "cmake --preset release" "cmake --preset release"
else
  in_root "scripts/demo.sh" "scripts/demo.sh"
  in_root "scripts/test.sh" "scripts/test.sh"
  in_root "setup.sh (again)" "bash scripts/setup.sh"
  if (( run_ci )); then
    in_root ".ci/run" "CI=true bash .ci/run"
  fi
fi

echo
echo "==> summary ($chroot_dir)"
printf '  %s\n' "${results[@]}"
exit "$failed"
