#!/usr/bin/env bash
# Installs every build and test dependency on a fresh Debian 12 machine. When every package is
# present already it installs nothing, so a rerun needs neither root nor the package mirrors.
# Do not add libboost-all-dev or libboost1.74-dev: either one removes the 1.81 development packages.
set -euo pipefail
packages=(g++ clang libclang-rt-14-dev cmake ninja-build lld pkg-config openssl curl python3
  libboost1.81-dev libboost-system1.81-dev libboost-url1.81-dev libboost-program-options1.81-dev
  libssl-dev libcurl4-openssl-dev libcurlpp-dev nlohmann-json3-dev libsimdjson-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev nodejs node-ws)

# dpkg-query fails when it knows a package not at all; a removed one is listed as not installed.
all_installed() {
  local status
  status=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null) &&
    ! grep -qv '^install ok installed$' <<<"$status"
}

if all_installed; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh must run as root (it calls apt-get)" >&2
  exit 1
fi
# The tests and a local run started together both come here on a fresh machine, and apt-get
# refuses to run twice at once: the second install waits for the first, then finds its work
# done. The install also waits up to 10 minutes for another program's hold on dpkg.
exec 9>/run/lock/tavro-install-deps.lock
flock 9
if all_installed; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get -o DPkg::Lock::Timeout=600 install -y -q "${packages[@]}"
