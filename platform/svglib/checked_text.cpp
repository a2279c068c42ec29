#include "platform/svglib/checked_text.hpp"

#include "platform/log/log.hpp"
#include "platform/svglib/embedded.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace platform::svglib {
namespace {

constexpr std::string_view LOG_TARGET = "platform::svglib";

// A drawing is checked on several threads while a face is prepared and restyled:
// each reason to warn about its embedded data is logged once per process.
void warn_once(const std::string& message) {
    static std::mutex mutex;
    static std::unordered_set<std::size_t> warned;
    {
        std::lock_guard lock(mutex);
        if (!warned.insert(std::hash<std::string>{}(message)).second) return;
    }
    log::warn(LOG_TARGET, "{}", message);
}

// The unfilter edits, sorted, moved through the edits; one an edit touches is gone.
std::vector<markup::Unfilter> shifted(std::span<const markup::Unfilter> unfilters, std::span<const xml::Edit> edits,
                                      const xml::Shift& shift) {
    std::vector<markup::Unfilter> out;
    out.reserve(unfilters.size());
    auto edit = edits.begin();
    for (const markup::Unfilter& u : unfilters) {
        while (edit != edits.end() && edit->range.end <= u.range.start) ++edit;
        if (edit != edits.end() && edit->range.start < u.range.end && u.range.start < edit->range.end) continue;
        out.push_back({{shift(u.range.start), shift(u.range.start) + u.range.size()}, u.replacement});
    }
    return out;
}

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
        return std::unexpected(std::move(verdict.error()));
    }
    if (!verdict->left_out.empty()) warn_once(embedded::left_out_message(*verdict));
    markup::Scan scan = markup::scan(reading->text(), reading->document(), verdict->outside);

    std::vector<xml::Edit> edits;
    edits.reserve(verdict->cuts.size());
    for (const xml::Range& range : verdict->cuts) edits.push_back({range, {}});

    auto out = std::shared_ptr<CheckedText>(new CheckedText());
    out->text_ = xml::splice(reading->text(), edits);
    out->shift_ = std::make_shared<const xml::Shift>(reading->text(), edits);
    out->unfilters_ = shifted(scan.unfilters, edits, *out->shift_);
    out->elements_ =
        std::make_shared<const std::unordered_map<std::string, markup::ElementFacts>>(std::move(scan.elements));
    out->images_ = std::move(verdict->images);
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
    if (text_.compare(0, tag_end, reading_->text(), 0, tag_end) != 0) {
        return std::unexpected(std::string("the drawing's root was changed by the check, so it cannot be cropped"));
    }
    std::size_t from = root.start + 1;
    for (const xml::Edit& edit : edits) {
        if (edit.range.start < from || edit.range.end < edit.range.start || edit.range.end >= tag_end ||
            !plain_attribute_text(edit.replacement)) {
            return std::unexpected(std::string("a crop may only change plain attributes of the root's start tag"));
        }
        from = edit.range.end;
    }
    auto out = std::shared_ptr<CheckedText>(new CheckedText());
    out->text_ = xml::splice(text_, edits);
    out->unfilters_ = shifted(unfilters_, edits, xml::Shift(text_, edits));
    out->reading_ = reading_;
    out->elements_ = elements_;
    out->image_pixels_ = image_pixels_;
    return out;
}

CheckedText::SmallDrawings CheckedText::small_drawings(std::span<const std::string_view> ids) const {
    SmallDrawings out;
    if (!shift_) {
        for (std::size_t k = 0; k < ids.size(); ++k) out.whole.push_back(k);
        return out;
    }
    const markup::Source source{text_, reading_->document(), *shift_, unfilters_, images_,
                                embedded::MAX_IMAGE_PIXELS};
    markup::SmallDrawings drawings = markup::small_drawings(source, ids);
    out.whole = std::move(drawings.whole);
    for (auto& drawing : drawings.drawings) {
        auto small = std::shared_ptr<CheckedText>(new CheckedText());
        small->text_ = std::move(drawing.text);
        small->unfilters_ = std::move(drawing.unfilters);
        small->reading_ = reading_;
        small->elements_ = elements_;
        small->image_pixels_ = drawing.image_pixels;
        out.drawings.push_back({std::move(small), std::move(drawing.members)});
    }
    return out;
}

std::shared_ptr<const CheckedText> CheckedText::without_filters() const {
    if (unfilters_.empty()) return nullptr;
    auto out = std::shared_ptr<CheckedText>(new CheckedText());
    out->text_ = markup::without_filters(text_, unfilters_);
    out->reading_ = reading_;
    out->elements_ = elements_;
    out->image_pixels_ = image_pixels_;
    return out;
}

}  // namespace platform::svglib
