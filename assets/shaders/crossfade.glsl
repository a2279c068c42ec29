#version 330 core
// Crossfade Shader: lays the old style's frame over the new one with an opacity.
#pragma bind_texture old_frame 0 0
#pragma bind_uniform Opacity 0 1

#ifdef VERTEX_SHADER
void vs_main() {
    gl_Position = full_window_vertex();
}
#endif

#ifdef FRAGMENT_SHADER
uniform sampler2D old_frame;
// Four equal values: the share of the old frame still seen.
layout(std140) uniform Opacity {
    vec4 opacity;
};
layout(location = 0) out vec4 out_color;

void fs_main() {
    // The old frame has the window's size, so a window pixel is a texel. GL keeps a
    // drawn texture bottom row first, which is why the lower-left origin is kept.
    out_color = texelFetch(old_frame, ivec2(gl_FragCoord.xy), 0) * opacity;
}
#endif
