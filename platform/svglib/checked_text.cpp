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

// The offsets of the words, sorted, moved through the edits; a word an edit
// touches is gone.
std::vector<std::size_t> shifted_words(std::span<const std::size_t> words, std::span<const xml::Edit> edits,
                                       const xml::Shift& shift) {
    constexpr std::size_t WORD = 6;  // "filter"
    std::vector<std::size_t> out;
    out.reserve(words.size());
    auto edit = edits.begin();
    for (const std::size_t at : words) {
        while (edit != edits.end() && edit->range.end <= at) ++edit;
        if (edit != edits.end() && edit->range.start < at + WORD && at < edit->range.end) continue;
        out.push_back(shift(at));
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
    auto verdict = embedded::check(reading->document());
    if (!verdict) {
        warn_once(verdict.error());
        return std::unexpected(std::move(verdict.error()));
    }
    if (!verdict->left_out.empty()) warn_once(embedded::left_out_message(*verdict));
    markup::Scan scan = markup::scan(reading->text(), reading->document());

    // The check skips what `metadata` holds and what a filter left out holds, so the
    // edits lie apart.
    std::vector<xml::Edit> edits;
    edits.reserve(scan.metadata.size() + verdict->left_out.size());
    for (const xml::Range& range : scan.metadata) edits.push_back({range, {}});
    for (const auto& left : verdict->left_out) edits.push_back({left.range, {}});
    std::sort(edits.begin(), edits.end(),
              [](const xml::Edit& a, const xml::Edit& b) { return a.range.start < b.range.start; });

    auto out = std::shared_ptr<CheckedText>(new CheckedText());
    out->text_ = xml::splice(reading->text(), edits);
    out->shift_ = std::make_shared<const xml::Shift>(reading->text(), edits);
    out->filter_words_ = shifted_words(scan.filter_words, edits, *out->shift_);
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
    out->filter_words_ = shifted_words(filter_words_, edits, xml::Shift(text_, edits));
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
    const markup::Source source{text_, reading_->document(), *shift_, filter_words_, images_,
                                embedded::MAX_IMAGE_PIXELS};
    markup::SmallDrawings drawings = markup::small_drawings(source, ids);
    out.whole = std::move(drawings.whole);
    for (auto& drawing : drawings.drawings) {
        auto small = std::shared_ptr<CheckedText>(new CheckedText());
        small->text_ = std::move(drawing.text);
        small->filter_words_ = std::move(drawing.filter_words);
        small->reading_ = reading_;
        small->elements_ = elements_;
        small->image_pixels_ = drawing.image_pixels;
        out.drawings.push_back({std::move(small), std::move(drawing.members)});
    }
    return out;
}

}  // namespace platform::svglib
