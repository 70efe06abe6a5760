#!/usr/bin/env bash
# Installs the Debian packages vexload needs to build and test, when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcli11-dev libtomlplusplus-dev libfmt-dev libssl-dev nlohmann-json3-dev jq libmount-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  util-linux
  dpkg-dev help2man lintian bash-completion zsh man-db groff-base bsdextrautils
  clang-19 libclang-rt-19-dev clang-format-19 clang-tidy-19
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
