/*
 * Builds CheckedText values. check runs the embedded-data check over one XML reading, splices the
 * resulting cuts into the text, and keeps a Shift from reading offsets to text offsets, the
 * surviving filter edits, the element facts and the image cost. Every other drawing comes from an
 * existing one through made_from. It shares that drawing's reading and element facts, has a text
 * of its own, and has its unfilter ranges moved through the same edits by shifted. Only a drawing
 * whose origin_ holds Checked can be cut again or split into small drawings, because that needs
 * the reading's offsets. Derived drawings keep the default MadeFromAnother.
 */
#include "platform/svglib/checked_text.hpp"

#include "platform/log/log.hpp"
#include "platform/svglib/embedded.hpp"
#include "platform/svglib/limits.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace platform::svglib {
namespace {

constexpr std::string_view LOG_TARGET = "platform::svglib";

// A drawing is checked on several threads while a face is prepared and restyled:
// each reason to warn about its embedded data is logged once per process.
void warn_once(const std::string& message) {
    // Function-local statics shared by every thread. The mutex guards only the set.
    static std::mutex mutex;
    static std::unordered_set<std::size_t> warned;
    {
        std::lock_guard lock(mutex);
        // Only the message's hash is stored; insert reports false when that hash was already seen,
        // and the message is then dropped.
        if (!warned.insert(std::hash<std::string>{}(message)).second) return;
    }
    // Logged after the lock is released, so a slow log does not hold other checks back.
    log::warn(LOG_TARGET, "{}", message);
}

// The unfilter edits, sorted, moved through edits of the ranges (sorted and apart);
// one an edit touches is gone.
std::vector<markup::Unfilter> shifted(std::span<const markup::Unfilter> unfilters, std::span<const xml::Range> edited,
                                      const xml::Shift& shift) {
    std::vector<markup::Unfilter> out;
    out.reserve(unfilters.size());
    auto edit = edited.begin();
    // Both lists are sorted, so the edit cursor only moves forward and the walk is linear. It
    // first skips the edits that end at or before this unfilter's start.
    for (const markup::Unfilter& u : unfilters) {
        while (edit != edited.end() && edit->end <= u.range.start) ++edit;
        // Half-open ranges overlap when each starts before the other ends. An unfilter [10,20)
        // survives an edit [20,25) but not [19,25).
        if (edit != edited.end() && edit->start < u.range.end && u.range.start < edit->end) continue;
        // An untouched unfilter keeps its length; only its start moves.
        out.push_back({{shift(u.range.start), shift(u.range.start) + u.range.size()}, u.replacement});
    }
    return out;
}

// An empty replacement passes, so an edit may delete attribute text.
bool plain_attribute_text(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view(" \t\r\n\"'=.+-").find(c) != std::string_view::npos;
    });
}

}  // namespace

std::expected<std::shared_ptr<const CheckedText>, std::string> CheckedText::check(
    std::shared_ptr<const xml::Reading> reading) {
    auto verdict = embedded::check(reading->text(), reading->document());
    if (!verdict) {
        warn_once(verdict.error());
        // The reason is warned about once per process and also returned.
        return std::unexpected(std::move(verdict.error()));
    }
    // Left-out parts only warn; the drawing is still made without them.
    if (!verdict->left_out.empty()) warn_once(embedded::left_out_message(*verdict));
    // The scan runs over the uncut reading, limited to verdict->outside. Its unfilter ranges are
    // therefore in reading offsets and are moved at the next steps.
    markup::Scan scan = markup::scan(reading->text(), reading->document(), verdict->outside);

    auto out = std::shared_ptr<CheckedText>(new CheckedText());
    out->text_ = xml::splice(reading->text(), verdict->cuts);
    // The Shift is built from the same cuts as the splice, so it maps any reading offset into
    // text_.
    Checked checked{xml::Shift(reading->text(), verdict->cuts), std::move(verdict->images)};
    // Unfilters that fall in a cut are dropped; the rest move to text_ offsets.
    out->unfilters_ = shifted(scan.unfilters, verdict->cuts.ranges(), checked.shift);
    out->origin_ = std::move(checked);
    // Held by shared_ptr so that every drawing made from this one shares the same map.
    out->elements_ =
        std::make_shared<const std::unordered_map<std::string, markup::ElementFacts>>(std::move(scan.elements));
    out->image_pixels_ = verdict->image_pixels;
    out->reading_ = std::move(reading);
    return out;
}

std::expected<std::shared_ptr<const CheckedText>, std::string> CheckedText::read(std::string text) {
    auto reading = xml::Reading::read(std::move(text));
    if (!reading) return std::unexpected(std::move(reading.error()));
    return check(std::move(*reading));
}

