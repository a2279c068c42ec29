#pragma once
// What the libraries under the SVG layer report, in the project's log.
//
// GLib and every library over it (GObject, GIO, Pango, gdk-pixbuf, librsvg, and GTK
// where the settings dialog loads it) report through GLib's log, and libxml2, which
// librsvg reads XML with, prints its own messages: by default all of them go to
// standard error, past the log file and the filter. Routed, each message becomes a
// record of its library's domain as the target ("Pango", "GLib-GObject", "librsvg";
// "libxml2"), at its own level: an error or critical message an error, a warning a
// warning, a message or info an info record, debug a debug record.

namespace platform::svglib {

// Routes the libraries' messages into the logger from now on. Called by the drawing
// process before any library runs, and by the settings dialog's module before GTK
// starts; librsvg's handles are made only after it too, so a process that forgot
// still gets its messages in the log. GLib takes one writer per process, set on the
// first call; libxml2 keeps its error function per thread, so each call also sets it
// for the calling thread.
void route_library_log();

}  // namespace platform::svglib
