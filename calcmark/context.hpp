#pragma once
// What the evaluator asks of its host.

#include <expected>
#include <optional>
#include <string_view>

#include "calcmark/error.hpp"
#include "calcmark/value.hpp"

namespace calcmark {

class Context {
public:
    virtual ~Context() = default;
    // The value bound to a variable name; nothing when the host binds none.
    virtual std::optional<Value> get_value(std::string_view name) const = 0;
    // The host's own function. Error::UnboundFunction declines the name, so
    // the built-in functions are tried; any other error is final.
    virtual std::expected<Value, Error> invoke_function(std::string_view name, const Value& argument) const = 0;

protected:
    Context() = default;
    Context(const Context&) = default;
    Context& operator=(const Context&) = default;
};

// A context that binds nothing: only the built-in functions answer.
class EmptyContext final : public Context {
public:
    std::optional<Value> get_value(std::string_view) const override { return std::nullopt; }
    std::expected<Value, Error> invoke_function(std::string_view name, const Value&) const override {
        return std::unexpected(Error::unbound_function(std::string(name)));
    }
};

}  // namespace calcmark
