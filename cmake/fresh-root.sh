#!/usr/bin/env bash
# Runs one of the project's commands as a newcomer would: on a pristine Debian root with nothing
# installed but git and ca-certificates, the current commit cloned into it (./run fresh calls this):
#
#   cmake/fresh-root.sh [COMMAND [ARGS...]]     runs `./run COMMAND ARGS...` there as root (default demo)
#
# The root is made by mmdebstrap (--variant=apt) from the machine's own apt sources and apt configuration,
# so it reaches the same package archive as apt-get does here. Its tarball is kept in $FRESH_CACHE
# (default /var/cache/brisvel-fresh, root only: it holds a copy of the apt configuration), made anew when
# it is older than a day or the sources or configuration changed; a lock keeps two runs from colliding.
#
# Every run unpacks its own root into a new folder under $FRESH_TMP (default /var/tmp). /proc, /sys,
# /dev, /dev/pts and a /dev/shm of its own are mounted there inside a private mount namespace only: the
# machine never sees them, and the kernel takes them down even when this script is killed. When the
# command ends or the run is interrupted, every process left inside the root is ended, the mounts are
# undone, and the folder is deleted once /proc/mounts shows nothing mounted under it
# (rm --one-file-system, which never crosses into another file system).
#
# Uncommitted changes are not in the clone: commit first. FRESH_FILES names files of the machine that are
# copied into /root/files of the root (the packages a package test installs).
# shellcheck disable=SC2317  # the functions run from traps
set -euo pipefail
{ # read whole before it runs: a run goes on unchanged when the file is edited meanwhile

SUITE=bookworm
INCLUDE=git,ca-certificates
CACHE=${FRESH_CACHE:-/var/cache/brisvel-fresh}
TMP_BASE=${FRESH_TMP:-/var/tmp}
CLONE=/root/ProjectorBusiness
SELF=$(readlink -f "$0")

log() { echo "fresh: $*" >&2; }

mounted_under() {  # mounted_under DIR MOUNTS_FILE: prints the mount points at or below DIR
  awk -v dir="$1" '$2 == dir || index($2, dir "/") == 1 { print $2 }' "$2"
}

# ---- inside the private mount namespace: mount, run the command chrooted, end what is left, unmount
if [ "${1:-}" = --inside ]; then
  root=$2
  shift 2
  child=

  processes_inside() {  # the processes whose root is the fresh root
    local p r
    for p in /proc/[0-9]*; do
      r=$(readlink "$p/root" 2>/dev/null) || continue
      [ "$r" = "$root" ] && echo "${p#/proc/}"
    done
    return 0
  }

  end_processes_inside() {  # TERM, and KILL for those still there after 10 s
    local pids tries=0
    pids=$(processes_inside)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    while [ -n "$(processes_inside)" ] && [ "$tries" -lt 100 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    pids=$(processes_inside)
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    while [ -n "$(processes_inside)" ]; do sleep 0.1; done
  }

  release() {
    end_processes_inside
    local m
    for m in $(mounted_under "$root" /proc/self/mounts | sort -r); do
      umount "$m" 2>/dev/null || umount -l "$m"
    done
  }
  trap release EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  mount --bind /proc "$root/proc"
  mount --bind -o ro /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev fresh-shm "$root/dev/shm"

  # A clean login environment (BRISVEL_FRESH_ROOT=1 tells ./run where it runs; JOBS, when set, is passed
  # on, as the root shares the machine's processors); the command runs in the background (so that a
  # signal reaches the trap at once), with SIGINT and SIGQUIT set back to their defaults as in a
  # foreground command.
  chroot "$root" /usr/bin/env --default-signal=INT,QUIT -i HOME=/root USER=root LOGNAME=root \
    SHELL=/bin/bash PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    BRISVEL_FRESH_ROOT=1 TERM="${TERM:-dumb}" ${CI:+CI="$CI"} ${JOBS:+JOBS="$JOBS"} /bin/sh -c "cd $CLONE && exec ./run \"\$@\"" run "$@" &
  child=$!
  code=0
  wait "$child" || code=$?
  exit "$code"
fi

# ---- on the machine
if [ "$(id -u)" -ne 0 ]; then
  log "a pristine root is made and entered as root (mmdebstrap, mount, chroot): run as root"
  exit 1
fi
if [ $# -eq 0 ]; then set -- demo; fi
COMMAND_LINE="$*"
for tool in mmdebstrap unshare chroot flock git; do
  command -v "$tool" >/dev/null || { log "$tool is missing"; exit 1; }
done

SRC=$(git -C "$(dirname "$SELF")" rev-parse --show-toplevel)
COMMIT=$(git -C "$SRC" rev-parse HEAD)
if [ -n "$(git -C "$SRC" status --porcelain --untracked-files=no)" ]; then
  log "uncommitted changes in $SRC are not in the clone (it holds $(git -C "$SRC" rev-parse --short HEAD))"
fi

# The machine's apt sources and configuration, as apt-get here reads them.
SOURCES=()
[ -f /etc/apt/sources.list ] && SOURCES+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && SOURCES+=("$f")
done
[ ${#SOURCES[@]} -gt 0 ] || { log "no apt sources in /etc/apt"; exit 1; }
APT_CONF=()
for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] && APT_CONF+=("$f")
done
MMDEBSTRAP=(mmdebstrap --mode=root --variant=apt --format=tar "--include=$INCLUDE")
for f in "${APT_CONF[@]}"; do MMDEBSTRAP+=("--aptopt=$f"); done

# The root's tarball: made under the lock, kept for a day, or until its inputs change.
umask 077
mkdir -p "$CACHE"
chmod 0700 "$CACHE"
TARBALL=$CACHE/$SUITE-apt.tar
STAMP=$CACHE/$SUITE-apt.inputs
WANTED=$( (echo "${MMDEBSTRAP[*]} $SUITE"; cat "${SOURCES[@]}" "${APT_CONF[@]}") | sha256sum | cut -c1-16)
exec 9>"$CACHE/lock"
flock 9
if [ -f "$TARBALL" ] && [ -n "$(find "$TARBALL" -mmin -1440)" ] && [ "$(cat "$STAMP" 2>/dev/null)" = "$WANTED" ]; then
  log "the pristine $SUITE root from $TARBALL (made $(date -u -r "$TARBALL" '+%F %T UTC'))"
else
  log "making a pristine $SUITE root (mmdebstrap --variant=apt, with $INCLUDE) into $TARBALL"
  started=$(date +%s)
  rm -f "$TARBALL.new"
  "${MMDEBSTRAP[@]}" "$SUITE" "$TARBALL.new" "${SOURCES[@]}"
  chmod 0600 "$TARBALL.new"
  mv -f "$TARBALL.new" "$TARBALL"
  echo "$WANTED" >"$STAMP"
  log "made in $(($(date +%s) - started)) s"
fi

# This run's own root.
umask 022
ROOT_DIR=$(mktemp -d "$TMP_BASE/fresh-root.XXXXXX")
inner=

remove_root() {
  [ -d "$ROOT_DIR" ] || return 0
  local left
  left=$(mounted_under "$ROOT_DIR" /proc/mounts)
  if [ -n "$left" ]; then
    log "still mounted under $ROOT_DIR, so it is left in place: $left"
    return 1
  fi
  rm -rf --one-file-system "$ROOT_DIR"
}

on_signal() {  # the inner part ends what runs in the root and unmounts; then the root goes
  trap - INT TERM
  if [ -n "$inner" ]; then
    kill -TERM "$inner" 2>/dev/null || true
    wait "$inner" 2>/dev/null || true
  fi
  log "interrupted: ./run $COMMAND_LINE"
  exit "$1"
}
trap remove_root EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

tar -xf "$TARBALL" -C "$ROOT_DIR"
flock -u 9
exec 9>&-
# The machine's name service, as a newcomer's machine has its own.
for f in /etc/resolv.conf /etc/hosts; do
  rm -f "$ROOT_DIR$f"
  cp -L "$f" "$ROOT_DIR$f" 2>/dev/null || true
done
git clone --quiet --no-hardlinks "$SRC" "$ROOT_DIR$CLONE"
git -C "$ROOT_DIR$CLONE" checkout --quiet --detach "$COMMIT"
# Files made on the machine that the command works on (FRESH_FILES: paths separated by blanks), in
# /root/files of the root: the packages a package test installs.
if [ -n "${FRESH_FILES:-}" ]; then
  mkdir -p "$ROOT_DIR/root/files"
  for f in $FRESH_FILES; do
    cp -- "$f" "$ROOT_DIR/root/files/"
  done
fi

log "./run $COMMAND_LINE on $(git -C "$SRC" log -1 --format='%h (%s)' "$COMMIT"), in $ROOT_DIR"
started=$(date +%s)
code=0
unshare --mount --propagation private -- bash "$SELF" --inside "$ROOT_DIR" "$@" &
inner=$!
wait "$inner" || code=$?
inner=
elapsed=$(($(date +%s) - started))
log "ran ./run $COMMAND_LINE on a pristine Debian $SUITE root: $elapsed s ($((elapsed / 60)) min $((elapsed % 60)) s), exit code $code"
exit "$code"
}
