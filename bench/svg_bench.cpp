// Cost of preparing a face's SVG text for a style: parsing it, recolouring it
// with the built-in face's three tints and cutting it into layers around its
// 30 sprites. The face is a synthetic drawing of the built-in face's size and
// structure (lamp and digit frames below the canvas, gradients, a blur
// filter, outlined labels, markers and the metadata block). The baseline
// copies the text once, the least any of these steps does.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raster/pixmap.hpp"
#include "platform/xml/xml.hpp"
#include "tavrin_core/svg/bounds.hpp"
#include "tavrin_core/svg/processor.hpp"
#include "tavrin_core/svg/recolor.hpp"

namespace {

using tavrin_core::settings::Rgb;
namespace svg = tavrin_core::svg;

// One clock row of the synthetic face. The letter goes into group and frame ids such as lampsH,
// bitH_1 and digitH_3. The name starts the sprite and marker ids. The colour both fills the lit
// parts and is the colour that tints() later replaces. y is the line that the row's strip,
// connectors and markers centre on.
struct Row {
    char letter;             // H, M, S
    std::string_view name;   // hour, minute, second
    std::string_view color;  // the row colour
    double y;                // the row's marker line
};
// The order H, M, S matters: make_face passes ROWS[0], ROWS[1] and ROWS[2] to gradients with fixed
// unlit colours. The three colours equal the option defaults in metadata() and the tint sources in
// tints().
constexpr std::array<Row, 3> ROWS = {{
    {'H', "hour", "#B0CB1F", 3161.89},
    {'M', "minute", "#A8D4AF", 5269.96},
    {'S', "second", "#66C3D0", 7378.03},
}};
// The x of each row's six lamps, indexed like BITS, so LAMP_X[0] is the 32 lamp. Neighbouring
// pairs give the five connector gaps.
constexpr std::array<double, 6> LAMP_X = {6011.3, 8199.94, 10388.57, 12577.2, 14765.83, 16954.46};
// Indexed like DIGIT_PLACES: two digits at the left end of the row and two at the right.
constexpr std::array<double, 4> DIGIT_X = {2906.44, 3325.84, 19639.92, 20059.32};
// Each bit appears as text both in ids (hour_bit32) and as the divisor in its sprite's value
// expression ("$hour / 32 % 2").
constexpr std::array<std::string_view, 6> BITS = {"32", "16", "8", "4", "2", "1"};
// Even places are tens and odd places are ones; metadata() picks "/" or "%" by this parity.
constexpr std::array<std::string_view, 4> DIGIT_PLACES = {"tens_left", "ones_left", "tens_right", "ones_right"};
// Segments a to g as paths in a 100 x 170 box, and the lit ones per digit.
constexpr std::array<std::string_view, 7> SEGMENTS = {
    "M14 6h72l-6 14h-60z",        "M80 12h12v64l-6 4-6-4z", "M80 94l6-4 6 4v64h-12z", "M20 150h60l6 14h-72z",
    "M8 94l6-4 6 4v64h-12z",     "M8 12h12v64l-6 4-6-4z",  "M20 80h60l7 7-7 7h-60l-7-7z",
};
// Indexed by digit; each letter picks a segment through 'a' + index, so digit 1's "bc" lights
// SEGMENTS[1] and SEGMENTS[2].
constexpr std::array<std::string_view, 10> LIT_SEGMENTS = {"abcdef", "bc",     "abdeg", "abcdg", "bcfg",
                                                           "acdfg",  "acdefg", "abc",   "abcdefg", "abcdfg"};

// An outlined label: a long path of curves, as a drawing program writes text.
std::string outline_path(int seed, int points) {
    // The seed shifts the start point, so the row labels (seeded with the row letter as an int)
    // and the two face outlines differ in text.
    std::string d = fmt::format("M{}.5 {}.25", 100 + seed, 200 + seed);
    // Each step appends one relative cubic whose six numbers come from i through different moduli.
    // For i = 3 that gives "c3.12 -21.48 3.9 9.07 15.33 3.61". The text is deterministic, and its
    // length grows linearly with points.
    for (int i = 0; i < points; ++i) {
        d += fmt::format("c{}.12 -{}.48 {}.9 {}.07 {}.33 {}.61", i % 17, (i * 7) % 23, i % 11, (i * 3) % 13,
                         (i * 5) % 19, i % 9);
    }
    // The path is closed once, after all the curves.
    return d + "z";
}

// One glyph frame of a row's lamp, drawn around the origin so that a sprite can place it at a
// marker. Only frame 1 adds the halo beneath and the solid row-colour disc on top; every other
// frame draws an unlit lamp.
std::string lamp_frame(const Row& row, int frame) {
    const char r = row.letter;
    std::string g = fmt::format("<g id=\"bit{}_{}\">", r, frame);
    if (frame == 1) {
        // The halo's radius of 417 matches the userSpaceOnUse radius of halo{r} in gradients(), so
        // the fade reaches zero at the circle's edge.
        g += fmt::format("<circle cx=\"0\" cy=\"0\" r=\"417\" fill=\"url(#halo{})\"/>", r);
    }
    // The unlit body with its dark rim is drawn in every frame, lit or not.
    g += fmt::format("<circle cx=\"0\" cy=\"0\" r=\"222.51\" fill=\"url(#unlit{})\" stroke=\"#1C1B17\" "
                     "stroke-width=\"6\"/>",
                     r);
    // The shine highlight sits over the body; its fill is a gradient made from the row colour.
    g += fmt::format("<path fill=\"url(#shine{})\" d=\"M-150.2 -60.4c40.1 -90.3 260.2 -90.3 300.4 0c-60.3 "
                     "-40.2 -240.1 -40.2 -300.4 0z\"/>",
                     r);
    // The row colour is written literally, so the recolour tint finds it in the lit disc.
    if (frame == 1) g += fmt::format("<circle cx=\"0\" cy=\"0\" r=\"222.51\" fill=\"{}\"/>", row.color);
    return g + "</g>";
}

// With blurred set, only the lit segments come back, at full opacity, to feed the glow. Without
// it, all seven come back, with the unlit ones at opacity 0.08.
std::string digit_segments(const Row& row, int digit, bool blurred) {
    std::string out;
    for (std::size_t s = 0; s < SEGMENTS.size(); ++s) {
        // Segment s is lit when its letter appears in the digit's LIT_SEGMENTS entry.
        const bool lit = LIT_SEGMENTS[static_cast<std::size_t>(digit)].find(static_cast<char>('a' + s)) !=
                         std::string_view::npos;
        if (blurred && !lit) continue;  // the glow holds only lit segments
        // Colour and opacity go in a style attribute, unlike the lamp frames, which use fill
        // attributes.
        out += fmt::format("<path d=\"{}\" style=\"fill:{};fill-opacity:{};stroke:none\"/>", SEGMENTS[s], row.color,
                           lit ? "1" : "0.08");
    }
    return out;
}

// translate(0 16000) puts the frame below the canvas, whose height is 10539.91. The scale turns
// the 100 x 170 segment box into about 329 x 560. The blurred glow group comes first, so it is
// painted beneath the sharp segments.
std::string digit_frame(const Row& row, int digit) {
    return fmt::format("<g id=\"digit{}_{}\" transform=\"translate(0 16000) scale(3.2941176)\">"
                       "<g opacity=\"0.7\" filter=\"url(#glow)\">{}</g>{}</g>",
                       row.letter, digit, digit_segments(row, digit, true), digit_segments(row, digit, false));
}

// Positional arguments: {0} is the row letter, {1} and {2} are the unlit stops, and {3} is the row
// colour. The colour feeds the shine and the five halo stops.
std::string gradients(const Row& row, std::string_view unlit_from, std::string_view unlit_to) {
    const char r = row.letter;
    return fmt::format(
        "<radialGradient id=\"unlit{0}\" cx=\"0.5\" cy=\"0.7\" r=\"0.6\"><stop offset=\"0\" stop-color=\"{1}\"/>"
        "<stop offset=\"1\" stop-color=\"{2}\"/></radialGradient>\n"
        "<radialGradient id=\"shine{0}\" cx=\"0.5\" cy=\"0\" r=\"1\"><stop offset=\"0\" stop-color=\"{3}\" "
        "stop-opacity=\"0.35\"/><stop offset=\"1\" stop-color=\"{3}\" stop-opacity=\"0.1\"/></radialGradient>\n"
        "<radialGradient id=\"halo{0}\" gradientUnits=\"userSpaceOnUse\" cx=\"0\" cy=\"0\" r=\"417\">"
        "<stop offset=\"0\" style=\"stop-color:{3};stop-opacity:0.34\"/>"
        "<stop offset=\"0.53\" style=\"stop-color:{3};stop-opacity:0.30\"/>"
        "<stop offset=\"0.88\" style=\"stop-color:{3};stop-opacity:0.18\"/>"
        "<stop offset=\"0.97\" style=\"stop-color:{3};stop-opacity:0.06\"/>"
        "<stop offset=\"1\" style=\"stop-color:{3};stop-opacity:0\"/></radialGradient>\n",
        r, unlit_from, unlit_to, row.color);
}

// The metadata block holds options whose colours match ROWS, show rules keyed on $seconds, three
// tints and the sprite list.
std::string metadata() {
    std::string m =
        "<metadata><tavrin size=\"$size\">\n"
        "<option name=\"size\" value=\"90\"/><option name=\"hourcolor\" value=\"#B0CB1F\"/>"
        "<option name=\"minutecolor\" value=\"#A8D4AF\"/><option name=\"secondcolor\" value=\"#66C3D0\"/>"
        "<option name=\"backgroundcolor\" value=\"#101416\"/><option name=\"seconds\" value=\"true\"/>\n"
        "<show id=\"second_bit32 second_bit16 second_bit8 second_bit4 second_bit2 second_bit1 second_tens_left "
        "second_ones_left second_tens_right second_ones_right seconds_strip seconds_label_left seconds_label_right "
        "seconds_connectors seconds_tick_left seconds_tick_right\" value=\"$seconds\"/>\n"
        "<show id=\"seconds_cover\" value=\"not $seconds\"/>\n"
        "<tint id=\"lampsH digitsH\" from=\"#B0CB1F\" value=\"$hourcolor\"/>\n"
        "<tint id=\"lampsM digitsM\" from=\"#A8D4AF\" value=\"$minutecolor\"/>\n"
        "<tint id=\"lampsS digitsS\" from=\"#66C3D0\" value=\"$secondcolor\"/>\n";
    // There are 18 bit sprites. For the hour 32 lamp the value is "$hour / 32 % 2", the glyphs
    // come from the bitH frames, and the position comes from the hour_bit32_at marker.
    for (const Row& row : ROWS) {
        for (std::size_t b = 0; b < BITS.size(); ++b) {
            m += fmt::format("<sprite id=\"{0}_bit{1}\" value=\"${0} / {1} % 2\" glyphs=\"bit{2}\" "
                             "at=\"{0}_bit{1}_at\" fade=\"300\"/>\n",
                             row.name, BITS[b], row.letter);
        }
    }
    // There are 12 digit sprites, fading in 150 against the lamps' 300. For p = 0 the value is
    // "$hour / 10" (tens_left), and for p = 1 it is "$hour % 10". Together with the bits this
    // makes 30 sprites.
    for (const Row& row : ROWS) {
        for (std::size_t p = 0; p < DIGIT_PLACES.size(); ++p) {
            m += fmt::format("<sprite id=\"{0}_{1}\" value=\"${0} {2} 10\" glyphs=\"digit{3}\" at=\"{0}_{1}_at\" "
                             "fade=\"150\"/>\n",
                             row.name, DIGIT_PLACES[p], p % 2 == 0 ? "/" : "%", row.letter);
        }
    }
    return m + "</tavrin></metadata>\n";
}

// The face is assembled in order: the root svg with its canvas size, then defs, the visible face
// group, the marker group, the off-canvas lamp and digit frames, and finally the metadata.
std::string make_face() {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "width=\"22965.77\" height=\"10539.91\" viewBox=\"0 0 22965.77 10539.91\" "
        "style=\"fill-rule:evenodd;clip-rule:evenodd\">\n<defs>\n";
    // Each row gets its own darker pair of unlit stops.
    s += gradients(ROWS[0], "#607023", "#43491E");
    s += gradients(ROWS[1], "#32633A", "#2F4534");
    s += gradients(ROWS[2], "#26565C", "#1D4247");
    s += "<filter id=\"glow\" x=\"-60%\" y=\"-60%\" width=\"220%\" height=\"220%\">"
         "<feGaussianBlur stdDeviation=\"14\"/></filter>\n</defs>\n<g id=\"face\">\n";
    // Two large outlines of 100 curves each stand in for the case drawing.
    s += fmt::format("<path fill=\"#2B2A29\" d=\"{}\"/>\n<path fill=\"#898989\" d=\"{}\"/>\n", outline_path(0, 100),
                     outline_path(1, 100));
    // This rect is the same one that BM_ApplyBounds passes as the bounds.
    s += "<rect id=\"glass\" x=\"873.96\" y=\"917.36\" width=\"21217.84\" height=\"8705.18\" fill=\"#204545\"/>\n";
    // Each row gets a strip, a connector group and two labels. Only the seconds row carries ids,
    // which the metadata's show rule names.
    for (const Row& row : ROWS) {
        const bool sec = row.letter == 'S';
        // The strip is centred on the row line: for the hour row, y = 3161.89 - 450 = 2711.89,
        // with a height of 900.
        s += fmt::format("<rect{} x=\"1500\" y=\"{}\" width=\"19965\" height=\"900\" rx=\"450\" fill=\"#1C1B17\" "
                         "stroke=\"#2B2A29\" stroke-width=\"20\"/>\n",
                         sec ? " id=\"seconds_strip\"" : "", row.y - 450);
        // The connector group wraps that row's connector lines.
        s += sec ? "<g id=\"seconds_connectors\">" : "<g>";
        for (std::size_t i = 0; i + 1 < LAMP_X.size(); ++i) {
            s += fmt::format("<line x1=\"{0}\" y1=\"{2}\" x2=\"{1}\" y2=\"{2}\" stroke=\"#5B5B5B\" stroke-width=\"30\"/>"
                             "<line x1=\"{0}\" y1=\"{3}\" x2=\"{1}\" y2=\"{3}\" stroke=\"#1C1B17\" "
                             "stroke-width=\"30\"/>",
                             LAMP_X[i] + 420, LAMP_X[i + 1] - 420, row.y - 20, row.y + 20);
        }
        s += "</g>\n";
        // Each label is an outline of 250 curves, seeded by the row letter. Both labels of a row
        // therefore share the same path.
        for (const char* side : {"left", "right"}) {
            s += fmt::format("<path{} fill=\"#5B5B5B\" d=\"{}\"/>\n",
                             sec ? fmt::format(" id=\"seconds_label_{}\"", side) : "", outline_path(row.letter, 250));
        }
    }
    // The seconds cover spans the seconds row (y 6630 to 8080 against the row line at 7378.03).
    // The metadata shows it only when $seconds is off.
    s += "<rect id=\"seconds_cover\" x=\"700\" y=\"6630\" width=\"21560\" height=\"1450\" fill=\"#2B2A29\"/>\n</g>\n";
    // The markers are tiny lime circles whose ids are the sprites' at references and the Cut's
    // split points.
    s += "<g id=\"lumset_markers\">\n";
    for (const Row& row : ROWS) {
        for (std::size_t b = 0; b < BITS.size(); ++b) {
            // Each bit marker sits at its lamp's x on the row line.
            s += fmt::format("<circle id=\"{}_bit{}_at\" cx=\"{}\" cy=\"{}\" r=\"1\" fill=\"lime\"/>\n", row.name,
                             BITS[b], LAMP_X[b], row.y);
        }
    }
    for (const Row& row : ROWS) {
        for (std::size_t p = 0; p < DIGIT_PLACES.size(); ++p) {
            // Digit markers sit 19.11 above the row line.
            s += fmt::format("<circle id=\"{}_{}_at\" cx=\"{}\" cy=\"{}\" r=\"1\" fill=\"lime\"/>\n", row.name,
                             DIGIT_PLACES[p], DIGIT_X[p], row.y - 19.11);
        }
    }
    s += "</g>\n";
    for (const Row& row : ROWS) {
        // The lamp groups are translated to 12000, 13000 and 14000, all below the canvas height,
        // so the frames stay out of the visible drawing.
        const int below = row.letter == 'H' ? 12000 : row.letter == 'M' ? 13000 : 14000;
        s += fmt::format("<g id=\"lamps{}\" transform=\"translate(0 {})\">\n", row.letter, below);
        // Frames 0 to 9 are emitted, although only frame 1 differs.
        for (int f = 0; f < 10; ++f) s += lamp_frame(row, f) + "\n";
        s += "</g>\n";
    }
    for (const Row& row : ROWS) {
        s += fmt::format("<g id=\"digits{}\">\n", row.letter);
        // Digits 0 to 9 map one to one onto frame ids digit{letter}_{d}.
        for (int d = 0; d < 10; ++d) s += digit_frame(row, d) + "\n";
        s += "</g>\n";
    }
    // The metadata block goes inside the svg root, after every drawn group.
    return s + metadata() + "</svg>\n";
}

// The face is built on the first call, and every benchmark then reads the same string.
const std::string& face() {
    static const std::string text = make_face();
    return text;
}

// The style the built-in face's tints give with every row colour changed.
std::vector<svg::RecolorOp> tints() {
    // Each tint's source colour is the row colour written into the face, so it matches the lit
    // fills and the halo and shine stops. Each op covers both the lamps and the digits group of
    // its row.
    return {
        {{"lampsH", "digitsH"}, {svg::ColorChange::Tint{{0xb0, 0xcb, 0x1f}, {0xe0, 0x40, 0x30}}}},
        {{"lampsM", "digitsM"}, {svg::ColorChange::Tint{{0xa8, 0xd4, 0xaf}, {0x30, 0x80, 0xe0}}}},
        {{"lampsS", "digitsS"}, {svg::ColorChange::Tint{{0x66, 0xc3, 0xd0}, {0xf0, 0xa0, 0x20}}}},
    };
}

// What the static layers cut: the 30 sprites' markers as cuts; markers,
// frame groups and the hidden seconds cover removed from every layer.
struct Cut {
    // The 30 marker ids, first the 18 bits in the ROWS then BITS order, then the 12 digits in the
    // ROWS then DIGIT_PLACES order.
    std::vector<std::string> names;
    // These views point into the strings in names. The constructor fills names completely before
    // taking any view, because a later push_back could move those strings.
    std::vector<std::string_view> remove_ids;
    // These prefixes match the frame group ids bit{letter}_n and digit{letter}_n.
    std::vector<std::string_view> remove_prefixes = {"bitH", "bitM", "bitS", "digitH", "digitM", "digitS"};
    // One id selector per marker, in the same order as names.
    std::vector<svg::ElementSelector> cuts;

