#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tonvale
# needs (tools/build-deb.sh installs what building its Debian package needs).
# Run as root; safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends \
    g++ cmake make pkg-config ca-certificates \
    libgtest-dev googletest \
    libcdio-dev libcdio-paranoia-dev libcdio-utils cd-paranoia \
    libmp3lame-dev lame mpg123 mp3val sox ffmpeg \
    libcurl4-openssl-dev nlohmann-json3-dev \
    libcue-dev libsndfile1-dev libtag1-dev libebur128-dev python3-mutagen \
    zlib1g-dev libdeflate-dev libdiscid-dev whipper \
    qt6-base-dev libsimpleini-dev fonts-dejavu-core \
    xvfb xauth x11-utils openbox imagemagick \
    xdotool desktop-file-utils time strace flac \
    librsvg2-bin appstream man-db \
    clang libclang-rt-14-dev libfuzzer-14-dev
