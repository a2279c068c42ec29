// What the clock's shaders share; put after each shader's "#version" line.

#ifdef VERTEX_SHADER
// One triangle over the whole window: (-1, -1), (3, -1), (-1, 3).
vec4 full_window_vertex() {
    float x = float((gl_VertexID << 1) & 2) * 2.0 - 1.0;
    float y = float(gl_VertexID & 2) * 2.0 - 1.0;
    return vec4(x, y, 0.0, 1.0);
}
#endif

// Whether texture coordinates lie on the texture, its edges included.
bool within_texture(vec2 uv) {
    return all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
}
