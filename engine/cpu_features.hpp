#pragma once

namespace sga {

/// The hottest loops are compiled for several instruction sets and pick their copy by a test
/// of the processor at the call; every copy gives the same results. (A test at the call rather
/// than load-time function clones, which resolve before sanitizer runtimes such as
/// ThreadSanitizer's have started.)
enum class InstructionSet {
  WIDEST,    ///< the widest the processor has
  AVX512,    ///< AVX-512 F, BW and VL, with AVX2, BMI2 and FMA
  AVX2,      ///< AVX2
  BASELINE,  ///< what every x86-64 processor has
};

/// True when the processor has AVX2.
inline bool hasAvx2() {
  return __builtin_cpu_supports("avx2");
}

/// True when the processor has what InstructionSet::AVX512 names.
inline bool hasAvx512() {
  return hasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("fma");
}

/// True when the processor can run the copies for `set`.
inline bool supports(InstructionSet set) {
  switch (set) {
    case InstructionSet::AVX512:
      return hasAvx512();
    case InstructionSet::AVX2:
      return hasAvx2();
    default:
      return true;
  }
}

/// The copies to run for `wanted`: WIDEST resolved on this processor, anything else as it is
/// (it must be supported).
inline InstructionSet resolve(InstructionSet wanted) {
  if (wanted != InstructionSet::WIDEST) {
    return wanted;
  }
  return hasAvx512() ? InstructionSet::AVX512
         : hasAvx2() ? InstructionSet::AVX2
                     : InstructionSet::BASELINE;
}

}  // namespace sga
