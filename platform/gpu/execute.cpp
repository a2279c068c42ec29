// Running recorded commands as GL calls on the main thread.

#include "platform/gpu/state.hpp"

#include <fmt/format.h>

#include <array>

namespace platform::gpu::detail {
namespace {

// Turns a recorded command list into GL calls for one submission. execute first realizes every
// target, buffer, texture and sampler the list names, then picks how to run it. It runs the list
// once whole, or, when every pass draws into one target that keeps its pixels, once per changed
// rectangle under a scissor; the rectangles come from that target's FrameHistory. run_commands
// walks the list keeping a PassState of pointers into it, applies a pipeline's fixed state as soon
// as it is set, and leaves vertex, texture and uniform bindings to bind_resources at each draw.
// The switch helpers map the API's enums to GL constants.
GLenum gl_factor(BlendFactor factor) {
    switch (factor) {
    case BlendFactor::Zero: return GL_ZERO;
    case BlendFactor::One: return GL_ONE;
    case BlendFactor::Src: return GL_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return GL_DST_COLOR;
    case BlendFactor::OneMinusDst: return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return GL_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::SrcAlphaSaturated: return GL_SRC_ALPHA_SATURATE;
    case BlendFactor::Constant: return GL_CONSTANT_COLOR;
    case BlendFactor::OneMinusConstant: return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    // Reached only for a value outside the enumerators; the other two helpers fall back the same
    // way, to GL_FUNC_ADD and GL_TRIANGLES.
    return GL_ONE;
}

GLenum gl_operation(BlendOperation operation) {
    switch (operation) {
    case BlendOperation::Add: return GL_FUNC_ADD;
    case BlendOperation::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOperation::ReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOperation::Min: return GL_MIN;
    case BlendOperation::Max: return GL_MAX;
    }
    return GL_FUNC_ADD;
}

GLenum gl_mode(PrimitiveTopology topology) {
    switch (topology) {
    case PrimitiveTopology::PointList: return GL_POINTS;
    case PrimitiveTopology::LineList: return GL_LINES;
    case PrimitiveTopology::LineStrip: return GL_LINE_STRIP;
    case PrimitiveTopology::TriangleList: return GL_TRIANGLES;
    case PrimitiveTopology::TriangleStrip: return GL_TRIANGLE_STRIP;
    }
    return GL_TRIANGLES;
}

// Sets every piece of state the pipeline owns on each call, disabling as well as enabling, so
// nothing from the previous pipeline carries over; bindings are left to bind_resources at draw
// time.
void apply_pipeline_state(const RenderPipelineState& pipeline) {
    glUseProgram(pipeline.program);
    const auto& target = pipeline.target;
    if (target.blend) {
        glEnable(GL_BLEND);
        const auto& [color, alpha] = *target.blend;
        glBlendFuncSeparate(gl_factor(color.src_factor), gl_factor(color.dst_factor), gl_factor(alpha.src_factor),
                            gl_factor(alpha.dst_factor));
        glBlendEquationSeparate(gl_operation(color.operation), gl_operation(alpha.operation));
    } else {
        glDisable(GL_BLEND);
    }
    const auto mask = target.write_mask;
    glColorMask(has(mask, ColorWrite::Red), has(mask, ColorWrite::Green), has(mask, ColorWrite::Blue),
                has(mask, ColorWrite::Alpha));
    const auto& primitive = pipeline.primitive;
    glFrontFace(primitive.front_face == FrontFace::Ccw ? GL_CCW : GL_CW);
    if (primitive.cull_mode) {
        glEnable(GL_CULL_FACE);
        glCullFace(*primitive.cull_mode == Face::Front ? GL_FRONT : GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
    glPolygonMode(GL_FRONT_AND_BACK, primitive.polygon_mode == PolygonMode::Fill   ? GL_FILL
                                     : primitive.polygon_mode == PolygonMode::Line ? GL_LINE
                                                                                   : GL_POINT);
    // The restart index is the largest value of the strip's index type, 65535 for Uint16 and
    // 4294967295 for Uint32; without a strip index format restart is off and those values are
    // ordinary indices.
    if (primitive.strip_index_format) {
        glEnable(GL_PRIMITIVE_RESTART);
        glPrimitiveRestartIndex(*primitive.strip_index_format == IndexFormat::Uint16 ? 0xFFFFu : 0xFFFFFFFFu);
    } else {
        glDisable(GL_PRIMITIVE_RESTART);
    }
}

// What a pass has set so far, as GL needs it at each draw.
struct PassState {
    // The pointers point into the command list being run, so that list must outlive the pass;
    // group and slot numbers from commands index these arrays directly, 8 groups and 16 vertex
    // slots.
    const RenderPipelineState* pipeline = nullptr;
    std::array<const cmd::SetBindGroup*, 8> groups{};
    std::array<const cmd::SetVertexBuffer*, 16> vertex_buffers{};
    const cmd::SetIndexBuffer* index_buffer = nullptr;
};

// The byte offset a bound buffer entry starts at, with its dynamic offset.
std::uint64_t entry_offset(const cmd::SetBindGroup& bound, std::uint32_t binding) {
    // Each dynamic buffer entry takes the next value of bound.offsets in entry order, so the
    // counter tracks which offset belongs to which entry. Example: entries 0 (dynamic, offset 0),
    // 1 (static, offset 256), 2 (dynamic, offset 64) with offsets {512, 1024}: binding 2 gives 64
    // + 1024 = 1088. A binding that is absent or not a buffer gives 0.
    std::size_t dynamic = 0;
    for (const auto& [number, resource] : bound.group->entries) {
        auto* buffer = std::get_if<BoundBuffer>(&resource);
        if (!buffer) continue;
        if (number == binding) return buffer->offset + (buffer->dynamic ? bound.offsets[dynamic] : 0);
        if (buffer->dynamic) ++dynamic;
    }
    return 0;
}

// Re-binds everything a draw reads on every draw, since the Set commands only record pointers.
// Needs a pipeline set, a vertex buffer bound for each of the pipeline's buffer slots, and each
// bind group its textures and uniforms refer to; std::get throws std::bad_variant_access if an
// entry holds another kind of resource.
void bind_resources(const PassState& pass, std::uint32_t& enabled_attributes) {
    const auto& pipeline = *pass.pipeline;
    std::uint32_t wanted = 0;
    for (std::size_t slot = 0; slot < pipeline.buffers.size(); ++slot) {
        const auto& layout = pipeline.buffers[slot];
        const auto& bound = *pass.vertex_buffers[slot];
        glBindBuffer(GL_ARRAY_BUFFER, bound.buffer->name);
        for (const auto& attribute : layout.attributes) {
            const auto location = attribute.shader_location;
            // wanted gathers the locations this pipeline uses, one bit each; the disabling loop
            // below covers only locations 0 to 15.
            wanted |= 1u << location;
            glEnableVertexAttribArray(location);
            // The component count is the format's enum value plus one, always read as GL_FLOAT;
            // the pointer argument is a byte offset into the bound GL_ARRAY_BUFFER: the vertex
            // buffer's offset plus the attribute's.
            glVertexAttribPointer(
                location, static_cast<GLint>(attribute.format) + 1, GL_FLOAT, GL_FALSE,
                static_cast<GLsizei>(layout.array_stride),
                reinterpret_cast<const void*>(static_cast<std::uintptr_t>(bound.offset + attribute.offset)));
            glVertexAttribDivisor(location, layout.step_mode == VertexStepMode::Instance ? 1 : 0);
        }
    }
    // Turns off only locations that were on and are not wanted now; for example enabled 0b0111 and
    // wanted 0b0101 disables location 1 alone.
    for (std::uint32_t location = 0; location < 16; ++location)
        if ((enabled_attributes & ~wanted) & (1u << location)) glDisableVertexAttribArray(location);
    enabled_attributes = wanted;

    // Texture unit n takes the pipeline's nth texture use, and its sampler goes to the same unit;
    // sampler 0 unbinds any sampler, so the texture's own sampling parameters apply.
    for (std::size_t unit = 0; unit < pipeline.textures.size(); ++unit) {
        const auto& use = pipeline.textures[unit];
        const auto& texture =
            std::get<std::shared_ptr<TextureState>>(*pass.groups[use.texture.group]->group->find(use.texture.binding));
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, texture->name);
        GLuint sampler = 0;
        if (use.sampler)
            sampler = std::get<std::shared_ptr<SamplerState>>(
                          *pass.groups[use.sampler->group]->group->find(use.sampler->binding))
                          ->name;
        glBindSampler(static_cast<GLuint>(unit), sampler);
    }
    // Uniform binding point n takes the pipeline's nth uniform use; the range starts at the
    // entry's offset plus its dynamic offset and spans the entry's size.
    for (std::size_t point = 0; point < pipeline.uniforms.size(); ++point) {
        const auto& use = pipeline.uniforms[point];
        const auto& bound = *pass.groups[use.buffer.group];
        const auto& buffer = std::get<BoundBuffer>(*bound.group->find(use.buffer.binding));
        glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(point), buffer.buffer->name,
                          static_cast<GLintptr>(entry_offset(bound, use.buffer.binding)),
                          static_cast<GLsizeiptr>(buffer.size));
    }
}

// Runs commands[first, last) as GL calls; with a scissor, each pass draws only
// inside that rectangle of its target (rows counted from the top).
void run_commands(DeviceCore& core, const std::vector<Command>& commands, std::size_t first, std::size_t last,
                  const PixelRect* scissor) {
    // All draws use the core's single vertex array; bind_resources switches attributes on and off
    // within it.
    glBindVertexArray(core.vertex_array);
    std::uint32_t enabled_attributes = 0xFFFF;  // unknown: the first draw turns off what it does not use
    PassState pass;
    for (std::size_t i = first; i < last; ++i) {
        const auto& command = commands[i];
        if (auto* begin = std::get_if<cmd::BeginPass>(&command)) {
            // Bindings do not carry over between passes; record_passes resets its own copy at each
            // BeginPass the same way, so both see the same state per draw.
            pass = PassState{};
            auto& target = *begin->target;
            core.bind_target(target);
            // A target without a FrameHistory gets a new version for each pass into it;
            // record_passes puts texture versions into each draw's fingerprint, so a draw sampling
            // that texture counts as changed.
            if (!target.history) ++target.version;
            if (is_srgb(target.format))
                glEnable(GL_FRAMEBUFFER_SRGB);
            else
                glDisable(GL_FRAMEBUFFER_SRGB);
            glViewport(0, 0, static_cast<GLsizei>(target.size.width), static_cast<GLsizei>(target.size.height));
            // Example: target height 600, scissor y 100 and height 50 give GL y = 600 - 100 - 50 =
            // 450.
            if (scissor) {
                glEnable(GL_SCISSOR_TEST);
                // GL counts rows from the bottom.
                glScissor(static_cast<GLint>(scissor->x),
                          static_cast<GLint>(target.size.height - scissor->y - scissor->height),
                          static_cast<GLsizei>(scissor->width), static_cast<GLsizei>(scissor->height));
            } else {
                glDisable(GL_SCISSOR_TEST);
            }
            // Each pass starts from a zero blend constant rather than what the previous pass set.
            glBlendColor(0.0f, 0.0f, 0.0f, 0.0f);
            if (begin->clear) {
                // A pipeline's write mask would otherwise hold back the clear.
                glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                const auto& c = *begin->clear;
                glClearColor(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                             static_cast<float>(c.a));
                glClear(GL_COLOR_BUFFER_BIT);
            }
        } else if (auto* set = std::get_if<cmd::SetPipeline>(&command)) {
            // Pipeline state is applied at once while bindings wait for the draw, so the order of
            // SetPipeline and the other Set commands within a pass does not matter.
            pass.pipeline = set->pipeline.get();
            apply_pipeline_state(*pass.pipeline);
        } else if (auto* group = std::get_if<cmd::SetBindGroup>(&command)) {
            pass.groups[group->index] = group;
        } else if (auto* vertex = std::get_if<cmd::SetVertexBuffer>(&command)) {
            pass.vertex_buffers[vertex->slot] = vertex;
        } else if (auto* index = std::get_if<cmd::SetIndexBuffer>(&command)) {
            pass.index_buffer = index;
        } else if (auto* blend = std::get_if<cmd::SetBlendConstant>(&command)) {
            const auto& c = blend->color;
            glBlendColor(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                         static_cast<float>(c.a));
        } else if (auto* draw = std::get_if<cmd::Draw>(&command)) {
            bind_resources(pass, enabled_attributes);
            // The vertex range [start, end) becomes the first vertex and a count; the instance
            // count is end minus start.
            glDrawArraysInstanced(gl_mode(pass.pipeline->primitive.topology), static_cast<GLint>(draw->vertices.start),
                                  static_cast<GLsizei>(draw->vertices.end - draw->vertices.start),
                                  static_cast<GLsizei>(draw->instances.end - draw->instances.start));
        } else if (auto* indexed = std::get_if<cmd::DrawIndexed>(&command)) {
            bind_resources(pass, enabled_attributes);
            const auto& index_buffer = *pass.index_buffer;
            const bool short_indices = index_buffer.format == IndexFormat::Uint16;
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer.buffer->name);
            // Byte offset of the first index, for example buffer offset 64, start 10, Uint16: 64 +
            // 10 * 2 = 84, passed as an offset into the bound element buffer.
            const std::uint64_t first_index =
                index_buffer.offset + std::uint64_t{indexed->indices.start} * (short_indices ? 2 : 4);
            glDrawElementsInstancedBaseVertex(gl_mode(pass.pipeline->primitive.topology),
                                              static_cast<GLsizei>(indexed->indices.end - indexed->indices.start),
                                              short_indices ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                              reinterpret_cast<const void*>(static_cast<std::uintptr_t>(first_index)),
                                              static_cast<GLsizei>(indexed->instances.end - indexed->instances.start),
                                              indexed->base_vertex);
        }
    }
    // Leaves scissor off so GL work after this run is not clipped.
    glDisable(GL_SCISSOR_TEST);
}

}  // namespace

// Every branch runs the list and returns check_gl's result under a message naming the buffer's
// label.
Result<void> DeviceCore::execute(const CommandBufferState& commands) {
    // Every object is made before the first pass binds its target, so that making
    // one never disturbs a pass.
    std::shared_ptr<TextureState> frame;  // the one target, when it keeps its pixels
    // frame takes the first target with history; other_targets turns true once a pass draws into a
    // target without history or into a second history target. Example: passes into A (history), B
    // (none), A give frame A and other_targets true.
    bool other_targets = false;
    for (const auto& command : commands.commands) {
        if (auto* begin = std::get_if<cmd::BeginPass>(&command)) {
            realize(*begin->target);
            if (begin->target->history && (!frame || frame == begin->target)) {
                frame = begin->target;
            } else {
                other_targets = true;
            }
        } else if (auto* group = std::get_if<cmd::SetBindGroup>(&command)) {
            for (auto& [binding, resource] : group->group->entries) {
                if (auto* buffer = std::get_if<BoundBuffer>(&resource)) realize(*buffer->buffer);
                if (auto* texture = std::get_if<std::shared_ptr<TextureState>>(&resource)) realize(**texture);
                if (auto* sampler = std::get_if<std::shared_ptr<SamplerState>>(&resource)) realize(**sampler);
            }
        } else if (auto* vertex = std::get_if<cmd::SetVertexBuffer>(&command)) {
            realize(*vertex->buffer);
        } else if (auto* index = std::get_if<cmd::SetIndexBuffer>(&command)) {
            realize(*index->buffer);
        }
    }

    const auto& list = commands.commands;
    const auto what = [&] { return fmt::format("Failed to submit '{}'", commands.label); };
    // No pass draws into a target that keeps its pixels, so there is nothing to limit: everything
    // runs once.
    if (!frame) {
        run_commands(*this, list, 0, list.size(), nullptr);
        return check_gl(what());
    }
    if (other_targets) {
        // Passes into other textures may feed the frame's: all are drawn in order, whole.
        for (const auto& command : list)
            if (auto* begin = std::get_if<cmd::BeginPass>(&command); begin && begin->target->history)
                begin->target->history->drawn_whole();
        run_commands(*this, list, 0, list.size(), nullptr);
        return check_gl(what());
    }
    auto& history = *frame->history;
    // begin_submit compares these passes with the previous submission's and returns the rectangles
    // to redraw, or nullopt when everything must be drawn.
    const auto area = history.begin_submit(record_passes(list, frame->size), frame->size);
    // An empty list of rectangles runs nothing at all, leaving the kept pixels as they were.
    if (!area) {
        run_commands(*this, list, 0, list.size(), nullptr);
    } else {
        // The rectangles do not overlap, so each pixel sees the passes once.
        for (const auto& rect : *area) run_commands(*this, list, 0, list.size(), &rect);
    }
    auto checked = check_gl(what());
    // After a GL error the recorded passes may not match what is on screen, so the history drops
    // them and counts the whole frame as changed.
    if (!checked) history.drawn_whole();
    return checked;
}

}  // namespace platform::gpu::detail
