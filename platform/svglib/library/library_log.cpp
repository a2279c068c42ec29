#include "platform/svglib/library/library_log.hpp"

#include "platform/log/log.hpp"

#include <glib.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::svglib {
namespace {

// The target of a GLib message that names no domain.
constexpr std::string_view NO_DOMAIN_TARGET = "glib";
constexpr std::string_view LIBXML_TARGET = "libxml2";

log::Level glib_level(GLogLevelFlags level) noexcept {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
    if (level & G_LOG_LEVEL_WARNING) return log::Level::Warn;
    if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
    return log::Level::Debug;
}

std::string_view field_text(const GLogField& field) noexcept {
    const auto* value = static_cast<const char*>(field.value);
    if (value == nullptr) return {};
    return field.length < 0 ? std::string_view(value) : std::string_view(value, static_cast<std::size_t>(field.length));
}

// GLib's old calls (g_warning, g_critical) reach the writer too, through GLib's
// default handler. An error message ends the process once written, as it would
// have before.
GLogWriterOutput write_glib_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key != nullptr ? fields[i].key : "";
        if (key == "MESSAGE") message = field_text(fields[i]);
        else if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    }
    log::log(glib_level(level), domain.empty() ? NO_DOMAIN_TARGET : domain, "{}", message);
    return G_LOG_WRITER_HANDLED;
}

std::string_view without_line_break(std::string_view text) noexcept {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// libxml2's errors raised with no parser to take them, such as a predefined entity
// declared again. A parser's errors never come here: libxml2 gives them to the
// structured function of the parser's own handlers first, which librsvg sets to
// read them.
void log_xml_error(void*, xmlErrorPtr error) {
    if (error == nullptr || error->message == nullptr) return;
    const log::Level level = error->level == XML_ERR_WARNING ? log::Level::Warn : log::Level::Error;
    log::log(level, LIBXML_TARGET, "{}", without_line_break(error->message));
}

// What libxml2 prints outside its errors; each call is taken as one warning, of at
// most a kilobyte.
void log_xml_print(void*, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char buffer[1024];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length <= 0) return;
    const std::string_view text = without_line_break(
        std::string_view(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1)));
    if (!text.empty()) log::warn(LIBXML_TARGET, "{}", text);
}

}  // namespace

void route_library_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_writer_func(write_glib_message, nullptr, nullptr);
        // Threads that first use libxml2 from now on start with these.
        xmlThrDefSetStructuredErrorFunc(nullptr, log_xml_error);
        xmlThrDefSetGenericErrorFunc(nullptr, log_xml_print);
    });
    // A thread that used libxml2 before, and the first thread, which libxml2 gives the
    // process's own functions, keep theirs until set.
    xmlSetStructuredErrorFunc(nullptr, log_xml_error);
    xmlSetGenericErrorFunc(nullptr, log_xml_print);
}

}  // namespace platform::svglib
