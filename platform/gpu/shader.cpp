// Shader texts: the binding pragmas and the per-stage text.

#include "platform/gpu/glsl.hpp"
#include "platform/gpu/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace platform::gpu {
namespace {

// ASCII letters, digits and '_' only, with no leading digit. Empty text is rejected.
bool is_identifier(std::string_view text) noexcept {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Also strips '\r', so lines that end in "\r\n" compare the same as lines that end in "\n".
std::string_view trim(std::string_view text) noexcept {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The whole word must be digits that fit in 32 bits. "1x", "-1" and values above 4294967295 all
// give nullopt.
std::optional<std::uint32_t> parse_index(std::string_view word) noexcept {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// The first line, which must be the version line, and the rest.
std::expected<std::pair<std::string_view, std::string_view>, std::string> split_version(std::string_view source) {
    std::size_t end = source.find('\n');
    std::string_view first = source.substr(0, end);
    std::string_view words = trim(first);
    // Only the number is checked, so "#version 330" without a profile passes and "#version 450"
    // fails.
    if (!words.starts_with("#version") || split_words(words).size() < 2 || split_words(words)[1] != "330")
        return std::unexpected(std::string("the text must begin with the line \"#version 330 core\""));
    // With no newline the rest is empty, so a text made only of a version line still splits.
    std::string_view rest = end == std::string_view::npos ? std::string_view{} : source.substr(end + 1);
    return std::pair{first, rest};
}

}  // namespace

std::expected<std::string, std::string> glsl_stage_source(std::string_view source, ShaderStage stage,
                                                          std::string_view entry_point) {
    auto parts = split_version(source);
    if (!parts) return std::unexpected(parts.error());
    if (!is_identifier(entry_point))
        return std::unexpected(fmt::format("the entry point \"{}\" is not an identifier", entry_point));
    // The version line is kept exactly as written, because GLSL requires it to come before any
    // other directive.
    std::string text(parts->first);
    text += stage == ShaderStage::Vertex ? "\n#define VERTEX_SHADER 1\n" : "\n#define FRAGMENT_SHADER 1\n";
    // The define turns the chosen entry point into the main that GLSL requires. It is skipped when
    // the entry point is already named main.
    if (entry_point != "main") text += fmt::format("#define {} main\n", entry_point);
    text += "#line 2\n";
    text += parts->second;
    return text;
}

namespace detail {

Result<ShaderModuleState> parse_shader(std::string label, std::string source) {
    const auto fail = [&](std::string_view why) {
        return std::unexpected(fmt::format("Failed to create shader module '{}': {}", label, why));
    };
    // The version is checked before scanning, so a text without one reports only that.
    if (auto parts = split_version(source); !parts) return fail(parts.error());

    ShaderModuleState state;
    std::string_view text = source;
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.starts_with("#pragma")) continue;
        auto words = split_words(line);
        if (words.size() >= 2 && words[1] == "clip_position") {
            const auto location = words.size() == 3 ? parse_index(words[2]) : std::nullopt;
            if (!location || *location >= 16 || state.clip_position)
                return fail(fmt::format("line {}: clip_position takes one vertex location, once", line_number));
            state.clip_position = *location;
            continue;
        }
        if (words.size() < 2 || (words[1] != "bind_texture" && words[1] != "bind_uniform")) continue;

        std::vector<std::uint32_t> numbers;
        // A bad number is reported before the count check, so "bind_texture t x" names "x".
        for (std::size_t i = 3; i < words.size(); ++i) {
            auto number = parse_index(words[i]);
            if (!number)
                return fail(fmt::format("line {}: \"{}\" is no group or binding number", line_number, words[i]));
            numbers.push_back(*number);
        }
        const bool texture = words[1] == "bind_texture";
        const bool counts_fit = texture ? numbers.size() == 2 || numbers.size() == 4 : numbers.size() == 2;
        if (words.size() < 3 || !is_identifier(words[2]) || !counts_fit) {
            return fail(fmt::format("line {}: {}", line_number,
                                    texture ? "bind_texture takes a uniform name, a group and a binding, then "
                                              "optionally the sampler's group and binding"
                                            : "bind_uniform takes a uniform block name, a group and a binding"));
        }
        std::string name(words[2]);
        // Textures and uniform blocks share one set of names, so no name may be bound twice across
        // the two kinds.
        const bool seen =
            std::any_of(state.textures.begin(), state.textures.end(), [&](auto& t) { return t.name == name; }) ||
            std::any_of(state.uniforms.begin(), state.uniforms.end(), [&](auto& u) { return u.name == name; });
        if (seen) return fail(fmt::format("line {}: \"{}\" is bound twice", line_number, name));
        if (texture) {
            ShaderTexture binding{name, Slot{numbers[0], numbers[1]}, std::nullopt};
            if (numbers.size() == 4) binding.sampler = Slot{numbers[2], numbers[3]};
            state.textures.push_back(std::move(binding));
        } else {
            state.uniforms.push_back(ShaderUniform{name, Slot{numbers[0], numbers[1]}});
        }
    }
    // The label and source are moved in only after every line has passed.
    state.label = std::move(label);
    state.source = std::move(source);
    return state;
}

}  // namespace detail
}  // namespace platform::gpu
