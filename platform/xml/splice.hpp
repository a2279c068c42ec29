#pragma once
// Editing a text by its byte ranges: the one way documents are changed, so
// every byte outside the edited ranges stays exactly as written.

#include "platform/xml/xml.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::xml {

// Replaces the bytes of `range` with `replacement`: an empty replacement cuts
// the range out, an empty range inserts at its place.
struct Edit {
    Range range;
    std::string_view replacement;
};

// The text with every edit applied. The edits lie inside the text, sorted and
// apart: each starts at or after the end of the one before, so edits at one
// place apply in the order given. Anything else is a broken invariant.
std::string splice(std::string_view text, std::span<const Edit> edits);

// Ranges to cut, in text order and apart: made only by merged, so that what
// splice and Shift take is never out of order.
class Cuts {
public:
    Cuts() = default;
    std::span<const Range> ranges() const noexcept { return ranges_; }
    bool empty() const noexcept { return ranges_.empty(); }

private:
    friend Cuts merged(std::vector<Range> cuts);
    explicit Cuts(std::vector<Range> ranges) : ranges_(std::move(ranges)) {}
    std::vector<Range> ranges_;
};

// Ranges to cut as splice takes them: sorted, and a range that meets or lies
// inside another joined with it, so cuts found apart never overlap. Empty ranges
// cut nothing and are dropped.
Cuts merged(std::vector<Range> cuts);

// The text with the cuts made.
std::string splice(std::string_view text, const Cuts& cuts);

// The nodes of a document that lie whole inside cuts: what the text they make
// leaves out of it (a node of no bytes of its own is never left out).
class NodesCut {
public:
    NodesCut() = default;  // none
    NodesCut(const Document& document, const Cuts& cuts);
    bool operator[](std::uint32_t node) const noexcept { return node < inside_.size() && inside_[node]; }

private:
    std::vector<bool> inside_;
};

// Where the offsets of a text fall once edits (as splice takes them, and checked as
// it checks them) are applied. An offset no edit touches moves by what the edits
// before it added or cut; one inside an edited range, past its first byte, goes to
// where the range's replacement ends. At the edges, an offset stays before what is
// written at it: the first byte of a replaced range goes to where its replacement
// starts, and an offset where edits end or insert text goes after all of them, the
// insertions made there included, so a range that ends at an insertion point takes
// the inserted text in.
class Shift {
public:
    Shift(std::string_view text, std::span<const Edit> edits);
    Shift(std::string_view text, const Cuts& cuts);
    std::size_t operator()(std::size_t offset) const noexcept;

private:
    struct Step {
        std::size_t start, end;  // the edited range
        std::size_t new_end;     // where it ends after the edit
    };
    std::vector<Step> steps_;
};

}  // namespace platform::xml
