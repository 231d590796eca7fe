#!/usr/bin/env bash
# Installs the system packages the build and the tests need, only those that
# are missing. Idempotent and non-interactive; uses sudo only when not root.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build ccache lld pkg-config git python3
  qtbase5-dev libqt5websockets5-dev libqt5svg5-dev
  # WebP and other image formats for chat attachments
  qt5-image-formats-plugins
  libkf5syntaxhighlighting-dev
  nlohmann-json3-dev libcurl4-openssl-dev libspdlog-dev qtkeychain-qt5-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth
  # typing into the real window under Xvfb (the stop-signal test)
  xdotool
  # the interface fonts: Arial and Consolas map to Liberation Sans and
  # DejaVu Sans Mono; emoji of buttons and chat lines
  fonts-liberation2 fonts-dejavu-core fonts-noto-color-emoji
  # language servers used by the workspace tests
  python3-pylsp
  # virtual environments made from the interpreter dialog
  python3-venv
  # a real Secret Service for the protected-store test (started on a
  # private session bus by the test itself)
  gnome-keyring dbus
  # spell checking of comments and strings: Hunspell with the Turkish and
  # English dictionaries
  libhunspell-dev hunspell-en-us hunspell-tr
  # the gzipped word lists of the spell checker
  zlib1g-dev
  # the encoding of a text file the editor opens that is not UTF-8
  libuchardet-dev
)

# Language servers from npm, installed into a project-local prefix.
# typescript-language-server runs TypeScript's JavaScript tsserver, which the
# native TypeScript 7 no longer ships, so TypeScript stays on major 6.
# The Python checkers of the Problems list: pyright, and ruff's WebAssembly
# build (Debian has no ruff), which resources/scripts/ruff_wasm_check.js runs.
# The spell checker's programming word lists (MIT): software terms, Python
# and company names, which neither Hunspell dictionary knows.
NPM_PACKAGES=(typescript@6 typescript-language-server vscode-langservers-extracted
  pyright@1.1.414 @astral-sh/ruff-wasm-nodejs@0.17.4
  @cspell/dict-software-terms@5.4.11 @cspell/dict-python@4.5.4 @cspell/dict-companies@3.2.14)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js may come from another package source with npm bundled; only ask
# Debian for it when no npm is on PATH.
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm language servers go under .deps/node of the repository so nothing global
# is touched; the application and the tests look for them there after PATH.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
NODE_PREFIX="$ROOT/.deps/node"
if command -v npm >/dev/null 2>&1; then
  need_npm=0
  for p in "${NPM_PACKAGES[@]}"; do
    [ -d "$NODE_PREFIX/lib/node_modules/${p%@*}" ] || need_npm=1
  done
  [ -f "$NODE_PREFIX/lib/node_modules/typescript/lib/tsserver.js" ] || need_npm=1
  if [ "$need_npm" -eq 1 ]; then
    echo "install-deps: installing npm packages ${NPM_PACKAGES[*]}"
    # A registry connection can stall without ever timing out inside npm
    # (seen: 15 minutes on one open socket), so each try is bounded and a
    # stalled one is tried again; the install takes seconds when it flows.
    npm_ok=0
    for attempt in 1 2 3; do
      if timeout --kill-after=30 600 npm install -g --prefix "$NODE_PREFIX" --no-audit --no-fund \
          --loglevel=error "${NPM_PACKAGES[@]}"; then
        npm_ok=1
        break
      fi
      echo "install-deps: npm install try $attempt failed or stalled" >&2
    done
    [ "$npm_ok" -eq 1 ] || echo "install-deps: npm install failed; language-server tests will skip" >&2
  fi
fi
