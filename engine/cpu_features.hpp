#pragma once

namespace sga {

/// True when the processor has AVX2. The hottest loops are compiled twice, for AVX2 and for
/// the baseline instruction set, and pick their copy with this test; both copies give the
/// same results. (A test at the call rather than load-time function clones, which resolve
/// before sanitizer runtimes such as ThreadSanitizer's have started.)
inline bool hasAvx2() {
  return __builtin_cpu_supports("avx2");
}

}  // namespace sga
