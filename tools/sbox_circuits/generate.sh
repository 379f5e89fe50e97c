#!/usr/bin/env bash
# Regenerates cipher/sbox_circuits.hpp from the S table in cipher/des_tables.hpp: builds the
# search, runs it (a few minutes, one thread per S-box) and writes its output over the header.
#
#   tools/sbox_circuits/generate.sh [depth]      (default 3: splits on up to three input bits)
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
${CXX:-g++} -std=c++20 -O2 -pthread -I. tools/sbox_circuits/search.cpp -o "$work/search"
"$work/search" "${1:-3}" >"$work/sbox_circuits.hpp"
mv "$work/sbox_circuits.hpp" cipher/sbox_circuits.hpp
