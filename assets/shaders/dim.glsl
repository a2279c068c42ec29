#version 330 core
// Dim Shader: transparent black whose blend multiplies the frame by the blend constant.

#ifdef VERTEX_SHADER
void vs_main() {
    gl_Position = full_window_vertex();
}
#endif

#ifdef FRAGMENT_SHADER
layout(location = 0) out vec4 out_color;

void fs_main() {
    out_color = vec4(0.0);
}
#endif
