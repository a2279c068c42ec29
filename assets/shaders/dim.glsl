#version 330 core
// Dim Shader: transparent black whose blend multiplies the frame by the blend constant.

#ifdef VERTEX_SHADER
// One triangle over the whole window: (-1, -1), (3, -1), (-1, 3).
void vs_main() {
    float x = float((gl_VertexID << 1) & 2) * 2.0 - 1.0;
    float y = float(gl_VertexID & 2) * 2.0 - 1.0;
    gl_Position = vec4(x, y, 0.0, 1.0);
}
#endif

#ifdef FRAGMENT_SHADER
layout(location = 0) out vec4 out_color;

void fs_main() {
    out_color = vec4(0.0);
}
#endif
