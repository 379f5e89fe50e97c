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
//
// With --three-input it builds circuits of three-input gates instead (VPTERNLOG's, for the
// AVX-512 path) into cipher/sbox_circuits_ternary.hpp; see Circuit3 below.
#include "cipher/des_tables.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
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

// Circuits of three-input gates, each any Boolean function of its three operands given by an
// 8-bit table as VPTERNLOG takes it: bit (a << 2 | b << 1 | c) of the table is the gate's value
// when its operands are a, b and c. A target that an existing signal, or one gate over three
// existing signals, already gives is taken as it is; otherwise it is split on an input bit s,
// as s ? f1 : f0 (f0 made for the half where s is off, f1 for the other, either first) or as
// f0 ^ (s & g) (or with ~s), each one gate.
struct Gate3 {
    int a;
    int b;
    int c;
    std::uint8_t function;
    std::uint64_t table;
};

using Circuit3 = std::vector<Gate3>;

constexpr int COMBINATIONS = 8;
// The tables of the three operands themselves: bit m of each is that operand in combination m.
constexpr std::uint8_t OPERAND_A = 0xF0;
constexpr std::uint8_t OPERAND_B = 0xCC;
constexpr std::uint8_t OPERAND_C = 0xAA;
constexpr std::uint8_t SELECT = (OPERAND_A & OPERAND_B) | (~OPERAND_A & OPERAND_C);
constexpr std::uint8_t XOR_IF_ON = OPERAND_C ^ (OPERAND_A & OPERAND_B);
constexpr std::uint8_t XOR_IF_OFF = OPERAND_C ^ (~OPERAND_A & OPERAND_B);

// The positions where the operands take combination m.
std::uint64_t combination(int m, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return ((m & 4) != 0 ? a : ~a) & ((m & 2) != 0 ? b : ~b) & ((m & 1) != 0 ? c : ~c);
}

std::uint64_t ternary(std::uint8_t function, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t r = 0;
    for (int m = 0; m < COMBINATIONS; ++m) {
        if (((function >> m) & 1) != 0) {
            r |= combination(m, a, b, c);
        }
    }
    return r;
}

int add3(Circuit3& c, std::uint8_t function, int a, int b, int d) {
    c.push_back({a, b, d, function, ternary(function, c[a].table, c[b].table, c[d].table)});
    return static_cast<int>(c.size()) - 1;
}

// The function of a, b, c that gives target on mask, if there is one: each combination the
// operands take on mask must meet one value of the target there. Beyond that, the combinations the
// operands never take on mask are given the value of the same bit of `free` (the gate's value there
// is free; another target may find it useful).
std::optional<std::uint8_t> fit(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                std::uint64_t target, std::uint64_t mask, std::uint8_t free) {
    std::uint8_t function = 0;
    for (int m = 0; m < COMBINATIONS; ++m) {
        const std::uint64_t where = combination(m, a, b, c) & mask;
        const std::uint64_t on = target & where;
        if (where == 0) {
            function = static_cast<std::uint8_t>(function | (free & (1U << m)));
        } else if (on == where) {
            function = static_cast<std::uint8_t>(function | (1U << m));
        } else if (on != 0) {
            return std::nullopt;
        }
    }
    return function;
}

// One try of the search: the order in which existing signals are offered to a new gate and the
// values given to its free combinations come from the try's own generator; try 0 offers them
// in the order made and leaves the free combinations 0.
struct Try {
    explicit Try(std::uint64_t seed) : random(seed), shuffled(seed != 0) {}
    std::mt19937_64 random;
    bool shuffled;
    std::vector<std::uint64_t> rank; // [signal]: its place in the order of offer

    std::vector<int> offer_order(int n) {
        while (static_cast<int>(rank.size()) < n) {
            rank.push_back(shuffled ? random() : rank.size());
        }
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [&](int x, int y) { return rank[x] < rank[y]; });
        return order;
    }
    std::uint8_t free_values() { return shuffled ? static_cast<std::uint8_t>(random()) : 0; }
};

