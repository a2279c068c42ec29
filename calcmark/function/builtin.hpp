#pragma once
// The functions every formula can call by name, behind whatever the host
// context supplies.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "calcmark/error.hpp"
#include "calcmark/function.hpp"

namespace calcmark::function::builtin {

// The built-in function of that exact (case-sensitive) name, or nothing.
// Keeps no table in memory; the returned function holds no shared state, so
// any thread may call it.
std::optional<Function> builtin_function(std::string_view name);

namespace detail {

enum class Case { Lower, Upper };

// Full Unicode case mapping of UTF-8 text (root locale: final sigma, "ß" to
// "SS"). ICU takes 32-bit lengths, so longer texts are mapped in pieces of at
// most max_piece bytes, each ending on a character boundary; a final sigma
// right at a piece's end is then not recognised.
std::expected<std::string, Error> map_case(std::string_view text, Case to, std::size_t max_piece = 1u << 30);

}  // namespace detail

}  // namespace calcmark::function::builtin
