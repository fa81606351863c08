#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cpu_features.hpp"

namespace sga {

/// fitnessOfValue of `count` values (each 0 to 2^24 - 1) into `fitness`, with the same bits.
///
/// With AVX-512 the sines are computed eight at a time to about 1/200 of a unit in the last
/// place; a sine whose value lies that close to halfway between two doubles, or closer than
/// the standard library's own error, is taken from std::sin instead. Elsewhere each value
/// goes through fitnessOfValue.
void fitnessOfValues(const std::uint32_t* values, double* fitness, std::size_t count,
                     InstructionSet instructions = InstructionSet::WIDEST);

/// fitnessOfValue of one value, with the same bits: with AVX-512 both sines in two lanes of one
/// vector, returned in a register, for a caller that waits on it.
double fitnessOfOneValue(std::uint32_t value, InstructionSet instructions = InstructionSet::WIDEST);

}  // namespace sga