    // The names are built in the same order that metadata() lists the sprites.
    Cut() {
        for (const Row& row : ROWS) {
            for (const auto bit : BITS) names.push_back(fmt::format("{}_bit{}_at", row.name, bit));
        }
        for (const Row& row : ROWS) {
            for (const auto place : DIGIT_PLACES) names.push_back(fmt::format("{}_{}_at", row.name, place));
        }
        for (const std::string& n : names) {
            remove_ids.push_back(n);
            cuts.push_back(svg::ElementSelector::id(n));
        }
        // The cover is removed by its exact id, in addition to the markers.
        remove_ids.push_back("seconds_cover");
    }
};

// Throughput is counted in face bytes per iteration, whatever the step actually reads or writes.
void bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * face().size()));
    state.counters["face_bytes"] = static_cast<double>(face().size());
}

// A baseline of one full copy of the face text per iteration.
void BM_Baseline_CopyText(benchmark::State& state) {
    for (auto _ : state) {
        std::string copy(face());
        benchmark::DoNotOptimize(copy.data());
    }
    bytes(state);
}
BENCHMARK(BM_Baseline_CopyText);

// Parses the whole face once per iteration.
void BM_ParseFace(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = platform::xml::parse(face());
        benchmark::DoNotOptimize(doc);
    }
    bytes(state);
    // After timing, one extra parse supplies the node count; it assumes the parse succeeds.
    state.counters["nodes"] = static_cast<double>(platform::xml::parse(face())->size());
}
BENCHMARK(BM_ParseFace);

