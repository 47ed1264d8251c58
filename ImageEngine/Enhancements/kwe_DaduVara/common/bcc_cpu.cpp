// Run-time choice of the AVX2 pixel loops (see bcc_cpu.h).
#include "common/bcc_cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> gAllowAvx2{true};

/// The processor has AVX2 and the environment does not forbid it (read once).
bool MachineAvx2() {
#if BCC_CPU_DISPATCH
  static const bool have = [] {
    const char* off = std::getenv("DADUVARA_NO_AVX2");
    const bool forbidden = off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0;
    __builtin_cpu_init();  // also when first asked before the constructors ran
    return !forbidden && __builtin_cpu_supports("avx2");
  }();
  return have;
#else
  return false;
#endif
}

}  // namespace

bool BccCpuHasAvx2() { return gAllowAvx2.load(std::memory_order_relaxed) && MachineAvx2(); }

void BccCpuAllowAvx2(bool allow) { gAllowAvx2.store(allow, std::memory_order_relaxed); }
