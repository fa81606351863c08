#pragma once

#include <string>

/// Names the cases of a parameterised test by their parameter's `name` field.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};
