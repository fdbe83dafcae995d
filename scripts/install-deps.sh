#!/usr/bin/env bash
# Installs the Debian packages that the build, the local stack and the tests
# need. Idempotent: packages already present are skipped, and apt-get runs
# only when something is missing.
set -Eeuo pipefail
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "install-deps: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR

PACKAGES=(
  g++ cmake ninja-build pkg-config lld
  libssl-dev
  unixodbc unixodbc-dev odbc-mariadb
  mariadb-server mariadb-client
  galera-4 rsync  # the local Galera cluster (scripts/galera.sh) and its state transfer
  libhiredis-dev redis-server redis-tools
  rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 python3-websockets
  iproute2  # ss: the name of a program that holds a port the stack needs
  libsystemd-dev
  prometheus-cpp-dev libcivetweb-dev
  prometheus  # promtool: the alert rules and a live scrape are checked
  logrotate   # the logrotate example is run on a scratch directory
  dpkg-dev    # the .deb is built and inspected
)

# One query for all of them: the check costs a few milliseconds when
# everything is installed (the run and test commands call it every time).
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for pkg in "${PACKAGES[@]}"; do
  [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Keep package scripts from starting system services: the project runs its
# own private servers.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
