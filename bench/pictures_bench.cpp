// Loading a map picture of the default map's size (600 x 455, banded like a landscape map),
// drawing a line of text in the shipped font and making a snapshot's BMP bytes, reported
// per pixel and per character.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "fonts/fonts.h"
#include "graphon/graphon.h"
#include "pcx/pcx_writer.h"

namespace {

void BM_LoadPicture(benchmark::State& state) {
  const int width = 600, height = 455;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  // Bands 37 pixels wide and 23 high, in colours 0 to 11. The last term is 1 only where x * y
  // leaves 6 when divided by 7, which breaks the runs of equal pixels: in row 3, x = 1 gives 0 and
  // x = 2 gives 1.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>((x / 37 + y / 23 + (x * y) % 7 / 6) % 12);
  const std::string path =
      (std::filesystem::temp_directory_path() / "dorov_bench_picture.pcx").string();
  // The file is written once, before the timing, so the loop measures loading alone.
  testsupport::WritePcx(path, pixels, width, height, testsupport::CubePalette());
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  graphon::PictureInfo info;
  graphon::LoadResult result = graphon::LoadResult::NotFound;
  for (auto _ : state) {
    const base::Result<graphon::LoadResult> loaded =
        graphon::LoadPicture(screen, path, 40, 25, info);
    // A failed call counts as NotFound too, so the one check after the loop covers both kinds of
    // failure.
    result = loaded ? *loaded : graphon::LoadResult::NotFound;
    benchmark::DoNotOptimize(screen.memory.data());
  }
  if (result != graphon::LoadResult::Loaded) state.SkipWithError("picture not loaded");
  // The pixels of all iterations over the time, inverted to time per pixel: 1 ms per load would be
  // about 3.7e-9 s for each of the 273,000 pixels.
  state.counters["ns_per_pixel"] = benchmark::Counter(
      static_cast<double>(width) * height,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadPicture)->Unit(benchmark::kMicrosecond);

// The bytes of a snapshot: the whole screen as a BMP file, as every --snapshot makes them.
void BM_ScreenBmpBytes(benchmark::State& state) {
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  // 251 is prime, so each stretch of 251 bytes holds every value from 0 to 250 once: byte 35 is
  // 245, byte 36 is 252 % 251 = 1.
  for (std::size_t i = 0; i < screen.memory.size(); ++i)
    screen.memory[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const graphon::PictureInfo info;
  for (auto _ : state) {
    // The corners are inclusive, hence the - 1: the counter below divides by the full width times
    // height.
    const base::Result<std::string> bytes = graphon::ScreenBmpBytes(
        screen, 0, 0, sgraph::SurfaceWidth - 1, sgraph::SurfaceHeight - 1, "s.bmp", info);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["ns_per_pixel"] = benchmark::Counter(
      static_cast<double>(sgraph::SurfaceWidth) * sgraph::SurfaceHeight,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScreenBmpBytes)->Unit(benchmark::kMicrosecond);

void BM_DrawText(benchmark::State& state) {
  fonts::BitmapFont font;
  fonts::InitFont(font);
  // Two steps up from this source file's path as the compiler was given it, then into data. The
  // source tree must still be there at run time, and a relative path is looked up from the working
  // directory.
  const std::string fontPath =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "sserif10.fnt")
          .string();
  if (!fonts::LoadFont(font, fontPath, fonts::Cp866ToCp1251)) {
    state.SkipWithError("font not found");
    return;
  }
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  // "Эксперимент 17 Год: 1234" in code page 866.
  const std::string text = "\x9d\xaa\xe1\xaf\xa5\xe0\xa8\xac\xa5\xad\xe2 17 \x83\xae\xa4: 1234";
  for (auto _ : state) {
    fonts::DrawText(screen, font, 40, 200, text, 235);
    benchmark::DoNotOptimize(screen.memory.data());
  }
  // Code page 866 has one byte per character, so size() is the number of characters, 24 here.
  state.counters["ns_per_char"] = benchmark::Counter(
      static_cast<double>(text.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrawText);

}  // namespace
