#include "base/FusedProducts.h"

#include <atomic>

#include "base/ExactPower.h"

namespace dtm {

namespace {

bool AskProcessor() noexcept {
#if defined(__FP_FAST_FMA)
  // The program would not have started on a processor without it.
  return true;
#elif defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // The first question may come before the library's own constructor has
  // read the processor's features. The instruction is encoded as AVX, and
  // the library reports AVX only where the system saves its registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

std::atomic<bool> forceSplit{false};

}  // namespace

bool ProcessorHasFma() noexcept {
  static const bool has = AskProcessor();
  return has;
}

Products LoopProducts() noexcept {
  if (forceSplit.load(std::memory_order_relaxed)) return Products::Split;
  return ProcessorHasFma() ? Products::Fused : Products::Split;
}

namespace testing_only {

void ForceSplitProducts(bool on) noexcept { forceSplit.store(on, std::memory_order_relaxed); }

}  // namespace testing_only

}  // namespace dtm
