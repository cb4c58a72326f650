#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Quibex. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libwebkit2gtk-4.1-dev libbrotli-dev brotli libboost1.81-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libsecret-1-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  libicu-dev libfmt-dev libgtest-dev libgmock-dev libarchive-dev
  clang clang-format libclang-rt-14-dev
  # The C library's symbols: the sanitizer tree's suppressions name frames of the dynamic loader.
  libc6-dbg
  python3 python3-venv nodejs npm
  xvfb xauth xdotool gnome-keyring dbus webkit2gtk-driver imagemagick fonts-noto-cjk locales
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  # nodejs/npm may come from elsewhere on a developer machine; accept any working command.
  case "$pkg" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
    python3) command -v python3 >/dev/null 2>&1 && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f frontend/package-lock.json ]; then
  scripts/frontend-deps.sh
fi
