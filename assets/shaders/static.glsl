#version 330 core
// Static Shader: a textured quad drawn as it is.
#pragma bind_texture t_texture 0 0 0 1
#pragma clip_position 0

#ifdef VERTEX_SHADER
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 tex_coords;
out VertexOutput {
    vec2 tex_coords;
} vs_out;

void vs_main() {
    gl_Position = vec4(position, 1.0);
    vs_out.tex_coords = tex_coords;
}
#endif

#ifdef FRAGMENT_SHADER
uniform sampler2D t_texture;
in VertexOutput {
    vec2 tex_coords;
} fs_in;
layout(location = 0) out vec4 out_color;

void fs_main() {
    out_color = texture(t_texture, fs_in.tex_coords);
}
#endif