// A file that declares a new namespace on each of its 20000 elements: the reader's
// cost must stay linear in them.
void BM_ParseManyNamespaces(benchmark::State& state) {
    // The 20000 siblings each bind a different default namespace (urn:n0, urn:n1, and so on).
    std::string text = "<svg>";
    for (int i = 0; i < 20000; ++i) text += fmt::format("<g xmlns='urn:n{}'/>", i);
    text += "</svg>";
    for (auto _ : state) {
        auto doc = platform::xml::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    // Throughput here uses this generated text's size, not the face's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseManyNamespaces)->Unit(benchmark::kMillisecond);

// The three row tints are applied to the whole face in one call per iteration.
void BM_RecolorThreeTints(benchmark::State& state) {
    const auto ops = tints();
    for (auto _ : state) {
        auto out = svg::recolor::recolor(face(), ops);
        benchmark::DoNotOptimize(out);
    }
    bytes(state);
}
BENCHMARK(BM_RecolorThreeTints);

// The face is split at the 30 markers, with the removals given by Cut.
void BM_SplitAt30Sprites(benchmark::State& state) {
    const Cut cut;
    for (auto _ : state) {
        auto layers = svg::processor::split_at_elements(face(), cut.remove_ids, cut.remove_prefixes, cut.cuts);
        benchmark::DoNotOptimize(layers);
    }
    bytes(state);
    const auto layers = svg::processor::split_at_elements(face(), cut.remove_ids, cut.remove_prefixes, cut.cuts);
    // An untimed split afterwards counts the layers that came back non-empty.
    state.counters["layers_present"] = static_cast<double>(
        std::count_if(layers->begin(), layers->end(), [](const auto& l) { return l.has_value(); }));
}
BENCHMARK(BM_SplitAt30Sprites);

// A whole restyle's text work: recolour, then cut.
void BM_RecolorThenSplit(benchmark::State& state) {
    // The ops and the Cut are built once, outside the loop.
    const auto ops = tints();
    const Cut cut;
    for (auto _ : state) {
        auto text = svg::recolor::recolor(face(), ops);
        // The split reads the recoloured text, so it sees the replaced colours.
        auto layers = svg::processor::split_at_elements(*text, cut.remove_ids, cut.remove_prefixes, cut.cuts);
        benchmark::DoNotOptimize(layers);
    }
    bytes(state);
}
BENCHMARK(BM_RecolorThenSplit);

// The message screen's logo: a 512 x 512 image shrunk to a fifth of a 16:9 window's
// height with bicubic filtering and drawn at a fractional place (argument: the height).
void BM_DrawLogoOnWindow(benchmark::State& state) {
    // The range argument is the window height.
    const auto height = static_cast<std::uint32_t>(state.range(0));
    // The 16:9 width: 1080 gives 1920, and 2160 gives 3840.
    const std::uint32_t width = height * 16 / 9;
    auto logo = platform::raster::Pixmap::create(512, 512);
    // The logo is filled with an opaque RGBA pattern, with red cycling every 251 pixels and green
    // following the row index, cast to a byte.
    for (std::uint32_t i = 0; i < 512 * 512; ++i) {
        std::uint8_t* p = logo->data().data() + std::size_t{i} * 4;
        p[0] = static_cast<std::uint8_t>(i % 251);
        p[1] = static_cast<std::uint8_t>(i / 512);
        p[2] = 128;
        p[3] = 255;
    }
    auto window = platform::raster::Pixmap::create(width, height);
    window->fill(0, 0, 0, 255);
    // The logo's side is a fifth of the height, so a 1080 window gets a 216-pixel logo.
    const float side = 0.2f * static_cast<float>(height);
    // For height 1080 the transform translates by ((1920 - 216) / 2, 540 - 216) = (852, 324) and
    // scales by 216 / 512 = 0.421875.
    const auto transform =
        platform::raster::Transform::from_translate((static_cast<float>(width) - side) * 0.5f,
                                                    static_cast<float>(height) * 0.5f - side) *
        platform::raster::Transform::from_scale(side / 512, side / 512);
    // Each iteration draws onto the same window; the logo is opaque, so the pixels it covers come
    // out the same each time.
    for (auto _ : state) {
        auto drawn = window->draw_pixmap(*logo, transform, 1.0f);
        benchmark::DoNotOptimize(drawn);
    }
}
BENCHMARK(BM_DrawLogoOnWindow)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond);

// The bounds are the glass rect's x, y, width and height.
void BM_ApplyBounds(benchmark::State& state) {
    for (auto _ : state) {
        auto out = svg::bounds::apply_bounds(face(), {873.96f, 917.36f, 21217.84f, 8705.18f});
        benchmark::DoNotOptimize(out);
    }
    bytes(state);
}
BENCHMARK(BM_ApplyBounds);

}  // namespace
