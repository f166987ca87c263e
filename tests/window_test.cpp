// The real window under a virtual X server: what the server shows must be the surface seen
// through its palette, and keys and a close request sent through the server must arrive.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "sgraph/sgraph.h"
#include "support/experiment_scene.h"
#include "support/virtual_server.h"

// Xlib only for its types: its functions are looked up at run time, so the test needs no
// link with it.
#include <X11/Xlib.h>
#include <dlfcn.h>

// The desktop libraries behind the window (D-Bus, and the X and GL modules SDL loads and
// unloads at run time) keep allocations to the end of the process, in stacks that cannot
// be attributed once unloaded; leak checking of our own code is left to the other tests.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace {

using Clock = std::chrono::steady_clock;

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  ::pclose(pipe);
  return output;
}

using testsupport::Installed;
using testsupport::VirtualServer;

struct Geometry {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

int Field(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

Geometry FindWindow() {
  const std::string info = RunCommand("xwininfo -name dorov 2>/dev/null");
  Geometry g;
  const std::size_t idAt = info.find("Window id: ");
  if (idAt == std::string::npos) return g;
  g.id = std::strtoul(info.c_str() + idAt + 11, nullptr, 0);
  g.x = Field(info, "Absolute upper-left X:");
  g.y = Field(info, "Absolute upper-left Y:");
  g.width = Field(info, "Width:");
  g.height = Field(info, "Height:");
  g.viewable = info.find("IsViewable") != std::string::npos;
  return g;
}

// The server's picture of a screen rectangle, 8-bit RGB.
std::string Capture(int x, int y, int width, int height) {
  std::ostringstream command;
  command << "xwd -root -silent | convert xwd:- -crop " << width << "x" << height << "+" << x << "+"
          << y << " +repage -depth 8 rgb:- 2>/dev/null";
  return RunCommand(command.str());
}

struct Frame {
  std::vector<std::uint8_t> pixels =
      std::vector<std::uint8_t>(platform::kSurfaceWidth * platform::kSurfaceHeight);
  std::array<std::uint8_t, 768> palette{};
};

Frame TestPattern() {
  Frame frame;
  for (int y = 0; y < platform::kSurfaceHeight; ++y)
    for (int x = 0; x < platform::kSurfaceWidth; ++x)
      frame.pixels[y * platform::kSurfaceWidth + x] =
          static_cast<std::uint8_t>((x * 3) ^ (y * 5) ^ (x / 64));
  for (int i = 0; i < 256; ++i) {
    frame.palette[3 * i] = static_cast<std::uint8_t>(i & 63);
    frame.palette[3 * i + 1] = static_cast<std::uint8_t>((i * 7 + 3) & 63);
    frame.palette[3 * i + 2] = static_cast<std::uint8_t>((255 - i) & 63);
  }
  return frame;
}

// What a window of `width` x `height` must show: the frame at `scale` with its top-left
// corner at (left, top), black around it.
std::string Expected(const Frame& frame, int width, int height, int left, int top, int scale) {
  std::string rgb(static_cast<std::size_t>(width) * height * 3, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int sx = (x - left) / scale, sy = (y - top) / scale;
      if (x < left || y < top || sx >= platform::kSurfaceWidth || sy >= platform::kSurfaceHeight)
        continue;
      const int index = frame.pixels[sy * platform::kSurfaceWidth + sx];
      for (int c = 0; c < 3; ++c)
        rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<char>(frame.palette[3 * index + c] * 4);
    }
  }
  return rgb;
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Installed("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    for (const char* tool : {"xwd", "xwininfo", "convert", "xdotool"})
      ASSERT_TRUE(Installed(tool)) << tool << " is missing (see tools/setup)";
    std::string error;
    ASSERT_TRUE(server_.Start(error)) << error;
    base::Result<std::unique_ptr<platform::Display>> window = platform::CreateWindowDisplay(2);
    const std::string reason = window ? "" : window.problem().message;
    if (!window && reason.find("without SDL2") != std::string::npos) GTEST_SKIP() << reason;
    if (window) display_ = std::move(window).value();
    ASSERT_NE(display_, nullptr) << reason;
    keyboard_ = platform::CreateWindowKeyboard(*display_);
    ASSERT_NE(keyboard_, nullptr);
    display_->Open();
    display_->Present(frame_.pixels.data(), frame_.palette);
    window_ = WaitForWindow([](const Geometry& g) { return g.viewable; });
    ASSERT_TRUE(window_.viewable) << "the window was never mapped";
  }

  // Polls the window (which also keeps it serviced) until `done` holds, for a few seconds.
  template <typename Done>
  Geometry WaitForWindow(Done done) {
    Geometry g;
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
      keyboard_->KeyWaiting();
      g = FindWindow();
      if (done(g)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return g;
  }

  // Captures the window until it shows `expected`, retrying briefly while the server catches
  // up; on a mismatch the capture is written beside the test's temporary files.
  void ExpectWindowShows(const std::string& expected, const Geometry& g) {
    std::string shown;
    for (int attempt = 0; attempt < 30; ++attempt) {
      keyboard_->KeyWaiting();
      shown = Capture(g.x, g.y, g.width, g.height);
      if (shown == expected) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(shown.size(), expected.size()) << "capture failed";
    std::size_t wrong = 0, first = 0;
    for (std::size_t i = 0; i < shown.size(); i += 3) {
      if (shown.compare(i, 3, expected, i, 3) != 0 && wrong++ == 0) first = i / 3;
    }
    const std::string file = testing::TempDir() + "window_test_actual.ppm";
    std::ofstream(file, std::ios::binary) << "P6\n"
                                          << g.width << " " << g.height << "\n255\n"
                                          << shown;
    ADD_FAILURE() << wrong << " pixels differ, the first at (" << first % g.width << ", "
                  << first / g.width << "); the capture is in " << file;
  }

  std::uint8_t NextKey() {
    for (const auto deadline = Clock::now() + std::chrono::seconds(5); Clock::now() < deadline;) {
      if (keyboard_->KeyWaiting()) return keyboard_->ReadKey();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no key arrived";
    return 255;
  }

  void TearDown() override {
    keyboard_.reset();
    display_.reset();
  }

  VirtualServer server_;
  Frame frame_ = TestPattern();
  std::unique_ptr<platform::Display> display_;
  std::unique_ptr<platform::Keyboard> keyboard_;
  Geometry window_;
};

TEST_F(WindowTest, ShowsTheSurfaceThroughItsPaletteAtTwiceItsSize) {
  ASSERT_EQ(window_.width, 1280);
  ASSERT_EQ(window_.height, 960);
  ExpectWindowShows(Expected(frame_, 1280, 960, 0, 0, 2), window_);

  // A new frame with a new palette replaces the old one completely.
  for (std::size_t i = 0; i < frame_.pixels.size(); ++i)
    frame_.pixels[i] = static_cast<std::uint8_t>(255 - frame_.pixels[i]);
  frame_.palette[3 * 7] = 63;
  frame_.palette[3 * 255 + 1] = 0;
  display_->Present(frame_.pixels.data(), frame_.palette);
  ExpectWindowShows(Expected(frame_, 1280, 960, 0, 0, 2), window_);
}

TEST_F(WindowTest, ResizedWindowKeepsTheShapeWithBlackBars) {
  RunCommand("xdotool windowsize " + std::to_string(window_.id) + " 1400 1000");
  const Geometry resized =
      WaitForWindow([](const Geometry& g) { return g.width == 1400 && g.height == 1000; });
  ASSERT_EQ(resized.width, 1400);
  // Shown again from the last frame, without a new Present.
  ExpectWindowShows(Expected(frame_, 1400, 1000, 60, 20, 2), resized);
}

TEST_F(WindowTest, KeysTypedIntoTheWindowArriveAsKeyboardServiceCodes) {
  const std::string id = std::to_string(window_.id);
  RunCommand("xdotool windowfocus --sync " + id + " key --delay 10 Escape Return KP_Enter space " +
             "a A 5 Prior Next Up Left Right Down Home End Insert Delete F1 F10");
  const std::vector<int> expected = {27, 13, 13, 32, 'a', 'A', '5', 0, 73, 0, 81, 0, 72, 0, 75, 0,
                                     77, 0,  80, 0,  71,  0,   79,  0, 82, 0, 83, 0, 59, 0, 68};
  std::vector<int> got;
  for (std::size_t i = 0; i < expected.size(); ++i) got.push_back(NextKey());
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(keyboard_->KeyWaiting());
}

// The experiment screen, drawn into the surface and shown through the window's presenter.
TEST_F(WindowTest, ExperimentScreenShowsAsDrawn) {
  testsupport::GoldenScene scene = testsupport::MakeGoldenScene();
  display_->Present(scene.screen.memory.data(), scene.screen.palette);
  frame_.pixels = scene.screen.memory;
  frame_.palette = scene.screen.palette;
  ExpectWindowShows(Expected(frame_, 1280, 960, 0, 0, 2), window_);
}

// A close request from the desktop, as a window manager sends it.
void RequestClose(unsigned long windowId) {
  void* xlib = ::dlopen("libX11.so.6", RTLD_NOW);
  ASSERT_NE(xlib, nullptr) << ::dlerror();
  auto openDisplay = reinterpret_cast<::Display* (*)(const char*)>(::dlsym(xlib, "XOpenDisplay"));
  auto internAtom =
      reinterpret_cast<Atom (*)(::Display*, const char*, int)>(::dlsym(xlib, "XInternAtom"));
  auto sendEvent = reinterpret_cast<int (*)(::Display*, ::Window, int, long, XEvent*)>(
      ::dlsym(xlib, "XSendEvent"));
  auto closeDisplay = reinterpret_cast<int (*)(::Display*)>(::dlsym(xlib, "XCloseDisplay"));
  ASSERT_TRUE(openDisplay && internAtom && sendEvent && closeDisplay);
  ::Display* x = openDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = windowId;
  event.xclient.message_type = internAtom(x, "WM_PROTOCOLS", 0);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(internAtom(x, "WM_DELETE_WINDOW", 0));
  event.xclient.data.l[1] = CurrentTime;
  sendEvent(x, windowId, 0, NoEventMask, &event);
  closeDisplay(x);  // flushes the request
  ::dlclose(xlib);
}

TEST_F(WindowTest, ClosingTheWindowReadsAsEscapeFromThenOn) {
  RequestClose(window_.id);
  EXPECT_EQ(NextKey(), 27);
  EXPECT_EQ(keyboard_->ReadKey(), 27);  // never waits again
  EXPECT_TRUE(keyboard_->KeyWaiting());
  EXPECT_EQ(keyboard_->ReadKey(), 27);
}

TEST_F(WindowTest, CtrlCEndsAWaitForAKeyAsEscape) {
  platform::InstallInterruptHandlers();
  ASSERT_FALSE(platform::InterruptRequested());
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(::getpid(), SIGINT);
  }).detach();
  EXPECT_EQ(keyboard_->ReadKey(), 27);
  EXPECT_TRUE(platform::InterruptRequested());  // so the read waited for the signal
}

TEST_F(WindowTest, TextModeTakesTheWindowAway) {
  display_->Close();
  EXPECT_FALSE(display_->IsOpen());
  const Geometry closed = WaitForWindow([](const Geometry& g) { return !g.viewable; });
  EXPECT_FALSE(closed.viewable);
  EXPECT_EQ(keyboard_->ReadKey(), 27);  // no window, no keyboard: the wait cannot hang
  display_->Open();
  EXPECT_TRUE(WaitForWindow([](const Geometry& g) { return g.viewable; }).viewable);
}

}  // namespace
