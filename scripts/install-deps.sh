#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet: Debian
# packages for the native libraries, PyPI packages for the build and the tests.
set -euo pipefail

apt_packages=(libtbb-dev libboost1.81-dev libfmt-dev libxxhash-dev libgtest-dev libnanoflann-dev libmetis-dev libsuitesparse-dev)
missing=()
for pkg in "${apt_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PYTHON=${PYTHON:-python3}
"$PYTHON" -m pip install -q --disable-pip-version-check \
    "scikit-build-core>=0.10" "numpy>=2" cmake ninja -r "$(dirname "$0")/../requirements-test.txt" "$@"