std::optional<int> direct3(Circuit3& c, std::uint64_t target, std::uint64_t mask, Try& t) {
    const int n = static_cast<int>(c.size());
    for (int i = 0; i < n; ++i) {
        if (matches(c[i].table, target, mask)) {
            return i;
        }
    }
    const std::vector<int> order = t.offer_order(n);
    const std::uint8_t free = t.free_values();
    for (int k = 2; k < n; ++k) {
        for (int j = 1; j < k; ++j) {
            for (int i = 0; i < j; ++i) {
                const int x = order[i];
                const int y = order[j];
                const int z = order[k];
                if (const auto f = fit(c[x].table, c[y].table, c[z].table, target, mask, free)) {
                    return add3(c, *f, x, y, z);
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<int> build3(Circuit3& c, std::uint64_t target, std::uint64_t mask, unsigned used,
                          int depth, Try& t) {
    if (auto found = direct3(c, target, mask, t)) {
        return found;
    }
    if (depth == 0) {
        return std::nullopt;
    }
    std::optional<Circuit3> best;
    int best_signal = -1;
    const auto keep = [&](Circuit3& trial, int out) {
        if (!best || trial.size() < best->size()) {
            best = std::move(trial);
            best_signal = out;
        }
    };
    for (int s = 0; s < INPUTS; ++s) {
        if ((used & (1U << s)) != 0) {
            continue;
        }
        const unsigned now_used = used | (1U << s);
        const std::uint64_t on = c[s].table;
        // s ? f1 : f0, either half made first.
        for (const bool on_first : {false, true}) {
            Circuit3 trial = c;
            const std::uint64_t first_half = on_first ? on : ~on;
            const auto first = build3(trial, target, mask & first_half, now_used, depth - 1, t);
            if (!first) {
                continue;
            }
            const auto second = build3(trial, target, mask & ~first_half, now_used, depth - 1, t);
            if (!second) {
                continue;
            }
            const int f1 = on_first ? *first : *second;
            const int f0 = on_first ? *second : *first;
            const int out = add3(trial, SELECT, s, f1, f0);
            keep(trial, out);
        }
        // f0 ^ (s & g) or f0 ^ (~s & g): f0 made for the half where the AND is zero.
        for (const bool on_first : {false, true}) {
            Circuit3 trial = c;
            const std::uint64_t first_half = on_first ? on : ~on;
            const auto f0 = build3(trial, target, mask & first_half, now_used, depth - 1, t);
            if (!f0) {
                continue;
            }
            const std::uint64_t diff = target ^ trial[*f0].table;
            const auto g = build3(trial, diff, mask & ~first_half, now_used, depth - 1, t);
            if (!g) {
                continue;
            }
            const int out = add3(trial, on_first ? XOR_IF_OFF : XOR_IF_ON, s, *g, *f0);
            keep(trial, out);
        }
    }
    if (!best) {
        return std::nullopt;
    }
    c = std::move(*best);
    return best_signal;
}

constexpr int DEFAULT_TRIES = 64;

struct Result3 {
    Circuit3 circuit;
    std::array<int, OUTPUTS> outputs;
};

Circuit3 input_signals3() {
    Circuit3 c;
    for (int i = 0; i < INPUTS; ++i) {
        std::uint64_t t = 0;
        for (int x = 0; x < INPUT_VALUES; ++x) {
            if (((x >> (INPUTS - 1 - i)) & 1) != 0) {
                t |= std::uint64_t{1} << x;
            }
        }
        c.push_back({-1, -1, -1, 0, t});
    }
    return c;
}

// Drops gates that no output needs.
Result3 prune3(const Result3& r) {
    std::vector<bool> live(r.circuit.size(), false);
    for (const int o : r.outputs) {
        live[o] = true;
    }
    for (int i = static_cast<int>(r.circuit.size()) - 1; i >= INPUTS; --i) {
        if (live[i]) {
            live[r.circuit[i].a] = true;
            live[r.circuit[i].b] = true;
            live[r.circuit[i].c] = true;
        }
    }
    std::vector<int> index(r.circuit.size(), -1);
    Result3 out;
    for (std::size_t i = 0; i < r.circuit.size(); ++i) {
        if (i < INPUTS || live[i]) {
            Gate3 g = r.circuit[i];
            if (i >= INPUTS) {
                g.a = index[g.a];
                g.b = index[g.b];
                g.c = index[g.c];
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

// The smallest circuit of all tries and all orders of the four outputs.
Result3 search_box3(int box, int depth, int tries) {
    std::array<int, OUTPUTS> order = {0, 1, 2, 3};
    std::optional<Result3> best;
    for (int n = 0; n < tries; ++n) {
        Try t(n == 0 ? 0 : static_cast<std::uint64_t>(n) * BOXES + static_cast<std::uint64_t>(box));
        do {
            Result3 r{input_signals3(), {}};
            bool ok = true;
            for (const int bit : order) {
                const auto out = build3(r.circuit, output_table(box, bit), ALL, 0, depth, t);
                if (!out) {
                    ok = false;
                    break;
                }
                r.outputs[bit] = *out;
            }
            if (ok) {
                r = prune3(r);
                if (!best || r.circuit.size() < best->circuit.size()) {
                    best = std::move(r);
                }
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
    if (!best) {
        std::fprintf(stderr, "no circuit for S%d within depth %d\n", box + 1, depth);
        std::exit(1);
    }
    return *best;
}

bool verify3(int box, const Result3& r) {
    std::vector<std::uint64_t> v(r.circuit.size());
    for (std::size_t i = 0; i < r.circuit.size(); ++i) {
        const Gate3& g = r.circuit[i];
        v[i] = i < INPUTS ? g.table : ternary(g.function, v[g.a], v[g.b], v[g.c]);
    }
    for (int k = 0; k < OUTPUTS; ++k) {
        if (v[r.outputs[k]] != output_table(box, k)) {
            return false;
        }
    }
    return true;
}

// The table of the same gate with its operands given in another order: position[k] is where
// the operand that was k-th now stands.
std::uint8_t reorder(std::uint8_t function, const std::array<int, 3>& position) {
    constexpr std::array<std::uint8_t, 3> AT = {OPERAND_A, OPERAND_B, OPERAND_C};
    return static_cast<std::uint8_t>(
        ternary(function, AT[position[0]], AT[position[1]], AT[position[2]]));
}

// VPTERNLOG writes its result over its first operand: one that no later gate or output needs
// goes first where there is one, so that the compiler need not copy it first.
Gate3 with_dying_operand_first(const Gate3& g, int index, const std::vector<int>& last_use) {
    const std::array<int, 3> operands = {g.a, g.b, g.c};
    for (int k = 0; k < 3; ++k) {
        if (last_use[operands[k]] == index) {
            if (k == 0) {
                return g;
            }
            // Operand k first, the other two in their order.
            std::array<int, 3> position{};
            std::array<int, 3> order{};
            order[0] = operands[k];
            position[k] = 0;
            int next = 1;
            for (int m = 0; m < 3; ++m) {
                if (m != k) {
                    order[next] = operands[m];
                    position[m] = next++;
                }
            }
            return {order[0], order[1], order[2], reorder(g.function, position), g.table};
        }
    }
    return g;
}

void emit3(int box, const Result3& r) {
    const int gates = static_cast<int>(r.circuit.size()) - INPUTS;
    // The last gate that reads each signal; the outputs are read after every gate.
    std::vector<int> last_use(r.circuit.size(), -1);
    for (std::size_t i = INPUTS; i < r.circuit.size(); ++i) {
        const Gate3& g = r.circuit[i];
        last_use[g.a] = last_use[g.b] = last_use[g.c] = static_cast<int>(i);
    }
    for (const int o : r.outputs) {
        last_use[o] = static_cast<int>(r.circuit.size());
    }
    std::printf("\n// S%d, %d gates.\n", box + 1, gates);
    std::printf("template <typename W>\n");
    std::printf("[[gnu::always_inline]] inline void s%d(W a0, W a1, W a2, W a3, W a4, W a5, W& o0, "
                "W& o1, W& o2,\n",
                box + 1);
    std::printf("                                      W& o3) {\n");
    for (std::size_t i = INPUTS; i < r.circuit.size(); ++i) {
        const Gate3 g = with_dying_operand_first(r.circuit[i], static_cast<int>(i), last_use);
        std::printf("    const W %s = ternary_gate<0x%02X>(%s, %s, %s);\n",
                    operand(static_cast<int>(i)).c_str(), g.function, operand(g.a).c_str(),
                    operand(g.b).c_str(), operand(g.c).c_str());
    }
    for (int k = 0; k < OUTPUTS; ++k) {
        std::printf("    o%d ^= %s;\n", k, operand(r.outputs[k]).c_str());
    }
    std::printf("}\n");
}

int main_three_input(int depth, int tries) {
    std::vector<Result3> results(BOXES);
    {
        std::vector<std::jthread> workers;
        for (int box = 0; box < BOXES; ++box) {
            workers.emplace_back(
                [&results, box, depth, tries] { results[box] = search_box3(box, depth, tries); });
        }
    }
    int total = 0;
    for (int box = 0; box < BOXES; ++box) {
        const Result3& r = results[box];
        if (!verify3(box, r)) {
            std::fprintf(stderr, "S%d: the circuit found does not give S\n", box + 1);
            return 1;
        }
        total += static_cast<int>(r.circuit.size()) - INPUTS;
        std::fprintf(stderr, "S%d: %zu gates\n", box + 1, r.circuit.size() - INPUTS);
    }
    std::printf("#pragma once\n");
    std::printf("// Generated by tools/sbox_circuits/search.cpp (three-input gates, search depth "
                "%d, %d tries);\n// do not edit.\n",
                depth, tries);
    std::printf("//\n// The DES S-boxes as circuits of three-input gates over any word type W for "
                "which\n// bitslice_gate.hpp gives ternary_gate, one bit of W per block. sN takes "
                "box N's six input\n// bits a0-a5, a0 first (the standard's order), and XORs its "
                "four output bits, o0 the most\n// significant, into o0-o3. %d gates in all.\n",
                total);
    std::printf("#include \"cipher/bitslice_gate.hpp\"\n");
    std::printf("\nnamespace cipher::detail::ternary {\n");
    for (int box = 0; box < BOXES; ++box) {
        emit3(box, results[box]);
    }
    std::printf("\n} // namespace cipher::detail::ternary\n");
    std::fprintf(stderr, "total: %d gates\n", total);
    return 0;
}
} // namespace

// search [depth]  or  search --three-input [depth [tries]]
int main(int argc, char** argv) {
    const bool three_input = argc > 1 && std::string(argv[1]) == "--three-input";
    if (three_input) {
        --argc;
        ++argv;
    }
    const int depth = argc > 1 ? std::atoi(argv[1]) : 3;
    if (three_input) {
        return main_three_input(depth, argc > 2 ? std::atoi(argv[2]) : DEFAULT_TRIES);
    }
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
