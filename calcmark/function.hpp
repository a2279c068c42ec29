#pragma once
// A built-in function as the lookup hands it out: called with one value (a
// Value::Tuple when several arguments were written).

#include <expected>
#include <functional>

#include "calcmark/error.hpp"
#include "calcmark/value.hpp"

namespace calcmark {

using Function = std::function<std::expected<Value, Error>(const Value&)>;

}  // namespace calcmark
