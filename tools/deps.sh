#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail
need=(cmake g++ ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libsqlite3-dev liblapack-dev libpng-dev clang libclang-rt-14-dev lld python3
      libfreetype-dev libfontconfig-dev fonts-liberation fonts-dejavu-core
      liblitehtml-dev libsdl2-dev xvfb libx11-dev libxtst-dev ccache)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