std::expected<std::shared_ptr<const CheckedText>, std::string> CheckedText::with_root_edits(
    std::span<const xml::Edit> edits) const {
    const xml::Range root = reading_->document().node(reading_->document().root()).range;
    const std::size_t tag_end = markup::start_tag_end(reading_->text(), root);
    // The edits are offsets into the reading's text but are applied to text_. That is only sound
    // while both agree up to the end of the root's start tag.
    if (text_.compare(0, tag_end, reading_->text(), 0, tag_end) != 0) {
        return std::unexpected(std::string("the drawing's root was changed by the check, so it cannot be cropped"));
    }
    // Edits must come in order and must not overlap: [5,9) then [9,12) passes, while [5,9) then
    // [8,10) is refused. Their ends stay before tag_end, and they start past the "<".
    std::size_t from = root.start + 1;
    for (const xml::Edit& edit : edits) {
        if (edit.range.start < from || edit.range.end < edit.range.start || edit.range.end >= tag_end ||
            !plain_attribute_text(edit.replacement)) {
            return std::unexpected(std::string("a crop may only change plain attributes of the root's start tag"));
        }
        from = edit.range.end;
    }
    std::vector<xml::Range> edited;
    edited.reserve(edits.size());
    for (const xml::Edit& edit : edits) edited.push_back(edit.range);
    // The result keeps this image cost and the default MadeFromAnother origin, so it can be
    // neither cut nor split.
    return made_from(xml::splice(text_, edits), shifted(unfilters_, edited, xml::Shift(text_, edits)), image_pixels_);
}

std::expected<std::shared_ptr<const CheckedText>, std::string> CheckedText::with_cuts(const xml::Cuts& cuts) const {
    const auto* checked = std::get_if<Checked>(&origin_);
    // Only a drawing made by check holds the Shift needed to place the cuts.
    if (!checked) return std::unexpected(std::string("the drawing was made from another, so it cannot be cut"));
    // Where they fall in this drawing's text, whose cuts they may take in or meet.
    std::vector<xml::Range> moved;
    moved.reserve(cuts.ranges().size());
    // The cuts are given in reading offsets and moved into this text's offsets before splicing.
    for (const xml::Range& range : cuts.ranges()) moved.push_back({checked->shift(range.start), checked->shift(range.end)});
    // The moved ranges become one Cuts value, which feeds both the splice and the unfilter shift.
    const xml::Cuts here = xml::merged(std::move(moved));
    return made_from(xml::splice(text_, here), shifted(unfilters_, here.ranges(), xml::Shift(text_, here)),
                     image_pixels_);
}

std::shared_ptr<CheckedText> CheckedText::made_from(std::string text, std::vector<markup::Unfilter> unfilters,
                                                    std::uint64_t image_pixels) const {
    // Built with new because the constructor is private. Its origin_ stays MadeFromAnother.
    auto out = std::shared_ptr<CheckedText>(new CheckedText());
    out->text_ = std::move(text);
    out->unfilters_ = std::move(unfilters);
    out->reading_ = reading_;
    out->elements_ = elements_;
    out->image_pixels_ = image_pixels;
    return out;
}

CheckedText::SmallDrawings CheckedText::small_drawings(std::span<const std::string_view> ids) const {
    SmallDrawings out;
    const auto* checked = std::get_if<Checked>(&origin_);
    if (!checked) {
        // Without the reading's offsets, every id is served by the whole drawing.
        for (std::size_t k = 0; k < ids.size(); ++k) out.whole.push_back(k);
        return out;
    }
    // The small drawings are cut from this text with its own shift, unfilters and kept images.
    // Their image cost is held to limits::MAX_IMAGE_PIXELS.
    const markup::Source source{text_, reading_->document(), checked->shift, unfilters_, checked->images,
                                limits::MAX_IMAGE_PIXELS};
    markup::SmallDrawings drawings = markup::small_drawings(source, ids);
    out.whole = std::move(drawings.whole);
    for (auto& drawing : drawings.drawings) {
        out.drawings.push_back(
            {made_from(std::move(drawing.text), std::move(drawing.unfilters), drawing.image_pixels),
             std::move(drawing.members)});
    }
    return out;
}

std::shared_ptr<const CheckedText> CheckedText::without_filters() const {
    // None when nothing names a filter, so the caller can keep using this drawing.
    if (unfilters_.empty()) return nullptr;
    // The copy has no unfilters left, so its has_filters is false.
    return made_from(markup::without_filters(text_, unfilters_), {}, image_pixels_);
}

}  // namespace platform::svglib
