#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail
need=(cmake g++ ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libsqlite3-dev liblapack-dev libpng-dev clang libclang-rt-14-dev lld python3
      libfreetype-dev libfontconfig-dev fonts-liberation fonts-dejavu-core
      liblitehtml-dev libsdl2-dev xvfb libx11-dev libxtst-dev ccache locales)
# One query for all of them: a query per package took seconds on every run.
# (dpkg-query fails when it knows a package not at all, which then counts as missing.)
installed=" $( (dpkg-query -W -f='${Package} ${Status}\n' "${need[@]}" 2>/dev/null || true) |
             awk '$2 == "install" && $3 == "ok" && $4 == "installed" {printf "%s ", $1}')"
missing=()
for p in "${need[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
