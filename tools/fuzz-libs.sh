#!/usr/bin/env bash
# libspng and TurboJPEG, the versions installed, built from their Debian
# source packages with clang, the fuzzer's coverage instrumentation and
# AddressSanitizer: linked into the fuzzing tree, they let the PNG and JPEG
# fuzz targets see into the decoders. Static libraries and headers go to
# DIR/prefix; a second run with the same versions and script does nothing.
#   bash tools/fuzz-libs.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
flags="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer"

source_of() { dpkg-query -W -f='${source:Package}=${source:Version}' "$1"; }
sources=("$(source_of libspng-dev)" "$(source_of libturbojpeg0-dev)")
stamp="${sources[*]} $(clang --version | head -n 1) $(sha1sum <"${BASH_SOURCE[0]}" | cut -c 1-12)"
if [ -f "$dir/prefix/stamp" ] && [ "$(cat "$dir/prefix/stamp")" = "$stamp" ]; then
  exit 0
fi

log=$dir/build.log
echo "instrumented ${sources[*]}: building (log in $log)"
rm -rf "$dir/src" "$dir/build" "$dir/prefix"
mkdir -p "$dir/src" "$dir/prefix/lib" "$dir/prefix/include"
configure() {
  CC=clang cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" "${@:3}"
}
build() {
  bash "$root/tools/install-deps.sh" --deb-src &&
    (cd "$dir/src" && apt-get source -q "${sources[@]}") &&
    # As Debian builds it: without the architecture-specific paths.
    configure "$dir"/src/libspng-*/ "$dir/build/spng" -DENABLE_OPT=OFF -DBUILD_EXAMPLES=OFF &&
    cmake --build "$dir/build/spng" --target spng_static &&
    # Without the SIMD paths, which are assembly the sanitizer cannot see
    # into; the C paths in their place are instrumented like the rest.
    configure "$dir"/src/libjpeg-turbo-*/ "$dir/build/jpeg" -DENABLE_SHARED=OFF -DWITH_SIMD=0 &&
    cmake --build "$dir/build/jpeg" --target turbojpeg-static
}
start=$SECONDS
if ! build >"$log" 2>&1; then
  tail -n 40 "$log"
  exit 1
fi
cp "$dir/build/spng/libspng_static.a" "$dir/prefix/lib/libspng.a"
cp "$dir"/src/libspng-*/spng/spng.h "$dir/prefix/include/"
cp "$dir/build/jpeg/libturbojpeg.a" "$dir/prefix/lib/"
cp "$dir"/src/libjpeg-turbo-*/turbojpeg.h "$dir/prefix/include/"
echo "$stamp" >"$dir/prefix/stamp"
echo "instrumented ${sources[*]}: built in $((SECONDS - start)) s"
