#include "tavrin_windows/builtin_face.hpp"

#include "tavrin_windows/embedded/builtin_face_svg.hpp"

namespace tavrin_windows {

// A reference, so that it is bound before any code runs, whatever the order
// in which the program's statics are made.
const std::string_view& BUILTIN_FACE_SVG = embedded::lumset_svg;

}  // namespace tavrin_windows
