#!/usr/bin/env bash
# Installs what Brennwerk needs to build, test and run on Debian 12.
# Used by `make run`, `make test` and CI; does nothing when all is present.
# `install-deps.sh windows` adds what the Windows cross-build and its tests
# under Wine need (`make test-windows`, `make package-windows`), including
# what scripts/build-qt-windows.sh needs to build Qt for Windows from
# Debian's source.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-translations-l10n
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libcli11-dev
  stm32flash strace
  ser2net python3-serial
  clang libclang-rt-14-dev
  binutils
  # links the ELF loader's test program
  binutils-arm-none-eabi
  xvfb xauth x11-utils
  # types keys into the window on the virtual display, as a keyboard would
  xdotool
  # the window on a real X server: window manager, clicks and screen pictures
  python3-xlib
  # the window as a screen reader reaches it: a session bus, the
  # accessibility bus and its Python bindings
  dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi
  fonts-liberation2
  python3
  # installing and packaging: cpack's dpkg-shlibdeps; the menu entry and
  # icon checks of the install test; lintian for make package-check;
  # bash-completion for the test of brennwerk-cli's completion
  dpkg-dev desktop-file-utils librsvg2-bin lintian bash-completion
)
if [ "${1:-}" = windows ]; then
  PACKAGES+=(g++-mingw-w64-x86-64-posix googletest wine wine64
    # Qt for Windows: its source through apt (dpkg-source), its build
    # (ninja, perl for its header generator), the host Qt's tools
    dpkg-dev ninja-build perl qt6-base-dev-tools xz-utils)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
