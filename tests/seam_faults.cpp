// Linked into kalmo_faults in place of the program's faults_none.cpp: fails a chosen occurrence
// of an operation of the seam, in process, the same on Linux and Windows.
//
//   KALMO_SEAM_FAULT="create_unnamed:1:not_supported"   the 1st create_unnamed fails so
//   KALMO_SEAM_FAULT="sync:2+:io,link_unnamed:1:exists" the 2nd sync and every later one fail
//   KALMO_SEAM_FAULT="durability=in_order"              the file system taken to log in order
//                                                       (or step_by_step, names_with_files,
//                                                       not_kept), whatever it is
//   KALMO_SEAM_TRACE=/path/to/log                       each operation is appended to the log as
//                                                       "name count\n"
//
// A kind is one of no_room, not_supported, exists, missing, link, busy, permission, io, other;
// the error given back carries the system's usual number for it, for the reason line.
#include "driver/faults.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace driver::sys {

namespace {

struct KindName {
    const char* name;
    Fault fault;
    int code;
};

// On Windows the C run-time has no EOPNOTSUPP of its own meaning: ENOSYS is what the platform's
// refusals carry there.
#ifdef _WIN32
constexpr int NOT_SUPPORTED_CODE = ENOSYS;
#else
constexpr int NOT_SUPPORTED_CODE = EOPNOTSUPP;
#endif

constexpr std::array<KindName, 9> KINDS = {{
    {"no_room", Fault::no_room, ENOSPC},
    {"not_supported", Fault::not_supported, NOT_SUPPORTED_CODE},
    {"exists", Fault::exists, EEXIST},
    {"missing", Fault::missing, ENOENT},
    {"link", Fault::link, ELOOP},
    {"busy", Fault::busy, EBUSY},
    {"permission", Fault::permission, EACCES},
    {"io", Fault::io, EIO},
    {"other", Fault::other, EINVAL},
}};

struct Planned {
    std::string operation;
    long nth = 0;
    bool onwards = false;
    Error error;
};

struct Counted {
    std::string operation;
    long count = 0;
};

std::vector<Planned> planned;
std::vector<Counted> counted;
bool durability_given = false;
Durability durability_as_given = Durability::step_by_step;

constexpr char DURABILITY_ITEM[] = "durability=";
struct DurabilityName {
    const char* name;
    Durability durability;
};
constexpr std::array<DurabilityName, 4> DURABILITIES = {{
    {"step_by_step", Durability::step_by_step},
    {"names_with_files", Durability::names_with_files},
    {"in_order", Durability::in_order},
    {"not_kept", Durability::not_kept},
}};
std::FILE* trace = nullptr;
bool parsed = false;

// "name:N[+]:kind", comma-separated; an item that does not read so is left out.
void parse() {
    parsed = true;
    if (const char* log = std::getenv("KALMO_SEAM_TRACE"); log != nullptr) {
        trace = std::fopen(log, "a");
    }
    const char* setting = std::getenv("KALMO_SEAM_FAULT");
    if (setting == nullptr) {
        return;
    }
    const std::string all(setting);
    for (std::size_t at = 0; at <= all.size();) {
        const std::size_t end = std::min(all.find(',', at), all.size());
        const std::string item = all.substr(at, end - at);
        at = end + 1;
        if (item.starts_with(DURABILITY_ITEM)) {
            const std::string kind = item.substr(std::strlen(DURABILITY_ITEM));
            for (const DurabilityName& d : DURABILITIES) {
                if (kind == d.name) {
                    durability_given = true;
                    durability_as_given = d.durability;
                }
            }
            continue;
        }
        const std::size_t first = item.find(':');
        const std::size_t second = item.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        Planned p;
        p.operation = item.substr(0, first);
        const std::string count = item.substr(first + 1, second - first - 1);
        p.nth = std::strtol(count.c_str(), nullptr, 10);
        p.onwards = !count.empty() && count.back() == '+';
        const std::string kind = item.substr(second + 1);
        for (const KindName& k : KINDS) {
            if (kind == k.name) {
                p.error = {k.fault, k.code};
            }
        }
        if (p.error.fault != Fault::none && p.nth > 0) {
            planned.push_back(p);
        }
    }
}

} // namespace

bool fault_due(const char* operation, Error& error) {
    if (!parsed) {
        parse();
    }
    long count = 0;
    for (Counted& c : counted) {
        if (c.operation == operation) {
            count = ++c.count;
        }
    }
    if (count == 0) {
        counted.push_back({operation, 1});
        count = 1;
    }
    if (trace != nullptr) {
        (void)std::fprintf(trace, "%s %ld\n", operation, count);
        (void)std::fflush(trace);
    }
    for (const Planned& p : planned) {
        if (p.operation == operation && (count == p.nth || (p.onwards && count > p.nth))) {
            error = p.error;
            return true;
        }
    }
    return false;
}

bool durability_named(Durability& durability) {
    if (!parsed) {
        parse();
    }
    durability = durability_as_given;
    return durability_given;
}

} // namespace driver::sys
