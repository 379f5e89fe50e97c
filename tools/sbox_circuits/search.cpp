// Finds a small Boolean circuit for each DES S-box by a search over truth tables, and writes
// them as C++. See the README's Speed section for how to run it.
//
// A signal of one S-box is a function of its six input bits, held as a 64-bit truth table: bit x
// is the signal's value on input x, whose most significant bit is the box's first input bit. The
// search builds each output bit in turn, reusing every gate made for the box so far: a target
// that some existing signal, or one or two gates over existing signals, already gives is taken as
// it is; otherwise it is split on an input bit s as f0 ^ (s & g) (or with ~s), f0 made for the
// half where s is off and g for the difference where s is on, the other half being free. Every
// split and every order of the four outputs is tried, and the smallest circuit kept.
#include "cipher/des_tables.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int INPUTS = 6;
constexpr int OUTPUTS = 4;
constexpr int BOXES = 8;
constexpr int INPUT_VALUES = 64;
constexpr std::uint64_t ALL = ~std::uint64_t{0};

enum class Op { input, op_not, op_and, op_or, op_xor, op_andn };

struct Gate {
    Op op;
    int a;
    int b;
    std::uint64_t table;
};

using Circuit = std::vector<Gate>;

std::uint64_t apply(Op op, std::uint64_t a, std::uint64_t b) {
    switch (op) {
    case Op::op_not:
        return ~a;
    case Op::op_and:
        return a & b;
    case Op::op_or:
        return a | b;
    case Op::op_xor:
        return a ^ b;
    case Op::op_andn:
        return a & ~b;
    default:
        return a;
    }
}

constexpr std::array<Op, 4> BINARY = {Op::op_and, Op::op_or, Op::op_xor, Op::op_andn};

int add(Circuit& c, Op op, int a, int b) {
    c.push_back({op, a, b, apply(op, c[a].table, b >= 0 ? c[b].table : 0)});
    return static_cast<int>(c.size()) - 1;
}

bool matches(std::uint64_t value, std::uint64_t target, std::uint64_t mask) {
    return ((value ^ target) & mask) == 0;
}

