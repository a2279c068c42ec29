/*
 * Installs process-wide Xlib error handlers and implements the per-display Connection and the
 * ErrorTrap. Every X error reaches on_error, which hands it to the innermost live trap on that
 * display whose first serial the error has reached; otherwise it logs the error, at debug level
 * when its resource was marked as a foreign child. The handler, the traps and the foreign-child
 * marks share one mutex because, after XInitThreads, errors can be handled on whichever thread
 * reads them. XInitThreads must come before any other Xlib call, so prepare_xlib belongs before
 * the first display is opened.
 */
#include "platform/window/x11_connection.hpp"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

namespace platform::window::detail {
namespace {

// Guards traps, foreign_children and the code field of every trap state, since on_error may write
// them on another thread.
std::mutex traps_mutex;
std::vector<ErrorTrap::State*> traps;  // innermost last
std::vector<std::pair<Display*, XID>> foreign_children;  // under traps_mutex

int on_error(Display* display, XErrorEvent* event) {
    auto level = platform::log::Level::Warn;
    {
        std::lock_guard lock(traps_mutex);
        for (auto it = traps.rbegin(); it != traps.rend(); ++it) {
            ErrorTrap::State& trap = **it;
            // An error from a request made before the trap was set, say serial 40 against a
            // first_serial of 42, passes this trap by and may reach an outer one or the log. Only
            // the first code is kept.
            if (trap.display == display && event->serial >= trap.first_serial) {
                if (trap.code == 0) trap.code = event->error_code;
                return 0;
            }
        }
        // Marks are keyed by display and resource id together, so the same id on another
        // connection still logs as a warning.
        const std::pair<Display*, XID> key{display, event->resourceid};
        if (std::find(foreign_children.begin(), foreign_children.end(), key) != foreign_children.end()) {
            level = platform::log::Level::Debug;
        }
    }
    // The log call comes after the lock is released, so the mutex is held only for the lookups.
    platform::log::log(level, LOG_TARGET, "X error: {} (request {}.{}, resource {:#x})",
                       error_text(display, event->error_code), event->request_code, event->minor_code,
                       event->resourceid);
    return 0;
}

int on_io_error(Display*) {
    // Returning hands over to the connection's exit handler, which keeps the
    // process alive; the loop then ends with an error.
    return 0;
}

// Registered per connection in the constructor. The message is logged once however often this
// runs, and lost stops blank_cursor from making requests.
void on_io_exit(Display*, void* data) {
    auto* connection = static_cast<Connection*>(data);
    if (!connection->lost) platform::log::error(LOG_TARGET, "{}", LOST_CONNECTION);
    connection->lost = true;
}

// Xft.dpi from the resource database, as desktops set it for scaled screens.
double read_scale_factor(Display* display) {
    // Only the first line starting with the key counts. With "Xft.dpi:\t144" the blanks are
    // skipped and the result is 144 / 96 = 1.5. An unparsable value leaves dpi at 0, which fails
    // the range test and yields 1.0.
    const char* resources = XResourceManagerString(display);
    if (resources == nullptr) return 1.0;
    std::string_view text(resources);
    constexpr std::string_view key = "Xft.dpi:";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // On the last line this steps past the end, which ends the loop.
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        double dpi = 0;
        std::from_chars(line.data(), line.data() + line.size(), dpi);
        // Nonsense values keep the unscaled size.
        if (dpi >= 24 && dpi <= 960) return dpi / 96.0;
        return 1.0;
    }
    return 1.0;
}

// The intersection area is computed in long so that x + width cannot overflow int. For
// {0,0,100,100} and {50,50,100,100} it is 50 * 50 = 2500. Rectangles that are disjoint or only
// touch give 0.
long overlap(const Rect& a, const Rect& b) {
    const long left = std::max<long>(a.x, b.x);
    const long right = std::min<long>(long{a.x} + a.width, long{b.x} + b.width);
    const long top = std::max<long>(a.y, b.y);
    const long bottom = std::min<long>(long{a.y} + a.height, long{b.y} + b.height);
    return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

}  // namespace

void prepare_xlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(on_error);
        XSetIOErrorHandler(on_io_error);
    });
}

Connection::Connection(Display* d) : display(d) {
    // The connection's address goes to Xlib here. It stays valid because the type can be neither
    // copied nor moved, and the destructor closes the display.
    XSetIOErrorExitHandler(display, on_io_exit, this);
    std::array<char*, 7> names{
        const_cast<char*>("WM_PROTOCOLS"),       const_cast<char*>("WM_DELETE_WINDOW"),
        const_cast<char*>("_NET_WM_STATE"),      const_cast<char*>("_NET_WM_STATE_FULLSCREEN"),
        const_cast<char*>("_NET_WM_NAME"),       const_cast<char*>("_MOTIF_WM_HINTS"),
        const_cast<char*>("UTF8_STRING"),
    };
    std::array<Atom, 7> values{};
    // One round trip for all seven names. Atoms that do not exist yet are created, since
    // only_if_exists is False. The order of names must match the fields assigned next.
    XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, values.data());
    atoms = {values[0], values[1], values[2], values[3], values[4], values[5], values[6]};
    scale_factor = read_scale_factor(display);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // XRRGetMonitors needs RandR 1.5. Without it, monitor_for always returns the whole screen.
    has_monitors = XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
                   (major > 1 || (major == 1 && minor >= 5));
}

