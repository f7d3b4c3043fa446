/*
 * Finds the richest instruction set the processor runs, lets an environment variable lower but
 * never raise it, and keeps each result in a function-local static, so changes to the variable
 * after the first cpu_set() call have no effect.
 */
#include "cpu_features.h"

#include <cstdlib>
#include <cstring>

#include "orvanel/environment.h"

namespace orvanel::codec {

namespace {

// Indexed by the CpuSet values, so both must keep the same order.
const char* const kNames[] = {"portable", "sse2", "ssse3", "avx2"};

CpuSet probe() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // AVX2 with the population count its paths use.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return CpuSet::avx2;
    if (__builtin_cpu_supports("ssse3")) return CpuSet::ssse3;
    if (__builtin_cpu_supports("sse2")) return CpuSet::sse2;
#endif
    return CpuSet::portable;
}

CpuSet capped(CpuSet machine) {
    CpuSet wanted;
    const char* name = std::getenv(kCpuVariable);
    // Without a recognised name, wanted stays unset and must not be read.
    if (!name || !parse_cpu_set(name, wanted)) return machine;
    return wanted < machine ? wanted : machine;
}

}  // namespace

CpuSet machine_cpu_set() {
    static const CpuSet machine = probe();
    return machine;
}

CpuSet cpu_set() {
    static const CpuSet chosen = capped(machine_cpu_set());
    return chosen;
}

const char* cpu_set_name(CpuSet set) {
    return kNames[int(set)];
}

bool parse_cpu_set(const char* name, CpuSet& set) {
    for (int i = 0; i < int(sizeof kNames / sizeof kNames[0]); ++i) {
        if (std::strcmp(name, kNames[i]) == 0) {
            set = CpuSet(i);
            return true;
        }
    }
    return false;
}

}  // namespace orvanel::codec
