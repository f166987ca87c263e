// fontsample: draws Russian and English text in a raster font on the 640 x 480 surface and
// saves the screen as an 8-bit BMP; with --window SECONDS it also shows the screen in a
// window for that long, or until a key is pressed.
//
//   fontsample [--window SECONDS] FONT.fnt OUTPUT.bmp
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "fonts/fonts.h"
#include "graphon/graphon.h"
#include "platform/display.h"
#include "platform/keyboard.h"

namespace {

// Draws a fixed sample sheet into an in-memory screen, top to bottom, with y carrying the position
// from one block to the next. These constants index the palette built by SamplePalette, which is
// used both for the screen and for the saved picture, so the two agree. Text is written here in
// UTF-8 and passes through Cp866 before each drawing call. The picture is saved first, and only
// then shown in a window if one was asked for.
constexpr std::uint16_t kPaper = 1, kInk = 2, kRed = 3, kBand = 4;

// Components are on a scale of 0 to 63, so three times 63 is white.
graphon::PictureInfo SamplePalette() {
  graphon::PictureInfo info;
  info.Palette[kPaper] = {63, 63, 63, 0};
  info.Palette[kInk] = {0, 0, 0, 0};
  info.Palette[kRed] = {48, 0, 0, 0};
  info.Palette[kBand] = {52, 56, 63, 0};
  return info;
}

// ASCII and the Russian letters, from UTF-8 to code page 866.
std::string Cp866(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // A last byte with no successor is copied as it stands, so the decoding below never reads past
    // the end.
    if (lead < 0x80 || i + 1 >= utf8.size()) {
      out += static_cast<char>(lead);
      continue;
    }
    // Joins five bits of the lead byte and six of the next: D0 9F gives 0x41F, which is 128 + 15 =
    // 143 in the code page.
    const unsigned code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
    // The code page splits the lower-case letters: the first sixteen follow the capitals directly,
    // the rest start at 224.
    if (code >= 0x410 && code < 0x440)
      out += static_cast<char>(128 + (code - 0x410));
    else if (code >= 0x440 && code < 0x450)
      out += static_cast<char>(224 + (code - 0x440));
    else if (code == 0x401)
      out += static_cast<char>(240);
    else if (code == 0x451)
      out += static_cast<char>(241);
    else
      out += '?';
  }
  return out;
}

}  // namespace

// Shows the screen until `seconds` have passed or a key is pressed.
int ShowInWindow(sgraph::Screen& screen, int seconds) {
  base::Result<std::unique_ptr<platform::Display>> opened = platform::CreateWindowDisplay(1);
  if (!opened) {
    std::cerr << "fontsample: no window: " << opened.problem().message << "\n";
    return 1;
  }
  std::unique_ptr<platform::Display> window = std::move(opened).value();
  std::unique_ptr<platform::Keyboard> keyboard = platform::CreateWindowKeyboard(*window);
  window->Open();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // With zero seconds the end has already come, so the window closes without a frame being
  // presented.
  while (std::chrono::steady_clock::now() < end && !keyboard->KeyWaiting()) {
    window->Present(screen.memory.data(), screen.palette);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  window->Close();
  return 0;
}

int main(int argc, char** argv) {
  // A negative value means no window; zero or more opens one after saving.
  int windowSeconds = -1;
  if (argc == 5 && std::string_view(argv[1]) == "--window") {
    windowSeconds = std::atoi(argv[2]);
    // Skips the option and its value, so the font and output names are argv[1] and argv[2] in both
    // forms.
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) {
    std::cerr << "usage: fontsample [--window SECONDS] FONT.fnt OUTPUT.bmp\n";
    return 2;
  }
  fonts::BitmapFont font;
  fonts::InitFont(font);
  if (!fonts::LoadFont(font, argv[1], fonts::Cp866ToCp1251)) {
    std::cerr << "fontsample: cannot load " << argv[1] << "\n";
    return 1;
  }
  sgraph::Screen screen;
  sgraph::SetVideoMode(screen, sgraph::GraphicsMode);
  const graphon::PictureInfo info = SamplePalette();
  sgraph::SetPalette(screen, info.Palette.data(), sizeof info.Palette);
  sgraph::FillBox(screen, 0, 0, 639, 479, kPaper);

  const char* lines[] = {
      "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
      "абвгдежзийклмнопрстуфхцчшщъыьэюя",
      "Съешь же ещё этих мягких французских булок, да выпей чаю.",
      "Год: 1234   Эксперимент 17   Этносы   Города   Напряжённость",
      "The quick brown fox jumps over the lazy dog. 0123456789",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz !\"#%&'()*+,-./:;<=>?@[]_{|}",
  };
  int y = 8;
  for (const char* line : lines) {
    fonts::DrawText(screen, font, 8, y, Cp866(line), kInk);
    y += font.PixelHeight + 4;
  }
  // City rows are 11 pixels apart and legend rows 12: alternate bands show the fit.
  const char* cities[] = {"Москва", "Киев", "Новгород", "Paris", "Wien", "Ярославль", "Гданьск"};
  for (int pitch : {11, 12}) {
    const int x = pitch == 11 ? 8 : 168;
    int row = y + 6;
    for (const char* city : cities) {
      // Each step of one pitch raises row / pitch by exactly one, so bands alternate wherever the
      // list starts. The box includes its last row, hence the - 1.
      if ((row / pitch) % 2 == 0) sgraph::FillBox(screen, x, row, x + 150, row + pitch - 1, kBand);
      fonts::DrawText(screen, font, x + 2, row, Cp866(city), kInk);
      row += pitch;
    }
  }
  // Passes the gap of 6, seven rows at the larger pitch and 10 more pixels; the 7 must match the
  // number of cities.
  y += 6 + 7 * 12 + 10;
  fonts::DrawTextCentred(screen, font, 0, 639, Cp866("По центру экрана / centred"), kRed, y);
  y += font.PixelHeight + 4;
  // The style stays with the font for later drawing, so it is set before each sample and cleared
  // at the end.
  fonts::SetFontStyle(font, fonts::Bold, 3);
  fonts::DrawText(screen, font, 8, y, Cp866("Жирный текст, bold text"), kInk);
  fonts::SetFontStyle(font, fonts::Italic, 3);
  fonts::DrawText(screen, font, 320, y, Cp866("Наклонный текст, italic text"), kInk);
  fonts::SetFontStyle(font, 0, 3);

  const base::Status saved = graphon::SaveScreenBmp(screen, 0, 0, 639, 479, argv[2], info);
  // The screen already holds the drawn pixels, so the window below no longer needs the font.
  fonts::ReleaseFont(font);
  if (!saved) {
    std::cerr << "fontsample: " << saved.problem().message << "\n";
    return 1;
  }
  return windowSeconds >= 0 ? ShowInWindow(screen, windowSeconds) : 0;
}
