#include "engine/draw_buffer.hpp"

#include <algorithm>

#include "engine/cpu_features.hpp"

namespace sga {

namespace {

constexpr std::uint32_t MULTIPLIER = 214013u;
constexpr std::uint32_t INCREMENT = 2531011u;

/// A_k and C_k for k = 0 to CAPACITY: k steps of the generator as one affine map.
struct JumpTable {
  std::array<std::uint32_t, DrawBuffer::CAPACITY + 1> multiplier{};
  std::array<std::uint32_t, DrawBuffer::CAPACITY + 1> increment{};
};

constexpr JumpTable makeJumpTable() {
  JumpTable table;
  table.multiplier[0] = 1u;
  table.increment[0] = 0u;
  for (std::size_t k = 1; k < table.multiplier.size(); ++k) {
    table.multiplier[k] = table.multiplier[k - 1] * MULTIPLIER;
    table.increment[k] = table.increment[k - 1] * MULTIPLIER + INCREMENT;
  }
  return table;
}

constexpr JumpTable JUMPS = makeJumpTable();

std::uint32_t jump(std::uint32_t state, int steps) {
  const auto k = static_cast<std::size_t>(steps);
  return JUMPS.multiplier[k] * state + JUMPS.increment[k];
}

/// Writes the `count` draws that follow `state` into `out`; each lane is independent.
[[gnu::always_inline]] inline void computeDrawsFrom(std::uint16_t* out, int count,
                                                    std::uint32_t state) {
  for (int k = 0; k < count; ++k) {
    const auto step = static_cast<std::size_t>(k + 1);
    const std::uint32_t next = JUMPS.multiplier[step] * state + JUMPS.increment[step];
    out[k] = static_cast<std::uint16_t>((next >> 16) & 0x7FFFu);
  }
}

__attribute__((target("avx2"))) void computeDrawsAvx2(std::uint16_t* out, int count,
                                                      std::uint32_t state) {
  computeDrawsFrom(out, count, state);
}

void computeDrawsBaseline(std::uint16_t* out, int count, std::uint32_t state) {
  computeDrawsFrom(out, count, state);
}

void computeDraws(std::uint16_t* out, int count, std::uint32_t state) {
  if (hasAvx2()) {
    computeDrawsAvx2(out, count, state);
  } else {
    computeDrawsBaseline(out, count, state);
  }
}

}  // namespace

std::uint32_t drawState(const DrawBuffer& buffer) {
  return jump(buffer.baseState, buffer.position);
}

void syncDraws(DrawBuffer& buffer, std::uint32_t state) {
  // The generator's future depends on its state alone: when the draws read so far end in
  // `state`, the unread ones are already the right ones.
  if (drawState(buffer) == state) {
    return;
  }
  buffer.position = 0;
  buffer.end = 0;
  buffer.baseState = state;
  buffer.endState = state;
}

void refillDraws(DrawBuffer& buffer) {
  const std::uint32_t readState = drawState(buffer);
  std::copy(buffer.draws.begin() + buffer.position, buffer.draws.begin() + buffer.end,
            buffer.draws.begin());
  buffer.end -= buffer.position;
  buffer.position = 0;
  buffer.baseState = readState;
  const int fresh = DrawBuffer::CAPACITY - buffer.end;
  computeDraws(&buffer.draws[static_cast<std::size_t>(buffer.end)], fresh, buffer.endState);
  buffer.endState = jump(buffer.endState, fresh);
  buffer.end = DrawBuffer::CAPACITY;
}

}  // namespace sga
