#!/usr/bin/env bash
# Regenerates the S-box circuits from the S table in cipher/des_tables.hpp: builds the search,
# runs it (one thread per S-box) and writes its output over the header.
#
#   tools/sbox_circuits/generate.sh [depth]
#       cipher/sbox_circuits.hpp, two-input gates (default depth 3: splits on up to three input
#       bits; a few minutes)
#   tools/sbox_circuits/generate.sh --three-input [depth [tries]]
#       cipher/sbox_circuits_ternary.hpp, three-input gates for the AVX-512 path (default depth 3,
#       64 tries, the first in the order the gates are made, the others shuffled; about twelve
#       minutes on eight cores)
set -euo pipefail
cd "$(dirname "$0")/../.."
header=cipher/sbox_circuits.hpp
if [[ ${1:-} == --three-input ]]; then
  header=cipher/sbox_circuits_ternary.hpp
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
${CXX:-g++} -std=c++20 -O2 -pthread -I. tools/sbox_circuits/search.cpp -o "$work/search"
if [[ ${1:-} == --three-input ]]; then
  "$work/search" "$@" >"$work/header.hpp"
else
  "$work/search" "${1:-3}" >"$work/header.hpp"
fi
mv "$work/header.hpp" "$header"
