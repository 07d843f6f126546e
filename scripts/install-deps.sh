#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build, the tests and the program need. Idempotent; run as root.
set -euo pipefail
packages=(
  cmake g++ clang ninja-build pkg-config
  qtbase5-dev qtbase5-private-dev qttools5-dev qttools5-dev-tools qtmultimedia5-dev
  libgtest-dev libbenchmark-dev libqcustomplot-dev
  g++-mingw-w64-i686
  xvfb xauth dbus-daemon
  python3-xlrd python3-xlwt poppler-utils
  libgsf-1-dev
  fonts-dejavu-core fonts-wqy-microhei
  stress-ng
  xdg-utils qttranslations5-l10n
  libudev-dev umockdev libumockdev-dev dpkg-dev desktop-file-utils help2man lintian
  libsqlite3-dev libxlsxwriter-dev python3-openpyxl python3-xlsxwriter libreoffice-calc-nogui
  libmosquitto-dev
  # For the tests only (a broker they start, its clients, certificates): the package needs none of them.
  mosquitto mosquitto-clients openssl
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
