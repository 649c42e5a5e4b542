#!/usr/bin/env bash
# Installs the Debian packages of the named groups of scripts/packages.txt,
# when missing. As root it runs apt-get; otherwise it names what to install
# and stops.
#   usage: scripts/install-deps.sh GROUP...          (e.g. build readers window)
#          scripts/install-deps.sh --list GROUP...   prints the packages, one a line
# Another program holding apt's or dpkg's lock (a fresh machine updating
# itself) is waited for, up to LOCK_TIMEOUT seconds (600).
set -euo pipefail

list_file="$(dirname "$0")/packages.txt"
lock_timeout=${LOCK_TIMEOUT:-600}

# The groups, read from the list: group name -> its packages.
declare -A group_packages=()
group_order=()
group=""
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%%#*}
  if [[ $line =~ ^([A-Za-z0-9_-]+):(.*)$ ]]; then
    group=${BASH_REMATCH[1]}
    line=${BASH_REMATCH[2]}
    group_order+=("$group")
    group_packages[$group]=""
  fi
  read -ra words <<<"$line"
  [ ${#words[@]} -eq 0 ] && continue
  if [ -z "$group" ]; then
    echo "$list_file: packages before the first group: ${words[*]}" >&2
    exit 2
  fi
  group_packages[$group]+=" ${words[*]}"
done <"$list_file"

list_only=false
if [ "${1:-}" = "--list" ]; then
  list_only=true
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--list] GROUP...   (groups: ${group_order[*]})" >&2
  exit 2
fi

packages=()
declare -A seen=()
for g in "$@"; do
  if [ -z "${group_packages[$g]+set}" ]; then
    echo "$0: no group '$g' in $list_file (groups: ${group_order[*]})" >&2
    exit 2
  fi
  for p in ${group_packages[$g]}; do
    [ -n "${seen[$p]:-}" ] && continue
    seen[$p]=1
    packages+=("$p")
  done
done

if $list_only; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

# The processes holding a lock of apt or dpkg, as "PID (name)", found in
# /proc/locks by the lock files' device and inode.
lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
lock_holders() {
  local f dev ino fields table pid holders=()
  local -A ids=() pids=()
  for f in "${lock_files[@]}"; do
    read -r dev ino < <(stat -c '%D %i' "$f" 2>/dev/null) || continue
    dev=$((16#$dev))
    ids[$(printf '%02x:%02x:%d' $(((dev >> 8 & 0xfff) | (dev >> 32 & ~0xfff))) \
      $(((dev & 0xff) | (dev >> 12 & ~0xff))) "$ino")]=1
  done
  # Read at once: the table may change while it is read.
  table=$(cat /proc/locks 2>/dev/null) || true
  while read -ra fields; do
    # "N: POSIX ADVISORY WRITE PID MAJ:MIN:INODE ..."; "N: -> ..." waits for a lock.
    [ "${fields[1]:-}" = "->" ] && continue
    pid=${fields[4]:-?}
    [ -n "${ids[${fields[5]:-?}]:-}" ] && [ -z "${pids[$pid]:-}" ] || continue
    pids[$pid]=1
    holders+=("$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo '?'))")
  done <<<"$table"
  echo "${holders[*]}"
}

# Waits until no program holds apt's or dpkg's locks, or fails at the deadline.
wait_for_locks() {
  local deadline=$1 holders said=false
  while holders=$(lock_holders || true) && [ -n "$holders" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "Gave up waiting for the package manager's lock after ${lock_timeout} s (held by $holders)." >&2
      return 1
    fi
    $said || echo "Waiting for the package manager's lock, held by $holders (up to ${lock_timeout} s)..." >&2
    said=true
    sleep 2
  done
  $said && echo "The package manager's lock is free." >&2
  return 0
}

# apt-get with its arguments, waiting for the locks up to the deadline:
# apt-get waits for dpkg's locks itself (DPkg::Lock::Timeout), but
# `apt-get update` (apt 2.6) gives up at once on the lock of its lists, which
# another program may take between our look and apt-get's.
apt_errors=$(mktemp)
trap 'rm -f "$apt_errors"' EXIT
run_apt_get() {
  local deadline=$((SECONDS + lock_timeout)) rc said=false
  while :; do
    wait_for_locks "$deadline" || return 1
    rc=0
    apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 1)) "$@" 2>"$apt_errors" || rc=$?
    if [ $rc -ne 0 ] && [ "$SECONDS" -lt "$deadline" ] &&
      grep -q "Could not get lock\|Unable to acquire the dpkg frontend lock" "$apt_errors"; then
      $said || echo "Another program holds the package manager's lock; waiting for it (up to ${lock_timeout} s)..." >&2
      said=true
      sleep 2
      continue
    fi
    cat "$apt_errors" >&2
    return $rc
  done
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
run_apt_get update -qq
run_apt_get install -y -qq --no-install-recommends "${missing[@]}"
