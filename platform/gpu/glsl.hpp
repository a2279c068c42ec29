#pragma once
// The GLSL text GL compiles for one stage of a shader module (conventions in gpu.hpp).

#include "platform/gpu/types.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace platform::gpu {

// The source's "#version" line, the stage's define (VERTEX_SHADER or FRAGMENT_SHADER),
// the entry point renamed to main, then the rest of the source with its own line
// numbers. Fails when the source does not begin with "#version 330" or the entry
// point is no identifier.
std::expected<std::string, std::string> glsl_stage_source(std::string_view source, ShaderStage stage,
                                                          std::string_view entry_point);

}  // namespace platform::gpu
