// Recording command encoders and render passes, each call checked as it is made so
// that a wrong one is reported with what it was.

#include "platform/gpu/state.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace platform::gpu {

using detail::Access;

namespace detail {

// Only the first error is kept, and later ones are dropped. While a pass is open, the error is
// prefixed with the pass's label.
void EncoderState::fail(std::string_view message) {
    if (error) return;
    error = pass ? fmt::format("render pass '{}': {}", pass->label, message) : std::string(message);
}

}  // namespace detail

namespace {

// Uint16 takes 2 bytes, and any other format takes 4.
std::uint64_t index_size(IndexFormat format) { return format == IndexFormat::Uint16 ? 2 : 4; }

// The size is four bytes times the format's position in VertexFormat, counting from one, so the
// enum's order decides each size. For example, position 0 is 4 bytes and position 3 is 16.
std::uint64_t attribute_size(VertexFormat format) { return 4 * (static_cast<std::uint64_t>(format) + 1); }

// The bytes one draw reads from a vertex buffer for `count` steps.
std::uint64_t bytes_needed(const VertexBufferLayout& layout, std::uint32_t last_step) {
    // end is the furthest byte any attribute reaches within one step.
    std::uint64_t end = 0;
    for (const auto& attribute : layout.attributes)
        end = std::max(end, attribute.offset + attribute_size(attribute.format));
    // For example, with a stride of 16 and attributes spanning bytes 0 to 16, a last step of 2
    // needs 32 + 16 = 48 bytes.
    return layout.array_stride * last_step + end;
}

}  // namespace

// Any open pass is dropped and the serial is bumped before anything else, so every RenderPass
// handed out earlier stops working. The returned handle carries the new serial even when a check
// below fails.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& descriptor) {
    auto* encoder = state_.get();
    encoder->pass.reset();
    ++encoder->pass_serial;
    RenderPass pass(encoder, encoder->pass_serial);
    if (encoder->finished) {
        encoder->fail("a render pass was begun after the encoder was finished");
        return pass;
    }
    encoder->pass = detail::EncoderState::Pass{};
    encoder->pass->label = descriptor.label;
    // The slot vectors are sized to the device limits, so the index checks in set_bind_group and
    // set_vertex_buffer compare against these limits.
    encoder->pass->groups.resize(encoder->limits.max_bind_groups);
    encoder->pass->vertex_buffers.resize(encoder->limits.max_vertex_buffers);
    // Exactly one colour attachment is accepted.
    if (descriptor.color_attachments.size() != 1) {
        encoder->fail(
            fmt::format("it has {} colour attachments, exactly 1 is offered", descriptor.color_attachments.size()));
        return pass;
    }
    const auto& attachment = descriptor.color_attachments[0];
    const auto& target = Access::state(attachment.view);
    if (!target) {
        encoder->fail("its colour attachment has no view");
        return pass;
    }
    if (!has(target->usage, TextureUsage::RenderAttachment)) {
        encoder->fail(fmt::format("texture '{}' has no render-attachment usage", target->label));
        return pass;
    }
    encoder->pass->target = target;
    // BeginPass is recorded only after every check has passed, and the target is stored first for
    // set_pipeline and check_draw to use.
    encoder->commands.emplace_back(detail::cmd::BeginPass{descriptor.label, target, attachment.ops.clear});
    return pass;
}

// The open pass is dropped and the serial bumped, so a pass still held by a caller can record
// nothing more. The commands are moved into the new buffer, leaving the encoder's list behind.
Result<CommandBuffer> CommandEncoder::finish() {
    auto* encoder = state_.get();
    encoder->pass.reset();
    ++encoder->pass_serial;
    if (encoder->finished)
        return std::unexpected(fmt::format("Failed to record '{}': it was finished before", encoder->label));
    // finished is set before the error test, so a second finish on a failed encoder reports
    // "finished before", not the error again.
    encoder->finished = true;
    if (encoder->error)
        return std::unexpected(fmt::format("Failed to record '{}': {}", encoder->label, *encoder->error));
    auto buffer = std::make_shared<detail::CommandBufferState>();
    buffer->label = encoder->label;
    buffer->commands = std::move(encoder->commands);
    return Access::wrap<CommandBuffer>(std::move(buffer));
}

// A null encoder_ means end() ran on this handle, and then the call is ignored without an error. A
// different serial means a newer pass or finish came after this handle was made.
bool RenderPass::usable(std::string_view call) {
    if (encoder_ == nullptr || encoder_->failed()) return false;
    if (encoder_->pass_serial != serial_ || !encoder_->pass) {
        encoder_->fail(fmt::format("{} on a render pass that has ended", call));
        return false;
    }
    return true;
}

