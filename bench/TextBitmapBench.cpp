// Times text bitmaps of 100 titles (three 48-point lines each, layout width 1728, inset 64) at
// scale 1 and at scale 4 (which the 4096-pixel cap lowers), beside bare Pango and Cairo laying out
// the same text in one layout and drawing it into an image surface of the same size. The two sides
// alternate, batch by batch, and each keeps its best batch, so load on the machine falls on both.
//
//   TextBitmapBench [benchmark flags]
//
// bench/compare-textbitmap runs it and holds the ratios against 1.25.
#include <PVCore/render/PVTextBitmap.h>

#include <Platform/text/AttributedString.h>

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kTitles = 100;
constexpr double kWidth = 1728, kInset = 64, kPoints = 48;
constexpr int kBatches = 7;

std::vector<std::string> titleTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < kTitles; ++i)
        texts.push_back("Chapter " + std::to_string(i + 1) + ": the opening of the show\n" +
                        "A second line with the place and the date, " + std::to_string(2000 + i) + "\n" +
                        "Photographs and music by the people who were there");
    return texts;
}

struct Drawn {
    long pixels = 0;  // summed over the batch, to check both sides made the same sizes
};

Drawn ourBatch(const std::vector<std::shared_ptr<const platform::text::AttributedString>>& titles, double scale) {
    Drawn drawn;
    for (const auto& title : titles) {
        auto bitmap = PVTextBitmap::textBitmapWithAttributedString(title, kWidth, 1, scale, kInset, std::nullopt);
        benchmark::DoNotOptimize(bitmap->buffer());
        drawn.pixels += bitmap->w() * bitmap->h();
    }
    return drawn;
}

// The bare way: one layout of the whole text on a 72-dpi context without hinting, drawn scaled.
Drawn bareBatch(PangoContext* context, const std::vector<std::string>& texts, double scale) {
    Drawn drawn;
    PangoFontDescription* font = pango_font_description_from_string("Liberation Sans");
    pango_font_description_set_size(font, int(kPoints * PANGO_SCALE));
    for (const std::string& text : texts) {
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, int(kWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, text.data(), int(text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        const double logicalWidth = kWidth + 2 * kInset;
        const double logicalHeight = logical.height / double(PANGO_SCALE) + 2 * kInset;
        const double s = std::min({scale, 4096 / logicalWidth, 4096 / logicalHeight});
        const int w = int(std::min(std::ceil(s * logicalWidth), 4096.0));
        const int h = int(std::min(std::ceil(s * logicalHeight), 4096.0));
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cairo = cairo_create(surface);
        cairo_scale(cairo, w / logicalWidth, h / logicalHeight);
        cairo_set_source_rgb(cairo, 1, 1, 1);
        cairo_move_to(cairo, kInset, kInset);
        pango_cairo_show_layout(cairo, layout);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_destroy(cairo);
        cairo_surface_destroy(surface);
        g_object_unref(layout);
        drawn.pixels += long(w) * h;
    }
    pango_font_description_free(font);
    return drawn;
}

PangoContext* bareContext() {
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_cairo_context_set_resolution(context, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    return context;
}

template <class Batch>
double batchMilliseconds(Batch&& batch, long& pixels) {
    const auto start = std::chrono::steady_clock::now();
    pixels = batch().pixels;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void sideBySide(benchmark::State& state, double scale) {
    const std::vector<std::string> texts = titleTexts();
    std::vector<std::shared_ptr<const platform::text::AttributedString>> titles;
    for (const std::string& text : texts)
        titles.push_back(platform::text::AttributedString::make(
            text, {{platform::text::FontAttributeName, platform::text::Font("Helvetica", kPoints)},
                   {platform::text::ForegroundColorAttributeName, platform::Color::rgb(1, 1, 1)}}));
    PangoContext* context = bareContext();
    long ourPixels = 0, barePixels = 0;
    ourBatch(titles, scale);  // fonts loaded and caches warm on both sides before timing
    bareBatch(context, texts, scale);
    double ours = INFINITY, bare = INFINITY;
    for (auto _ : state) {
        for (int batch = 0; batch < kBatches; ++batch) {
            ours = std::min(ours, batchMilliseconds([&] { return ourBatch(titles, scale); }, ourPixels));
            bare = std::min(bare, batchMilliseconds([&] { return bareBatch(context, texts, scale); }, barePixels));
        }
    }
    g_object_unref(context);
    if (ourPixels != barePixels) state.SkipWithError("the two sides made bitmaps of different sizes");
    state.counters["ours_ms"] = ours;
    state.counters["bare_ms"] = bare;
    state.counters["ratio"] = ours / bare;
    state.counters["megapixels"] = double(ourPixels) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("TextBitmap/100titles/scale:1", sideBySide, 1.0)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TextBitmap/100titles/scale:4", sideBySide, 4.0)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
