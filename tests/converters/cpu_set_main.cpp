// The main of the codec tests that run once per instruction set: a set that
// ORVANEL_CPU names and this processor lacks is skipped (exit status 77,
// which ctest reports as skipped), since the codecs would only run a poorer
// set's paths again; an unknown name, or codecs that do not take the set
// asked for, fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cpu_features.h"
#include "orvanel/environment.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using orvanel::codec::CpuSet;
    if (const char* name = std::getenv(orvanel::kCpuVariable)) {
        CpuSet wanted;
        if (!orvanel::codec::parse_cpu_set(name, wanted)) {
            std::fprintf(stderr, "%s=%s names no instruction set\n", orvanel::kCpuVariable, name);
            return 1;
        }
        if (wanted > orvanel::codec::machine_cpu_set()) {
            std::printf("skipped: this processor has %s at most, not %s\n",
                        orvanel::codec::cpu_set_name(orvanel::codec::machine_cpu_set()), name);
            return 77;
        }
        // The codecs must take the set asked for, or these runs test nothing.
        if (orvanel::codec::cpu_set() != wanted) {
            std::fprintf(stderr, "the codecs took %s where %s was asked for\n",
                         orvanel::codec::cpu_set_name(orvanel::codec::cpu_set()), name);
            return 1;
        }
        std::printf("instruction set: %s\n", name);
    }
    return RUN_ALL_TESTS();
}