// One or two gates over existing signals, or nothing.
std::optional<int> direct(Circuit& c, std::uint64_t target, std::uint64_t mask) {
    const int n = static_cast<int>(c.size());
    for (int i = 0; i < n; ++i) {
        if (matches(c[i].table, target, mask)) {
            return i;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (matches(~c[i].table, target, mask)) {
            return add(c, Op::op_not, i, -1);
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            for (const Op op : BINARY) {
                if ((op != Op::op_andn && j <= i) || i == j) {
                    continue;
                }
                if (matches(apply(op, c[i].table, c[j].table), target, mask)) {
                    return add(c, op, i, j);
                }
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            for (const Op first : BINARY) {
                if ((first != Op::op_andn && j <= i) || i == j) {
                    continue;
                }
                const std::uint64_t v = apply(first, c[i].table, c[j].table);
                for (int k = 0; k < n; ++k) {
                    for (const Op second : BINARY) {
                        if (matches(apply(second, v, c[k].table), target, mask)) {
                            const int g = add(c, first, i, j);
                            return add(c, second, g, k);
                        }
                        if (second == Op::op_andn &&
                            matches(apply(second, c[k].table, v), target, mask)) {
                            const int g = add(c, first, i, j);
                            return add(c, second, k, g);
                        }
                    }
                }
            }
        }
    }
    return std::nullopt;
}

// Builds target on mask into c (which grows), returning the signal, or nothing within depth.
std::optional<int> build(Circuit& c, std::uint64_t target, std::uint64_t mask, unsigned used,
                         int depth) {
    if (auto found = direct(c, target, mask)) {
        return found;
    }
    if (depth == 0) {
        return std::nullopt;
    }
    std::optional<Circuit> best;
    int best_signal = -1;
    for (int s = 0; s < INPUTS; ++s) {
        if ((used & (1U << s)) != 0) {
            continue;
        }
        for (const bool on_first : {false, true}) {
            // f0 covers the half where the selector is `on_first`, g the rest.
            const std::uint64_t sel = c[s].table;
            const std::uint64_t first_half = on_first ? sel : ~sel;
            Circuit trial = c;
            const auto f0 = build(trial, target, mask & first_half, used | (1U << s), depth - 1);
            if (!f0) {
                continue;
            }
            const std::uint64_t diff = target ^ trial[*f0].table;
            const auto g = build(trial, diff, mask & ~first_half, used | (1U << s), depth - 1);
            if (!g) {
                continue;
            }
            const int picked =
                on_first ? add(trial, Op::op_andn, *g, s) : add(trial, Op::op_and, *g, s);
            const int out = add(trial, Op::op_xor, *f0, picked);
            if (!best || trial.size() < best->size()) {
                best = std::move(trial);
                best_signal = out;
            }
        }
    }
    if (!best) {
        return std::nullopt;
    }
    c = std::move(*best);
    return best_signal;
}

std::uint64_t output_table(int box, int bit) {
    std::uint64_t t = 0;
    for (int x = 0; x < INPUT_VALUES; ++x) {
        const int row = ((x >> 5) << 1) | (x & 1);
        const int column = (x >> 1) & 15;
        const int value = cipher::detail::S[64 * box + 16 * row + column];
        if (((value >> (OUTPUTS - 1 - bit)) & 1) != 0) {
            t |= std::uint64_t{1} << x;
        }
    }
    return t;
}

struct Result {
    Circuit circuit;
    std::array<int, OUTPUTS> outputs;
};

Result search_box(int box, int depth) {
    std::array<int, OUTPUTS> order = {0, 1, 2, 3};
    std::optional<Result> best;
    do {
        Result r;
        for (int i = 0; i < INPUTS; ++i) {
            std::uint64_t t = 0;
            for (int x = 0; x < INPUT_VALUES; ++x) {
                if (((x >> (INPUTS - 1 - i)) & 1) != 0) {
                    t |= std::uint64_t{1} << x;
                }
            }
            r.circuit.push_back({Op::input, -1, -1, t});
        }
        bool ok = true;
        for (const int bit : order) {
            const auto out = build(r.circuit, output_table(box, bit), ALL, 0, depth);
            if (!out) {
                ok = false;
                break;
            }
            r.outputs[bit] = *out;
        }
        if (ok && (!best || r.circuit.size() < best->circuit.size())) {
            best = std::move(r);
        }
    } while (std::next_permutation(order.begin(), order.end()));
    if (!best) {
        std::fprintf(stderr, "no circuit for S%d within depth %d\n", box + 1, depth);
        std::exit(1);
    }
    return *best;
}

// Drops gates that no output needs (a failed branch can leave none, but a reused signal may).
Result prune(const Result& r) {
    std::vector<bool> live(r.circuit.size(), false);
    for (const int o : r.outputs) {
        live[o] = true;
    }
    for (int i = static_cast<int>(r.circuit.size()) - 1; i >= INPUTS; --i) {
        if (live[i]) {
            live[r.circuit[i].a] = true;
            if (r.circuit[i].b >= 0) {
                live[r.circuit[i].b] = true;
            }
        }
    }
    std::vector<int> index(r.circuit.size(), -1);
    Result out;
    for (std::size_t i = 0; i < r.circuit.size(); ++i) {
        if (i < INPUTS || live[i]) {
            Gate g = r.circuit[i];
            if (g.a >= 0) {
                g.a = index[g.a];
            }
            if (g.b >= 0) {
                g.b = index[g.b];
            }
            index[i] = static_cast<int>(out.circuit.size());
            out.circuit.push_back(g);
        }
    }
    for (int k = 0; k < OUTPUTS; ++k) {
        out.outputs[k] = index[r.outputs[k]];
    }
    return out;
}

// Recomputes every gate from the inputs and compares the outputs with S.
bool verify(int box, const Result& r) {
    std::vector<std::uint64_t> v(r.circuit.size());
    for (std::size_t i = 0; i < r.circuit.size(); ++i) {
        const Gate& g = r.circuit[i];
        v[i] = g.op == Op::input ? g.table : apply(g.op, v[g.a], g.b >= 0 ? v[g.b] : 0);
    }
    for (int k = 0; k < OUTPUTS; ++k) {
        if (v[r.outputs[k]] != output_table(box, k)) {
            return false;
        }
    }
    return true;
}

std::string operand(int i) {
    return i < INPUTS ? "a" + std::to_string(i) : "t" + std::to_string(i);
}

void emit(int box, const Result& r) {
    const int gates = static_cast<int>(r.circuit.size()) - INPUTS;
    std::printf("\n// S%d, %d gates.\n", box + 1, gates);
    std::printf("template <typename W>\n");
    std::printf("[[gnu::always_inline]] inline void s%d(W a0, W a1, W a2, W a3, W a4, W a5, W& o0, "
                "W& o1, W& o2,\n",
                box + 1);
    std::printf("                                      W& o3) {\n");
    for (std::size_t i = INPUTS; i < r.circuit.size(); ++i) {
        const Gate& g = r.circuit[i];
        const std::string a = operand(g.a);
        const std::string b = g.b >= 0 ? operand(g.b) : "";
        std::string e;
        switch (g.op) {
        case Op::op_not:
            e = "~" + a;
            break;
        case Op::op_and:
            e = a + " & " + b;
            break;
        case Op::op_or:
            e = a + " | " + b;
            break;
        case Op::op_xor:
            e = a + " ^ " + b;
            break;
        case Op::op_andn:
            e = a + " & ~" + b;
            break;
        default:
            break;
        }
        std::printf("    const W %s = %s;\n", operand(static_cast<int>(i)).c_str(), e.c_str());
    }
    for (int k = 0; k < OUTPUTS; ++k) {
        std::printf("    o%d ^= %s;\n", k, operand(r.outputs[k]).c_str());
    }
    std::printf("}\n");
}

} // namespace

int main(int argc, char** argv) {
    const int depth = argc > 1 ? std::atoi(argv[1]) : 3;
    // One thread per box: the searches share nothing.
    std::vector<Result> results(BOXES);
    {
        std::vector<std::jthread> workers;
        for (int box = 0; box < BOXES; ++box) {
            workers.emplace_back(
                [&results, box, depth] { results[box] = prune(search_box(box, depth)); });
        }
    }
    int total = 0;
    for (int box = 0; box < BOXES; ++box) {
        const Result& r = results[box];
        if (!verify(box, r)) {
            std::fprintf(stderr, "S%d: the circuit found does not give S\n", box + 1);
            return 1;
        }
        total += static_cast<int>(r.circuit.size()) - INPUTS;
        std::fprintf(stderr, "S%d: %zu gates\n", box + 1, r.circuit.size() - INPUTS);
    }
    std::printf("#pragma once\n");
    std::printf("// Generated by tools/sbox_circuits/search.cpp (search depth %d); do not edit.\n",
                depth);
    std::printf("//\n// The DES S-boxes as Boolean circuits over any word type W with & | ^ ~, one "
                "bit of W per\n// block. sN takes box N's six input bits a0-a5, a0 first (the "
                "standard's order), and XORs\n// its four output bits, o0 the most significant, "
                "into o0-o3. %d gates in all.\n",
                total);
    std::printf("\nnamespace cipher::detail {\n");
    for (int box = 0; box < BOXES; ++box) {
        emit(box, results[box]);
    }
    std::printf("\n} // namespace cipher::detail\n");
    std::fprintf(stderr, "total: %d gates\n", total);
    return 0;
}
