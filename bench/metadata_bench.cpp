// Cost of reading the built-in face's metadata block (once per face
// preparation) and of its per-frame work: the style check's evaluations
// without a time and the 30 sprite formulas. The baseline parses the face's
// XML alone, the least the reader does.

#include <benchmark/benchmark.h>

#include "tavrin_core/metadata/parser.hpp"
#include "tavrin_core/svg/processor.hpp"
#include "tavrin_windows/builtin_face.hpp"

namespace {

using namespace tavrin_core;

settings::Settings run_settings() {
    return settings::with_defaults(settings::Settings{}, tavrin_windows::BUILTIN_SETTINGS);
}

void BM_ParseXmlBaseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(svg::processor::parse_document(tavrin_windows::BUILTIN_FACE_SVG));
}
BENCHMARK(BM_ParseXmlBaseline)->Unit(benchmark::kMillisecond);

void BM_ParseMetadata(benchmark::State& state) {
    const auto settings = run_settings();
    for (auto _ : state) {
        benchmark::DoNotOptimize(metadata::parser::parse_metadata(tavrin_windows::BUILTIN_FACE_SVG, settings));
    }
}
BENCHMARK(BM_ParseMetadata)->Unit(benchmark::kMillisecond);

void BM_StyleFollowsTime(benchmark::State& state) {
    const auto face = *metadata::parser::parse_metadata(tavrin_windows::BUILTIN_FACE_SVG, run_settings());
    for (auto _ : state) benchmark::DoNotOptimize(face.follows_time());
}
BENCHMARK(BM_StyleFollowsTime);

void BM_SpriteValues(benchmark::State& state) {
    const auto face = *metadata::parser::parse_metadata(tavrin_windows::BUILTIN_FACE_SVG, run_settings());
    const ClockTime time{13, 37, 42, 0};
    for (auto _ : state) {
        float sum = 0;
        for (const auto& element : face.elements) {
            sum += std::get<metadata::ElementTransform::Sprite>(element.transform).value_expr.evaluate_f32(time);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SpriteValues);

}  // namespace
