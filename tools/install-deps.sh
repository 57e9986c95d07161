#!/usr/bin/env bash
# Installs the Debian packages the builds, tests and the demo need; does
# nothing for packages that are already there. With --deb-src first, also
# makes sure apt knows Debian's source packages (for tools/fuzz-libs.sh).
set -euo pipefail

deb_src=0
if [ "${1:-}" = --deb-src ]; then
  deb_src=1
  shift
fi

packages=(cmake ninja-build g++ clang dpkg-dev libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
          g++-mingw-w64-i686-posix wine wine32:i386 xvfb xauth x11-utils imagemagick netpbm
          libgl1-mesa-dri:i386 libglx-mesa0:i386
          libgtk-4-dev libxtst-dev libatspi2.0-dev at-spi2-core dbus-daemon
          libyaml-cpp-dev libpugixml-dev libspng-dev libisal-dev libdeflate-dev libturbojpeg0-dev nettle-dev
          pybind11-dev python3-dev python3-numpy python3-pytest python3-mypy python3-opencv libopencv-dev
          libavformat-dev libavcodec-dev libswscale-dev libv4l-dev ffmpeg
          slurm-wlm munge iproute2 python3-distributed)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# Debian's own entries once more as deb-src, in files of their own.
lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
if [ "$deb_src" -eq 1 ] && ! grep -qs -e '^deb-src ' -e '^Types:.*deb-src' "${lists[@]}"; then
  echo "adding deb-src entries"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  fi
  if grep -qs '^deb .*debian' /etc/apt/sources.list; then
    sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list |
      $sudo tee /etc/apt/sources.list.d/debian-src.list >/dev/null
  fi
  $sudo apt-get update -q
fi
