#!/usr/bin/env bash
# Installs every Debian package Vistaro needs to build, test, benchmark and run.
# Idempotent: packages already present are left alone. Needs root (or sudo).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # the 48x48 menu icon drawn from the SVG; dpkg-shlibdeps for the .deb's Depends
  librsvg2-bin dpkg-dev
  # GUI: Qt 6 Widgets + OpenGL, legacy GL, GLU, freeglut
  qt6-base-dev libqt6opengl6-dev libgl-dev libglu1-mesa-dev freeglut3-dev
  # imaging: FFmpeg, libjpeg-turbo, V4L2
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libturbojpeg0-dev libjpeg-dev libv4l-dev
  # the PNG plots of vistaro-sync
  zlib1g-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libopencv-dev libopencv-contrib-dev
  # OpenCV reading back the camera files vistaro-calibrate writes
  python3-opencv
  # the fuzz targets: clang with libFuzzer; the sanitizer and libFuzzer
  # runtimes clang links (libclang-rt) are only a Recommends of clang
  clang libfuzzer-14-dev libclang-rt-14-dev
  # GUI tests in a real X server, screenshots (and the status line read off
  # them), video checks
  xvfb xauth libgl1-mesa-dri mesa-utils xdotool x11-apps x11-utils libx11-dev imagemagick ffmpeg
  tesseract-ocr tesseract-ocr-eng
  # a failed GUI check prints the program's thread backtraces
  gdb
  # checks of the tools' JSON reports
  python3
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
