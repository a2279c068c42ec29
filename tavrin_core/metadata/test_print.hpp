#pragma once
// How the tests print face values in their failure messages.

#include "tavrin_core/metadata/formula/formula.hpp"

#include <ostream>

namespace tavrin_core::metadata {

inline void PrintTo(const FormulaValue& value, std::ostream* os) { *os << value.fmt_debug(); }

}  // namespace tavrin_core::metadata
