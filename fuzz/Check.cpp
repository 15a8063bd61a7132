/*
 * Ends the fuzz run by abort when a rule fails, after printing that rule.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTargets.h"

namespace BrisvelFuzz {

void Check(bool condition, const char* rule) {
    if (!condition) {
        std::fprintf(stderr, "fuzz: rule broken: %s\n", rule);
        std::fflush(stderr);
        std::abort();
    }
}

}  // namespace BrisvelFuzz
