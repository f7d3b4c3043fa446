// The instruction sets the codecs have paths for, and the one probe that
// says which of them this processor runs. ORVANEL_CPU (environment.h) caps
// the choice, so that the tests run every path on one machine.
#pragma once

namespace orvanel::codec {

// Each set includes the ones before it.
enum class CpuSet { portable, sse2, ssse3, avx2 };

// The richest set this processor has, capped by ORVANEL_CPU when it names
// a set. Probed once; safe to call from any thread.
CpuSet cpu_set();

// The richest set this processor has, whatever ORVANEL_CPU says.
CpuSet machine_cpu_set();

// "portable", "sse2", "ssse3", "avx2".
const char* cpu_set_name(CpuSet set);
// The set of that name; false for another name.
bool parse_cpu_set(const char* name, CpuSet& set);

}  // namespace orvanel::codec