void RenderPass::set_pipeline(const RenderPipeline& pipeline) {
    if (!usable("set_pipeline")) return;
    auto* pass = &*encoder_->pass;
    const auto& state = Access::state(pipeline);
    if (!state) return encoder_->fail("set_pipeline: there is no pipeline");
    // The pipeline's target format must be the pass target's format, and the pipeline is kept for
    // check_draw.
    if (state->target.format != pass->target->format)
        return encoder_->fail(fmt::format("pipeline '{}' draws {}, the target '{}' is {}", state->label,
                                          to_text(state->target.format), pass->target->label,
                                          to_text(pass->target->format)));
    pass->pipeline = state;
    encoder_->commands.emplace_back(detail::cmd::SetPipeline{state});
}

void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& group,
                                std::span<const std::uint32_t> dynamic_offsets) {
    if (!usable("set_bind_group")) return;
    auto* pass = &*encoder_->pass;
    const auto& state = Access::state(group);
    if (index >= pass->groups.size())
        return encoder_->fail(
            fmt::format("bind group index {} is over the limit of {}", index, pass->groups.size() - 1));
    if (!state) return encoder_->fail(fmt::format("bind group {}: there is no bind group", index));
    // There must be one offset per dynamic buffer entry. They are used in the order state->entries
    // yields those entries.
    if (dynamic_offsets.size() != state->layout->dynamic_count())
        return encoder_->fail(fmt::format("bind group '{}' has {} dynamic entries, {} offsets were given", state->label,
                                          state->layout->dynamic_count(), dynamic_offsets.size()));
    std::size_t next = 0;
    for (const auto& [binding, resource] : state->entries) {
        auto* buffer = std::get_if<detail::BoundBuffer>(&resource);
        if (!buffer || !buffer->dynamic) continue;
        const std::uint64_t offset = dynamic_offsets[next++];
        if (offset % encoder_->limits.min_uniform_buffer_offset_alignment != 0)
            return encoder_->fail(fmt::format("dynamic offset {} of bind group '{}' is not a multiple of {}", offset,
                                              state->label, encoder_->limits.min_uniform_buffer_offset_alignment));
        // For example, a binding at 0 of size 64 in a 256-byte buffer fails with dynamic offset
        // 256, because 0 + 256 + 64 > 256.
        if (buffer->offset + offset + buffer->size > buffer->buffer->size)
            return encoder_->fail(
                fmt::format("dynamic offset {} of bind group '{}' reaches past the end of buffer '{}'", offset,
                            state->label, buffer->buffer->label));
    }
    detail::cmd::SetBindGroup command{index, state, {dynamic_offsets.begin(), dynamic_offsets.end()}};
    // The bind group is kept in its slot for check_draw, and a later call for the same index
    // replaces it.
    pass->groups[index] = command;
    encoder_->commands.emplace_back(std::move(command));
}

void RenderPass::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset,
                                   std::optional<std::uint64_t> size) {
    if (!usable("set_vertex_buffer")) return;
    auto* pass = &*encoder_->pass;
    const auto& state = Access::state(buffer);
    if (slot >= pass->vertex_buffers.size())
        return encoder_->fail(
            fmt::format("vertex buffer slot {} is over the limit of {}", slot, pass->vertex_buffers.size() - 1));
    if (!state) return encoder_->fail(fmt::format("vertex buffer slot {}: there is no buffer", slot));
    if (!has(state->usage, BufferUsage::Vertex))
        return encoder_->fail(fmt::format("buffer '{}' has no vertex usage", state->label));
    // The offset is tested against the buffer size before state->size - offset is computed, so
    // that subtraction cannot wrap. For a 100-byte buffer bound at 96, no size binds 4 bytes and a
    // size of 8 fails.
    if (offset % 4 != 0 || offset > state->size || size.value_or(0) > state->size - offset)
        return encoder_->fail(fmt::format("vertex buffer '{}' ({} bytes) cannot be bound from {}", state->label,
                                          state->size, offset));
    detail::cmd::SetVertexBuffer command{slot, state, offset, size.value_or(state->size - offset)};
    pass->vertex_buffers[slot] = command;
    encoder_->commands.emplace_back(std::move(command));
}

void RenderPass::set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset,
                                  std::optional<std::uint64_t> size) {
    if (!usable("set_index_buffer")) return;
    auto* pass = &*encoder_->pass;
    const auto& state = Access::state(buffer);
    if (!state) return encoder_->fail("set_index_buffer: there is no buffer");
    if (!has(state->usage, BufferUsage::Index))
        return encoder_->fail(fmt::format("buffer '{}' has no index usage", state->label));
    // These are the same bounds as for a vertex buffer, except that the offset must be a multiple
    // of the index size.
    if (offset % index_size(format) != 0 || offset > state->size || size.value_or(0) > state->size - offset)
        return encoder_->fail(fmt::format("index buffer '{}' ({} bytes) cannot be bound from {}", state->label,
                                          state->size, offset));
    detail::cmd::SetIndexBuffer command{state, format, offset, size.value_or(state->size - offset)};
    pass->index_buffer = command;
    encoder_->commands.emplace_back(std::move(command));
}

