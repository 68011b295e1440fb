#!/usr/bin/env bash
# Installs every system package that building, running and testing the updater needs.
# Idempotent: packages already present are left as they are. Runs apt-get, so root is needed
# unless everything is installed already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  # The package test's release build reuses its first build's objects through a compiler cache.
  ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libhidapi-dev nlohmann-json3-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libkeybinder-3.0-dev
  gsettings-desktop-schemas libglib2.0-bin
  xvfb xauth xdotool x11-utils imagemagick openbox wmctrl webkit2gtk-driver
  # The end-to-end accessibility check: a session bus of the test's own (dbus-run-session),
  # the accessibility bus and registry started from it, the probe's AT-SPI client, the screen
  # reader whose speech it checks, and a settings daemon that publishes a text scale to GTK as
  # a desktop session does.
  dbus dbus-bin at-spi2-core python3-pyatspi orca xsettingsd
  # The update's hold on sleep and shutdown: a stand-in login manager on a system bus of the
  # test's own.
  python3-dbusmock
  librsvg2-bin binutils-mingw-w64-x86-64
  # The Windows cross build (windows-cross preset; posix threads for std::thread), its tests
  # under Wine, and the zip and the MSI for Windows users (scripts/package-windows.sh): wixl
  # builds the MSI, msitools reads it back, faketime dates it.
  g++-mingw-w64-x86-64-posix wine64 zip unzip wixl msitools faketime
  # Signing a Windows release (Authenticode; a key on a PKCS#11 token through OpenSSL's pkcs11
  # engine), and the software token its test keeps the test key in.
  osslsigncode libengine-pkcs11-openssl softhsm2
  # scripts/package.sh and its test (tests/packaging/package.test.mjs)
  debhelper dpkg-dev lintian desktop-file-utils appstream man-db
  # The signed apt repository (scripts/package-apt-repository.sh): apt-ftparchive, GnuPG.
  apt-utils gnupg
  chromium
  # The tests on a real USB stack (tests/usb): a QEMU VM booting Debian's kernel from a busybox
  # initramfs; kmod's depmod and modprobe order its modules.
  qemu-system-x86 busybox-static cpio kmod
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes (clang-14 only
  # recommends the runtimes, and recommendations are not installed here).
  clang libclang-rt-14-dev
)
# The machine image ships Node.js with its own npm; Debian's npm would conflict with it.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "These packages are missing; run this script as root to install them: ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
