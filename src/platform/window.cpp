// The window: an SDL2 window showing the surface through its palette, and the keyboard
// that hears its key events. Without SDL2 the program runs headless only.
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/signals.h"

#ifdef DOROV_HAVE_SDL2

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/private/window_rules.h"

namespace platform {
namespace {

static_assert(sdlkey::Escape == SDLK_ESCAPE && sdlkey::Return == SDLK_RETURN &&
              sdlkey::Space == SDLK_SPACE && sdlkey::Backspace == SDLK_BACKSPACE &&
              sdlkey::Tab == SDLK_TAB && sdlkey::Delete == SDLK_DELETE);
static_assert(sdlkey::F1 == SDLK_F1 && sdlkey::F10 == SDLK_F10 && sdlkey::Insert == SDLK_INSERT &&
              sdlkey::Home == SDLK_HOME && sdlkey::PageUp == SDLK_PAGEUP &&
              sdlkey::End == SDLK_END && sdlkey::PageDown == SDLK_PAGEDOWN &&
              sdlkey::Right == SDLK_RIGHT && sdlkey::Left == SDLK_LEFT &&
              sdlkey::Down == SDLK_DOWN && sdlkey::Up == SDLK_UP);
static_assert(sdlkey::KeypadDivide == SDLK_KP_DIVIDE &&
              sdlkey::KeypadMultiply == SDLK_KP_MULTIPLY && sdlkey::KeypadMinus == SDLK_KP_MINUS &&
              sdlkey::KeypadPlus == SDLK_KP_PLUS && sdlkey::KeypadEnter == SDLK_KP_ENTER &&
              sdlkey::Keypad1 == SDLK_KP_1 && sdlkey::Keypad9 == SDLK_KP_9 &&
              sdlkey::Keypad0 == SDLK_KP_0 && sdlkey::KeypadPeriod == SDLK_KP_PERIOD);

int Modifiers(Uint16 sdlModifiers) {
  int modifiers = 0;
  if ((sdlModifiers & KMOD_SHIFT) != 0) modifiers |= keymod::Shift;
  if ((sdlModifiers & KMOD_CTRL) != 0) modifiers |= keymod::Ctrl;
  if ((sdlModifiers & KMOD_CAPS) != 0) modifiers |= keymod::CapsLock;
  if ((sdlModifiers & KMOD_NUM) != 0) modifiers |= keymod::NumLock;
  return modifiers;
}

class WindowDisplay final : public Display {
 public:
  WindowDisplay(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture)
      : window_(window),
        renderer_(renderer),
        texture_(texture),
        frame_(static_cast<std::size_t>(kSurfaceWidth) * kSurfaceHeight, 0xFF000000u) {}
  WindowDisplay(const WindowDisplay&) = delete;
  WindowDisplay& operator=(const WindowDisplay&) = delete;
  ~WindowDisplay() override {
    SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void Open() override {
    if (open_) return;
    open_ = true;
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    PumpEvents();
    Render();
  }

  void Close() override {
    if (!open_) return;
    open_ = false;
    SDL_HideWindow(window_);
    PumpEvents();
  }

  bool IsOpen() const override { return open_; }

  void Present(const std::uint8_t* pixels, const std::array<std::uint8_t, 768>& palette) override {
    std::array<std::uint32_t, 256> colours;
    for (int i = 0; i < 256; ++i) {
      // Six-bit components are widened by multiplying by 4, as the screenshots do.
      const std::uint32_t red = (palette[3 * i] & 63u) * 4;
      const std::uint32_t green = (palette[3 * i + 1] & 63u) * 4;
      const std::uint32_t blue = (palette[3 * i + 2] & 63u) * 4;
      colours[i] = 0xFF000000u | (red << 16) | (green << 8) | blue;
    }
    for (std::size_t i = 0; i < frame_.size(); ++i) frame_[i] = colours[pixels[i]];
    Render();
    PumpEvents();
  }

  // Handles every queued event: keys go to the key queue, exposure and resizing show the
  // last frame again, a close request reads as Escape from then on.
  void PumpEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) Handle(event);
  }

