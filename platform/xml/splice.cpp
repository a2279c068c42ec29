#include "platform/xml/splice.hpp"

#include "platform/log/log.hpp"

#include <fmt/format.h>

namespace platform::xml {

std::string splice(std::string_view text, std::span<const Edit> edits) {
    std::size_t size = text.size();
    std::size_t end = 0;
    for (const Edit& edit : edits) {
        const Range& r = edit.range;
        if (r.start < end || r.end < r.start || r.end > text.size()) {
            log::broken_invariant("platform::xml",
                                  fmt::format("the edit of bytes {}..{} is out of order or outside the {} bytes of "
                                              "the text (the edit before it ends at {})",
                                              r.start, r.end, text.size(), end));
        }
        size = size - r.size() + edit.replacement.size();
        end = r.end;
    }
    std::string out;
    out.reserve(size);
    std::size_t p = 0;
    for (const Edit& edit : edits) {
        out.append(text.substr(p, edit.range.start - p));
        out.append(edit.replacement);
        p = edit.range.end;
    }
    out.append(text.substr(p));
    return out;
}

}  // namespace platform::xml
