/*
 * Applies byte-range edits to a text and maps old offsets to new ones. Edit lists are checked by
 * check_edits, while Cuts come sorted and apart from merged, so splice, Shift and NodesCut each
 * walk their ranges once in text order. edits_of turns cuts into edits with empty replacements,
 * which lets the edit versions of splice and Shift serve cuts as well.
 */
#include "platform/xml/splice.hpp"

#include "platform/log/log.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace platform::xml {
namespace {

// The edits lie inside the text, sorted and apart; anything else is a broken invariant.
void check_edits(std::string_view text, std::span<const Edit> edits) {
    // This holds the end of the previous edit. {4,6} followed by {1,2} fails because 1 < 6.
    // Touching edits such as {1,3},{3,5} pass, and so do repeated insertions at one place.
    std::size_t end = 0;
    for (const Edit& edit : edits) {
        const Range& r = edit.range;
        if (r.start < end || r.end < r.start || r.end > text.size()) {
            log::broken_invariant("platform::xml",
                                  fmt::format("the edit of bytes {}..{} is out of order or outside the {} bytes of "
                                              "the text (the edit before it ends at {})",
                                              r.start, r.end, text.size(), end));
        }
        end = r.end;
    }
}

std::vector<Edit> edits_of(const Cuts& cuts) {
    std::vector<Edit> edits;
    edits.reserve(cuts.ranges().size());
    for (const Range& range : cuts.ranges()) edits.push_back({range, {}});
    return edits;
}

}  // namespace

std::string splice(std::string_view text, std::span<const Edit> edits) {
    check_edits(text, edits);
    std::size_t size = text.size();
    // The exact output size, so one allocation: cutting {3,6} from ten bytes gives 10 - 3 + 0 = 7.
    for (const Edit& edit : edits) size = size - edit.range.size() + edit.replacement.size();
    std::string out;
    out.reserve(size);
    std::size_t p = 0;
    for (const Edit& edit : edits) {
        // Copies the untouched bytes before this edit. For an edit starting where the last one
        // ended, this copies nothing.
        out.append(text.substr(p, edit.range.start - p));
        out.append(edit.replacement);
        p = edit.range.end;
    }
    out.append(text.substr(p));
    return out;
}

Cuts merged(std::vector<Range> cuts) {
    // Empty and backwards ranges are dropped before sorting by start.
    std::erase_if(cuts, [](const Range& r) { return r.end <= r.start; });
    std::sort(cuts.begin(), cuts.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> out;
    out.reserve(cuts.size());
    for (const Range& r : cuts) {
        // Touching ranges join as well: {1,3},{3,5} become {1,5}. The max keeps a nested range
        // like {3,4} inside {1,9} from shrinking it.
        if (!out.empty() && r.start <= out.back().end) {
            out.back().end = std::max(out.back().end, r.end);
        } else {
            out.push_back(r);
        }
    }
    return Cuts(std::move(out));
}

std::string splice(std::string_view text, const Cuts& cuts) { return splice(text, edits_of(cuts)); }

NodesCut::NodesCut(const Document& document, const Cuts& cuts) : inside_(document.size(), false) {
    // Nodes start in text order, and so do the cuts.
    const auto ranges = cuts.ranges();
    auto cut = ranges.begin();
    // Once the cuts run out, the remaining nodes stay false.
    for (std::uint32_t i = 0; i < document.size() && cut != ranges.end(); ++i) {
        const Range& range = document.node(i).range;
        while (cut != ranges.end() && cut->end <= range.start) ++cut;
        if (cut != ranges.end() && cut->contains(range) && range.size() > 0) inside_[i] = true;
    }
}

Shift::Shift(std::string_view text, std::span<const Edit> edits) {
    check_edits(text, edits);
    steps_.reserve(edits.size());
    std::ptrdiff_t moved = 0;
    for (const Edit& edit : edits) {
        // moved is the total growth through this edit. For {1,3}->"" then {5,5}->"ab", moved goes
        // -2 then 0, and new_end is 1 then 5.
        moved += static_cast<std::ptrdiff_t>(edit.replacement.size()) - static_cast<std::ptrdiff_t>(edit.range.size());
        steps_.push_back({edit.range.start, edit.range.end,
                          static_cast<std::size_t>(static_cast<std::ptrdiff_t>(edit.range.end) + moved)});
    }
}

Shift::Shift(std::string_view text, const Cuts& cuts) : Shift(text, edits_of(cuts)) {}

std::size_t Shift::operator()(std::size_t offset) const noexcept {
    // The first edit that ends past the offset: the offset lies inside it when it
    // starts before the offset. Every edit before it ends at or before the offset,
    // an insertion at the offset too, and the last of them places it.
    auto after = std::upper_bound(steps_.begin(), steps_.end(), offset,
                                  [](std::size_t at, const Step& step) { return at < step.end; });
    // With the edits above and offset 2, the first step ending past 2 is {1,3}. It starts before
    // 2, so the offset maps to its new_end, 1.
    if (after != steps_.end() && after->start < offset) return after->new_end;
    if (after == steps_.begin()) return offset;
    const Step& before = *std::prev(after);
    // Offset 7 after those two edits: the last step before it is {5,5} with new_end 5, giving 5 +
    // (7 - 5) = 7.
    return before.new_end + (offset - before.end);
}

}  // namespace platform::xml