  // Waits up to `milliseconds` for one event and handles it with any that follow.
  void WaitEvents(int milliseconds) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, milliseconds) != 0) Handle(event);
    PumpEvents();
  }

  std::deque<std::uint8_t>& keys() { return keys_; }
  bool closeRequested() const { return closeRequested_; }

 private:
  void Handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        closeRequested_ = true;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          closeRequested_ = true;
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                   event.window.event == SDL_WINDOWEVENT_RESTORED) {
          Render();
        }
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        Render();
        break;
      case SDL_KEYDOWN: {
        const ServiceKey key = MapSdlKey(event.key.keysym.sym, Modifiers(event.key.keysym.mod));
        for (int i = 0; i < key.length; ++i) keys_.push_back(key.codes[i]);
        break;
      }
      default:
        break;
    }
  }

  void Render() {
    if (!open_) return;
    SDL_UpdateTexture(texture_, nullptr, frame_.data(), kSurfaceWidth * 4);
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    const PictureRect place = PlacePicture(width, height);
    const SDL_Rect target{place.x, place.y, place.width, place.height};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  std::vector<std::uint32_t> frame_;  // the last frame shown, for exposure and resizing
  std::deque<std::uint8_t> keys_;
  bool open_ = false;
  bool closeRequested_ = false;
};

class WindowKeyboard final : public Keyboard {
 public:
  explicit WindowKeyboard(WindowDisplay& window) : window_(window) {}

  bool KeyWaiting() override {
    window_.PumpEvents();
    return !window_.keys().empty() || Gone();
  }

  std::uint8_t ReadKey() override {
    for (;;) {
      window_.PumpEvents();
      if (!window_.keys().empty()) {
        const std::uint8_t code = window_.keys().front();
        window_.keys().pop_front();
        return code;
      }
      // With the window closed there is no keyboard left; Ctrl-C ends a wait as Escape.
      if (Gone() || InterruptRequested()) return 27;
      window_.WaitEvents(100);
    }
  }

 private:
  bool Gone() const { return window_.closeRequested() || !window_.IsOpen(); }

  WindowDisplay& window_;
};

}  // namespace

base::Result<std::unique_ptr<Display>> CreateWindowDisplay(int scale) {
  // Ctrl-C is the program's own business (InstallInterruptHandlers), not a quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // With no desktop to show on, SDL falls back to an off-screen driver that nobody sees;
  // that is the headless mode, so say so instead of drawing into the void.
  const bool driverChosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
  if (!driverChosen && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    return base::Problem{"neither DISPLAY nor WAYLAND_DISPLAY is set"};
  }
  // Only the desktop that is named is tried: the Wayland library tried without one prints
  // its own complaint on standard error before the headless notice.
  if (!driverChosen) {
    const bool x11 = std::getenv("DISPLAY") != nullptr;
    const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (x11 != wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 ? "x11" : "wayland");
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return base::Problem{SDL_GetError()};
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driverChosen && driver != nullptr &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    base::Problem problem{std::string("no display could be opened (SDL chose the ") + driver +
                          " driver)"};
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return problem;
  }
  const int factor = scale < 1 ? 1 : (scale > 8 ? 8 : scale);
  SDL_Window* window = SDL_CreateWindow(
      "dorov", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kSurfaceWidth * factor,
      kSurfaceHeight * factor, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture = renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                                 SDL_TEXTUREACCESS_STREAMING,
                                                                 kSurfaceWidth, kSurfaceHeight)
                                             : nullptr;
  if (texture == nullptr) {
    base::Problem problem{SDL_GetError()};
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return problem;
  }
  SDL_SetWindowMinimumSize(window, kSurfaceWidth / 4, kSurfaceHeight / 4);
  return std::unique_ptr<Display>(std::make_unique<WindowDisplay>(window, renderer, texture));
}

std::unique_ptr<Keyboard> CreateWindowKeyboard(Display& window) {
  auto* sdlWindow = dynamic_cast<WindowDisplay*>(&window);
  if (sdlWindow == nullptr) return nullptr;
  return std::make_unique<WindowKeyboard>(*sdlWindow);
}

}  // namespace platform

#else  // no SDL2

namespace platform {

base::Result<std::unique_ptr<Display>> CreateWindowDisplay(int) {
  return base::Problem{"this dorov was built without SDL2"};
}

std::unique_ptr<Keyboard> CreateWindowKeyboard(Display&) {
  return nullptr;
}

}  // namespace platform

#endif
