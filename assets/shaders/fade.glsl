#version 330 core
// Fade Shader: mixes the glyph a position leaves with the glyph it shows next.
#pragma bind_texture from_texture 0 0 0 2
#pragma bind_texture to_texture 0 1 0 2
#pragma bind_uniform Fade 1 0
#pragma clip_position 0

#ifdef VERTEX_SHADER
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 tex_coords;

void vs_main() {
    gl_Position = vec4(position, 1.0);
}
#endif

#ifdef FRAGMENT_SHADER
// Each rect: x, y, width, height in window pixels, y growing downwards.
layout(std140) uniform Fade {
    vec4 from_rect;
    vec4 to_rect;
    float progress;
} fade;
uniform sampler2D from_texture;
uniform sampler2D to_texture;
// Window pixels counted from the top, as the rects are.
layout(origin_upper_left) in vec4 gl_FragCoord;
layout(location = 0) out vec4 out_color;

vec4 texel_at(sampler2D glyph, vec4 rect, vec2 pixel) {
    vec2 uv = (pixel - rect.xy) / rect.zw;
    vec4 texel = textureLod(glyph, uv, 0.0);
    return within_texture(uv) ? texel : vec4(0.0);
}

void fs_main() {
    vec2 pixel = gl_FragCoord.xy;
    // Premultiplied colour: a transparent texel adds nothing, so what both glyphs
    // share stays steady while the rest fades.
    out_color = mix(texel_at(from_texture, fade.from_rect, pixel), texel_at(to_texture, fade.to_rect, pixel),
                    fade.progress);
}
#endif