void RenderPass::set_blend_constant(const Color& color) {
    if (!usable("set_blend_constant")) return;
    encoder_->commands.emplace_back(detail::cmd::SetBlendConstant{color});
}

// Checks the pass's bound state against the current pipeline, and on the first problem records an
// error prefixed with the call's name, then returns false.
bool RenderPass::check_draw(std::string_view call, Range vertices, Range instances, bool indexed) {
    if (!usable(call)) return false;
    auto* pass = &*encoder_->pass;
    const auto fail = [&](std::string why) {
        encoder_->fail(fmt::format("{}: {}", call, why));
        return false;
    };
    if (!pass->pipeline) return fail("no pipeline is set");
    if (vertices.start > vertices.end || instances.start > instances.end) return fail("a range ends before it starts");
    if (instances.start != 0) return fail("a first instance other than 0 is not offered");
    const auto& pipeline = *pass->pipeline;
    const auto& groups = pipeline.layout->groups;
    // Each bind group in the pipeline's layout must be bound, must fit its layout, and must not
    // hold the pass's own target as a texture.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& bound = pass->groups[g];
        if (!bound) return fail(fmt::format("bind group {} is not set for pipeline '{}'", g, pipeline.label));
        if (!detail::compatible(*groups[g], *bound->group->layout))
            return fail(fmt::format("bind group '{}' at {} does not fit layout '{}' of pipeline '{}'",
                                    bound->group->label, g, groups[g]->label, pipeline.label));
        for (const auto& [binding, resource] : bound->group->entries) {
            auto* texture = std::get_if<std::shared_ptr<detail::TextureState>>(&resource);
            if (texture && *texture == pass->target)
                return fail(fmt::format("texture '{}' is read while the pass draws into it", pass->target->label));
        }
    }
    // Each uniform the pipeline reads must fit within the bytes its bound buffer gives. Every
    // group was already confirmed bound by the loop above.
    for (const auto& uniform : pipeline.uniforms) {
        const auto& bound = *pass->groups[uniform.buffer.group];
        const auto* resource = bound.group->find(uniform.buffer.binding);
        const auto& buffer = std::get<detail::BoundBuffer>(*resource);
        if (buffer.size < uniform.size)
            return fail(fmt::format("\"{}\" reads {} bytes, bind group '{}' gives {}", uniform.name, uniform.size,
                                    bound.group->label, buffer.size));
    }
    for (std::size_t slot = 0; slot < pipeline.buffers.size(); ++slot) {
        const auto& layout = pipeline.buffers[slot];
        const auto& bound = pass->vertex_buffers[slot];
        if (!bound)
            return fail(fmt::format("vertex buffer slot {} is not set for pipeline '{}'", slot, pipeline.label));
        const bool per_instance = layout.step_mode == VertexStepMode::Instance;
        // For an indexed draw, buffers stepped per vertex are skipped, because the indices pick
        // the vertices. Buffers stepped per instance are still checked.
        if (indexed && !per_instance) continue;  // the indices decide, as WebGPU leaves them unchecked
        const Range steps = per_instance ? instances : vertices;
        // An empty range reads nothing. Otherwise the last step read is end - 1: vertices 0 to 3
        // with a stride of 16 and a step end of 16 need 48 bytes, so a 40-byte binding fails.
        if (steps.end > steps.start && bytes_needed(layout, steps.end - 1) > bound->size)
            return fail(fmt::format("vertex buffer '{}' holds {} bytes, the draw reads {}", bound->buffer->label,
                                    bound->size, bytes_needed(layout, steps.end - 1)));
    }
    return true;
}

// The draw is recorded only when every check passes.
void RenderPass::draw(Range vertices, Range instances) {
    if (!check_draw("draw", vertices, instances, false)) return;
    encoder_->commands.emplace_back(detail::cmd::Draw{vertices, instances});
}

void RenderPass::draw_indexed(Range indices, std::int32_t base_vertex, Range instances) {
    if (!check_draw("draw_indexed", indices, instances, true)) return;
    const auto& index = encoder_->pass->index_buffer;
    // The index buffer is required only here, after the shared checks in check_draw.
    if (!index) return encoder_->fail("draw_indexed: no index buffer is set");
    // The product is taken in 64 bits so it cannot overflow. With Uint16 indices ending at 10, it
    // needs 20 bytes, so a 16-byte binding fails.
    if (std::uint64_t{indices.end} * index_size(index->format) > index->size)
        return encoder_->fail(fmt::format("draw_indexed: indices {} to {} reach past the {} bytes of index buffer '{}'",
                                          indices.start, indices.end, index->size, index->buffer->label));
    encoder_->commands.emplace_back(detail::cmd::DrawIndexed{indices, base_vertex, instances});
}

void RenderPass::end() {
    // The pass is closed only if this handle still matches the serial, so ending a stale handle
    // leaves a newer pass open.
    if (encoder_ != nullptr && encoder_->pass_serial == serial_) encoder_->pass.reset();
    encoder_ = nullptr;
}

}  // namespace platform::gpu
