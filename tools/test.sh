#!/usr/bin/env bash
# Every test: installs what is missing, builds the native, sanitizer, fuzzing
# and Windows i386 trees and runs their suites (the Windows one under Wine,
# on a virtual X display). Build trees go to out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh
jobs=$(nproc)
gen=(-G Ninja)

step() { printf '\n=== %s\n' "$*"; }

step "native build"
cmake -S . -B out/native "${gen[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build out/native -j "$jobs"
step "native tests"
ctest --test-dir out/native -j "$jobs" --output-on-failure --timeout 300

step "AddressSanitizer + UBSan build"
cmake -S . -B out/asan "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON \
  -DVELMORA_BENCH=OFF >/dev/null
cmake --build out/asan -j "$jobs"
step "AddressSanitizer + UBSan tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir out/asan -j "$jobs" --output-on-failure --timeout 600

if [ -d tests/package ]; then
step "installed package used by an outside project"
rm -rf out/install out/consumer
cmake --install out/native --prefix out/install >/dev/null
cmake -S tests/package -B out/consumer "${gen[@]}" -DCMAKE_PREFIX_PATH="$root/out/install" >/dev/null
cmake --build out/consumer
out/consumer/read_bmp tests/data/magick_default_24.bmp
out/consumer/read_rig tests/io/data/sample_opencv.yml
out/install/bin/velmora-calib --version
fi

if [ -d tests/python ]; then
step "Python package from the install tree"
rm -rf out/install-python
cmake --install out/native --prefix out/install-python >/dev/null
site=$(echo "$root"/out/install-python/lib/python3*/dist-packages)
PYTHONPATH=$site /usr/bin/python3 -c 'import sys, velmora; assert velmora.__file__.startswith(sys.argv[1]), velmora.__file__' "$site"
PYTHONPATH=$site PYTHONDONTWRITEBYTECODE=1 VELMORA_TEST_DATA=$root/tests/data \
  VELMORA_APPLY_REFERENCE=$root/out/native/tests/python/apply_reference \
  VELMORA_MAKE_SAMPLE_RIG=$root/out/native/tools/make_sample_rig \
  VELMORA_CALIB=$root/out/install-python/bin/velmora-calib \
  VELMORA_RECTIFY=$root/out/install-python/bin/velmora-rectify \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python
fi

if [ -d tests/fuzz ]; then
step "fuzzing (libFuzzer, bounded)"
libs_start=$SECONDS
bash tools/fuzz-libs.sh out/fuzz-libs
libs_seconds=$((SECONDS - libs_start))
CC=clang CXX=clang++ cmake -S . -B out/fuzz "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF -DVELMORA_FUZZ_LIBS="$root/out/fuzz-libs/prefix" >/dev/null
cmake --build out/fuzz -j "$jobs"
mapfile -t fuzzers < out/fuzz/tests/fuzz/fuzzers.txt
if ldd "${fuzzers[@]}" | grep -E 'lib(spng|turbojpeg)\.so'; then
  echo "the fuzzers link the system's decoders, which the fuzzer cannot see into"
  exit 1
fi
# The fuzzers side by side, one per core; each prints its count of runs and
# the edges its corpus covers, or its log when it found something. A run
# that built the instrumented libraries pays for them out of the fuzzing
# time (down to half), so that the step keeps its length.
rounds=$(( (${#fuzzers[@]} + jobs - 1) / jobs ))
full=${VELMORA_FUZZ_SECONDS:-60}
fuzz_seconds=$(( full - (libs_seconds + rounds - 1) / rounds ))
export fuzz_seconds=$(( fuzz_seconds > full / 2 ? fuzz_seconds : full / 2 ))
fuzz_one() {
  local f=$1 name corpus log
  name=$(basename "$f")
  corpus=out/fuzz/corpus/$name
  log=out/fuzz/logs/$name.log
  mkdir -p "$corpus" out/fuzz/logs
  if "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=1024 -print_final_stats=1 \
    "$corpus" "tests/fuzz/seeds/${name#fuzz_}" >"$log" 2>&1; then
    echo "$name: $(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs," \
      "$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d ' ' -f 2) edges, nothing found"
  else
    echo "$name: FAILED"
    tail -n 60 "$log"
    return 1
  fi
}
export -f fuzz_one
ls "${fuzzers[@]}" | xargs -P "$jobs" -n 1 bash -c 'fuzz_one "$0"'
fi

step "Windows i386 build"
cmake -S . -B out/win "${gen[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build out/win -j "$jobs"
step "Windows i386 tests (Wine, Xvfb)"
bash tools/wine-ctest.sh out/win -j "$jobs" --output-on-failure --timeout 300
