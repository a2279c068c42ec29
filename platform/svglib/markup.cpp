#include "platform/svglib/markup.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace platform::svglib::markup {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Attribute {
    std::string_view name;
    std::string_view raw_value;
};

struct Tag {
    std::string_view name;
    std::vector<Attribute> attributes;
    bool empty = false;  // "/>"
    std::size_t end = 0;  // just after ">"
};

std::string_view local_part(std::string_view qname) {
    const auto colon = qname.find(':');
    return colon == npos ? qname : qname.substr(colon + 1);
}

std::string_view prefix_part(std::string_view qname) {
    const auto colon = qname.find(':');
    return colon == npos ? std::string_view{} : qname.substr(0, colon);
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::uint32_t> character_reference(std::string_view body) {
    // body is what stands between "&#" and ";".
    int base = 10;
    if (!body.empty() && body[0] == 'x') {
        base = 16;
        body.remove_prefix(1);
    }
    if (body.empty() || body.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : body) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

// The attribute value as an XML parser hands it out: predefined and character
// references replaced, white space characters turned into blanks. References to
// entities of a document type stay as written.
std::string attribute_value(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            out += ' ';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else if (c == '\n' || c == '\t') {
            out += ' ';
        } else if (c == '&') {
            const auto semi = raw.find(';', i);
            if (semi == npos) {
                out += c;
                continue;
            }
            const std::string_view name = raw.substr(i + 1, semi - i - 1);
            std::optional<std::uint32_t> cp;
            if (name == "amp") cp = '&';
            else if (name == "lt") cp = '<';
            else if (name == "gt") cp = '>';
            else if (name == "quot") cp = '"';
            else if (name == "apos") cp = '\'';
            else if (!name.empty() && name[0] == '#') cp = character_reference(name.substr(1));
            if (!cp) {
                out += c;
                continue;
            }
            append_utf8(out, *cp);
            i = semi;
        } else {
            out += c;
        }
    }
    return out;
}

// Parses the start tag whose "<" is at `at`; none when it is malformed.
std::optional<Tag> parse_start_tag(std::string_view text, std::size_t at) {
    Tag tag;
    std::size_t i = at + 1;
    const std::size_t name_start = i;
    while (i < text.size() && !is_space(text[i]) && text[i] != '/' && text[i] != '>') ++i;
    if (i == name_start || i >= text.size()) return std::nullopt;
    tag.name = text.substr(name_start, i - name_start);
    for (;;) {
        while (i < text.size() && is_space(text[i])) ++i;
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
        if (text[i] == '/') {
            if (i + 1 >= text.size() || text[i + 1] != '>') return std::nullopt;
            tag.empty = true;
            tag.end = i + 2;
            return tag;
        }
        const std::size_t attr_start = i;
        while (i < text.size() && !is_space(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
        const std::string_view name = text.substr(attr_start, i - attr_start);
        while (i < text.size() && is_space(text[i])) ++i;
        if (name.empty() || i >= text.size() || text[i] != '=') return std::nullopt;
        ++i;
        while (i < text.size() && is_space(text[i])) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
        const char quote = text[i];
        const auto close = text.find(quote, i + 1);
        if (close == npos) return std::nullopt;
        tag.attributes.push_back({name, text.substr(i + 1, close - i - 1)});
        i = close + 1;
    }
}

// The end of a "<!" declaration (a document type with its internal subset), just
// after its ">"; npos when it does not end.
std::size_t declaration_end(std::string_view text, std::size_t at) {
    int brackets = 0;
    for (std::size_t i = at + 2; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
            if (i == npos) return npos;
        } else if (c == '<' && text.compare(i, 4, "<!--") == 0) {
            i = text.find("-->", i + 4);
            if (i == npos) return npos;
            i += 2;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return i + 1;
        }
    }
    return npos;
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    Scan run() {
        std::size_t i = 0;
        while (i < text_.size()) {
            const std::size_t lt = text_.find('<', i);
            if (lt == npos) break;
            if (in_style()) note_filter_words(i, lt);
            const std::size_t next = step(lt);
            if (next == npos) break;
            i = next;
        }
        return {cut(), std::move(elements_), filter_words_in_cut()};
    }

private:
    struct Open {
        std::string_view name;
        std::size_t start;
        std::vector<std::string_view> declared;  // prefixes bound here ("" is the default)
        bool filtered = false;
        ElementFacts* facts = nullptr;  // when this is the first element of its id
    };

    // Handles the markup at `lt`; returns where scanning goes on, npos to stop.
    std::size_t step(std::size_t lt) {
        auto skip_past = [&](std::string_view open, std::string_view close) -> std::size_t {
            const auto end = text_.find(close, lt + open.size());
            return end == npos ? npos : end + close.size();
        };
        if (text_.compare(lt, 4, "<!--") == 0) return skip_past("<!--", "-->");
        if (text_.compare(lt, 9, "<![CDATA[") == 0) {
            const auto end = skip_past("<![CDATA[", "]]>");
            if (end != npos && in_style()) note_filter_words(lt + 9, end - 3);
            return end;
        }
        if (text_.compare(lt, 2, "<?") == 0) return skip_past("<?", "?>");
        if (text_.compare(lt, 2, "<!") == 0) return declaration_end(text_, lt);
        if (text_.compare(lt, 2, "</") == 0) {
            const auto gt = text_.find('>', lt);
            if (gt == npos || stack_.empty()) return npos;
            close_element(gt + 1);
            return gt + 1;
        }
        auto tag = parse_start_tag(text_, lt);
        if (!tag) return npos;
        open_element(lt, *tag);
        if (tag->empty) close_element(tag->end);
        return tag->end;
    }

    void open_element(std::size_t start, const Tag& tag) {
        Open open{tag.name, start, {}};
        const std::string* id = nullptr;
        std::string id_value;
        open.filtered = local_part(tag.name) == "use";
        if (metadata_depth_ == npos && local_part(tag.name) == "metadata") metadata_depth_ = stack_.size();
        for (const auto& a : tag.attributes) {
            if (a.name == "xmlns" || a.name.starts_with("xmlns:")) {
                const std::string_view prefix = a.name == "xmlns" ? std::string_view{} : a.name.substr(6);
                bindings_[std::string(prefix)].push_back(attribute_value(a.raw_value));
                open.declared.push_back(prefix);
            } else if (a.name == "id") {
                id_value = attribute_value(a.raw_value);
                id = &id_value;
            } else if (a.name == "filter") {
                open.filtered = open.filtered || attribute_value(a.raw_value) != "none";
                if (metadata_depth_ == npos) filter_words_.push_back(offset_of(a.name));
            } else if (a.name == "style") {
                open.filtered = open.filtered || a.raw_value.find("filter") != npos;
                const std::size_t from = offset_of(a.raw_value);
                note_filter_words(from, from + a.raw_value.size());
            }
        }
        if (metadata_depth_ == npos && id) {
            const bool group = local_part(tag.name) == "g" && namespace_of(prefix_part(tag.name)) == svg_namespace;
            const auto [it, first] = elements_.try_emplace(*id, ElementFacts{group, false});
            if (first) open.facts = &it->second;
        }
        stack_.push_back(std::move(open));
    }

    void close_element(std::size_t end) {
        Open& open = stack_.back();
        if (open.filtered) {
            if (open.facts) open.facts->filtered = true;
            if (stack_.size() > 1) stack_[stack_.size() - 2].filtered = true;
        }
        for (auto prefix : open.declared) {
            auto it = bindings_.find(std::string(prefix));
            if (it != bindings_.end() && !it->second.empty()) it->second.pop_back();
        }
        if (metadata_depth_ == stack_.size() - 1) {
            cuts_.emplace_back(open.start, end);
            metadata_depth_ = npos;
        }
        stack_.pop_back();
    }

    std::size_t offset_of(std::string_view part) const {
        return static_cast<std::size_t>(part.data() - text_.data());
    }

    bool in_style() const { return !stack_.empty() && local_part(stack_.back().name) == "style"; }

    // Notes every "filter" in text_[from, to) outside metadata.
    void note_filter_words(std::size_t from, std::size_t to) {
        if (metadata_depth_ != npos) return;
        for (auto at = text_.find("filter", from); at != npos && at + 6 <= to; at = text_.find("filter", at + 6)) {
            filter_words_.push_back(at);
        }
    }

    // The filter words' offsets in the text after the metadata cut.
    std::vector<std::size_t> filter_words_in_cut() const {
        std::vector<std::size_t> out;
        out.reserve(filter_words_.size());
        std::size_t removed = 0, next_cut = 0;
        for (const std::size_t at : filter_words_) {
            while (next_cut < cuts_.size() && cuts_[next_cut].second <= at) {
                removed += cuts_[next_cut].second - cuts_[next_cut].first;
                ++next_cut;
            }
            out.push_back(at - removed);
        }
        return out;
    }

    std::string_view namespace_of(std::string_view prefix) const {
        auto it = bindings_.find(std::string(prefix));
        if (it == bindings_.end() || it->second.empty()) return {};
        return it->second.back();
    }

    std::string cut() const {
        std::string out;
        out.reserve(text_.size());
        std::size_t p = 0;
        for (const auto& [s, e] : cuts_) {
            out.append(text_.substr(p, s - p));
            p = e;
        }
        out.append(text_.substr(p));
        return out;
    }

    std::string_view text_;
    std::vector<Open> stack_;
    std::unordered_map<std::string, std::vector<std::string>> bindings_;
    std::size_t metadata_depth_ = npos;  // stack depth of the metadata element being cut
    std::vector<std::pair<std::size_t, std::size_t>> cuts_;
    std::vector<std::size_t> filter_words_;  // in document order, outside metadata
    // Node-based: the facts pointers held by open elements stay valid as it grows.
    std::unordered_map<std::string, ElementFacts> elements_;
};

}  // namespace

Scan scan(std::string_view text) { return Scanner(text).run(); }

std::string without_filters(std::string_view text, const std::vector<std::size_t>& filter_words) {
    std::string out(text);
    for (const std::size_t at : filter_words) {
        if (at + 6 <= out.size()) out.replace(at, 6, "fi-ter");
    }
    return out;
}

}  // namespace platform::svglib::markup