unsigned long Connection::blank_cursor() {
    // Made once. A zero id after the connection is lost stays zero, and the caller receives 0.
    if (blank_cursor_id == 0 && !lost) {
        const ::Window root = DefaultRootWindow(display);
        char bits = 0;
        // A 1x1 bitmap whose one bit is 0, used as both source and mask, so no pixel is drawn. The
        // pixmap can be freed once the cursor exists.
        Pixmap blank = XCreateBitmapFromData(display, root, &bits, 1, 1);
        XColor black{};
        blank_cursor_id = XCreatePixmapCursor(display, blank, blank, &black, &black, 0, 0);
        XFreePixmap(display, blank);
    }
    return blank_cursor_id;
}

Connection::~Connection() {
    XCloseDisplay(display);
    // Dropping the marks here makes them last the connection's whole life. A later Display at the
    // same address then starts with none.
    forget_foreign_children(display);
}

Window* Connection::find(XID id) const {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second;
}

void Connection::request_redraw(XID id) {
    // A linear check keeps each id once and in first-asked order.
    if (std::find(redraws.begin(), redraws.end(), id) == redraws.end()) redraws.push_back(id);
}

void Connection::forget(XID id) {
    windows.erase(id);
    std::erase(redraws, id);
    // Removes the id from every foreign parent's list and erases any parent left with no children.
    // erase returns the next iterator, so the walk stays valid.
    for (auto it = children_of_foreign.begin(); it != children_of_foreign.end();) {
        std::erase(it->second, id);
        it = it->second.empty() ? children_of_foreign.erase(it) : std::next(it);
    }
}

Rect Connection::monitor_for(const Rect& area) const {
    const int screen = DefaultScreen(display);
    const Rect whole{0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                     static_cast<unsigned>(DisplayHeight(display, screen))};
    if (!has_monitors) return whole;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, RootWindow(display, screen), True, &count);
    if (monitors == nullptr) return whole;
    // The point tested is the area's centre: {100,100,200,50} gives (200,125).
    const long cx = long{area.x} + area.width / 2;
    const long cy = long{area.y} + area.height / 2;
    std::optional<Rect> holding;
    std::optional<Rect> most;
    long most_area = 0;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.width <= 0 || m.height <= 0) continue;
        const Rect r{m.x, m.y, static_cast<unsigned>(m.width), static_cast<unsigned>(m.height)};
        // The first monitor holding the centre wins. For overlap the strict > keeps the earlier of
        // two equal monitors.
        if (!holding && cx >= r.x && cx < long{r.x} + r.width && cy >= r.y && cy < long{r.y} + r.height) holding = r;
        const long shared = overlap(area, r);
        if (shared > most_area) {
            most_area = shared;
            most = r;
        }
    }
    XRRFreeMonitors(monitors);
    if (holding) return *holding;
    if (most) return *most;
    return whole;
}

// NextRequest is the serial of the next request, so only errors from requests made after
// construction count.
ErrorTrap::ErrorTrap(Display* display) : state_{display, NextRequest(display)} {
    std::lock_guard lock(traps_mutex);
    traps.push_back(&state_);
}

ErrorTrap::~ErrorTrap() {
    std::lock_guard lock(traps_mutex);
    // Afterwards this trap's errors go to an outer trap or to the log, including any error of an
    // unsynced request that arrives later.
    std::erase(traps, &state_);
}

std::optional<std::string> ErrorTrap::error(bool sync) {
    // XSync waits until the server has handled every earlier request, so their errors have already
    // passed through on_error.
    if (sync) XSync(state_.display, False);
    int code = 0;
    {
        std::lock_guard lock(traps_mutex);
        // Read under the lock because on_error may set it from another thread.
        code = state_.code;
    }
    if (code == 0) return std::nullopt;
    return error_text(state_.display, code);
}

std::optional<Rect> geometry(Display* display, XID window) {
    ::Window root = 0;
    Rect rect;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(display, window, &root, &rect.x, &rect.y, &rect.width, &rect.height, &border, &depth)) {
        return std::nullopt;
    }
    return rect;
}

void set_decorations(Connection& connection, XID window, bool decorations) {
    // Flags (decorations given), functions, decorations, input mode, status.
    std::array<long, 5> hints{2, 0, decorations ? 1 : 0, 0, 0};
    XChangeProperty(connection.display, window, connection.atoms.motif_wm_hints, connection.atoms.motif_wm_hints, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(hints.data()), static_cast<int>(hints.size()));
}

void mark_foreign_child(Display* display, XID window) {
    std::lock_guard lock(traps_mutex);
    // Duplicates are allowed. Marks leave only through forget_foreign_children.
    foreign_children.emplace_back(display, window);
}

void forget_foreign_children(Display* display) {
    std::lock_guard lock(traps_mutex);
    std::erase_if(foreign_children, [display](const auto& entry) { return entry.first == display; });
}

std::string error_text(Display* display, int code) {
    std::array<char, 256> buffer{};
    XGetErrorText(display, code, buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

}  // namespace platform::window::detail
