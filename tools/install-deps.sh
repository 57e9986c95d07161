#!/usr/bin/env bash
# Installs the Debian packages the builds, tests and the demo need; does
# nothing for packages that are already there.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
          g++-mingw-w64-i686-posix wine wine32:i386 xvfb xauth x11-utils imagemagick
          libgl1-mesa-dri:i386 libglx-mesa0:i386
          libgtk-4-dev libxtst-dev libatspi2.0-dev at-spi2-core dbus-daemon
          libyaml-cpp-dev libpugixml-dev libspng-dev libturbojpeg0-dev
          pybind11-dev python3-dev python3-numpy python3-pytest python3-mypy python3-opencv libopencv-dev
          libavformat-dev libavcodec-dev libswscale-dev libv4l-dev ffmpeg)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
