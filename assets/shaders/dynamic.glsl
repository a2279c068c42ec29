#version 330 core
// Dynamic Shader: a textured quad whose picture turns about a pivot.
#pragma bind_texture t_texture 0 0 0 1
#pragma bind_uniform Transform 1 0
#pragma clip_position 0

#ifdef VERTEX_SHADER
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 tex_coords;
// matrix: the turn, column-major; pivot: x, y = the pivot in texture coordinates,
// z = the texture's width / height.
layout(std140) uniform Transform {
    mat4 matrix;
    vec4 pivot;
} transform;
out VertexOutput {
    vec2 tex_coords;
} vs_out;

void vs_main() {
    gl_Position = vec4(position, 1.0);
    float a = transform.pivot.z;
    vec2 c = transform.pivot.xy;
    mat4 m = transform.matrix;
    // The horizontal offset is scaled by the aspect before the turn and back
    // afterwards, so the turn happens in square pixels and a non-square texture
    // is not sheared. m[i][j] is component j of column i.
    vec2 o = tex_coords - c;
    o.x = o.x * a;
    vec2 r;
    r.x = m[0][0] * o.x + m[0][1] * o.y;
    r.y = m[1][0] * o.x + m[1][1] * o.y;
    r.x = r.x / a;
    vs_out.tex_coords = r + c;
}
#endif

#ifdef FRAGMENT_SHADER
uniform sampler2D t_texture;
in VertexOutput {
    vec2 tex_coords;
} fs_in;
layout(location = 0) out vec4 out_color;

void fs_main() {
    vec2 uv = fs_in.tex_coords;
    vec4 texel = texture(t_texture, uv);
    // The corners the turn uncovers stay transparent instead of repeating the edge.
    out_color = within_texture(uv) ? texel : vec4(0.0);
}
#endif
