// The floor of this machine for a full-screen clock: the least a program that
// shows a colour through the same stack (an X window, an OpenGL 3.3 core
// context through EGL) needs. It maps a 1920 x 1080 window, clears it to
// #204545, swaps once and stays until it is killed. bench_program measures the
// clock against it.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cstdio>

namespace {

// Returns 1 so that main can hand it back as the exit code after printing the reason.
int fail(const char* what) {
    std::fprintf(stderr, "floor: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) return fail("no X display");
    // The EGL display is taken from the X connection, so later surfaces can be made on X windows.
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE)
        return fail("no EGL display");
    // Selects desktop OpenGL rather than OpenGL ES; it must precede context creation for the core
    // profile to be requested.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_RED_SIZE,     8,              EGL_GREEN_SIZE,      8,
                                        EGL_BLUE_SIZE,    8,              EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Asks for at most one configuration, and fails if no window-capable desktop-GL configuration
    // with 8-bit colour exists.
    if (eglChooseConfig(display, config_attributes, &config, 1, &count) != EGL_TRUE || count == 0)
        return fail("no EGL configuration");
    EGLint visual_id = 0;
    // The window is created with the configuration's own native visual, so the EGL surface can be
    // made on it.
    eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visual_id);
    XVisualInfo wanted{};
    wanted.visualid = static_cast<VisualID>(visual_id);
    int visuals = 0;
    XVisualInfo* visual = XGetVisualInfo(x, VisualIDMask, &wanted, &visuals);
    if (visual == nullptr) return fail("no visual");

    const Window root = DefaultRootWindow(x);
    XSetWindowAttributes attributes{};
    // A colormap for that visual is needed because it may differ from the root window's default.
    attributes.colormap = XCreateColormap(x, root, visual->visual, AllocNone);
    attributes.border_pixel = 0;
    // Override-redirect keeps the window manager from moving or decorating the window, so it
    // covers 1920 x 1080 from the corner.
    attributes.override_redirect = True;
    Window window =
        XCreateWindow(x, root, 0, 0, 1920, 1080, 0, visual->depth, InputOutput, visual->visual,
                      CWColormap | CWBorderPixel | CWOverrideRedirect, &attributes);
    XMapWindow(x, window);

    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) return fail("no OpenGL 3.3 core context");
    EGLSurface surface = eglCreatePlatformWindowSurface(display, config, &window, nullptr);
    if (surface == EGL_NO_SURFACE || eglMakeCurrent(display, surface, surface, context) != EGL_TRUE)
        return fail("no window surface");
    // 0x20, 0x45, 0x45 are #204545 as fractions, for example 32/255 ≈ 0.125.
    glClearColor(0x20 / 255.0f, 0x45 / 255.0f, 0x45 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    eglSwapBuffers(display, surface);
    // Sends the buffered X requests so the window and frame reach the server before the process
    // sleeps.
    XFlush(x);
    // pause only returns when a signal is handled, so the process holds its window and context
    // until it is killed.
    for (;;) pause();
}
