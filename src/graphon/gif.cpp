// The animated GIF encoder: giflib writing into memory, one image per frame. A frame is held
// back until the next one arrives, so that the last one can be given its longer delay.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "graphon/graphon.h"

namespace graphon {

namespace {

constexpr int kWidth = sgraph::SurfaceWidth;
constexpr int kHeight = sgraph::SurfaceHeight;
// AddGifFrame accepts only frames of exactly this many bytes, which keeps every y * kWidth + x
// index below in bounds.
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;

// The output callback handed to EGifOpen; UserData is the address of the encoder's `bytes`. giflib
// takes a count other than `length` as a failed write.
int AppendToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// The part of a frame that differs from the frame before it.
struct ChangedRectangle {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
};

// Widens the rectangle row by row from an inverted start, so equal frames come back with right =
// -1. Differences at columns 10 and 20 of row 5 alone give left 10, top 5, right 20, bottom 5.
ChangedRectangle FindChanges(const std::vector<std::uint8_t>& before,
                             const std::vector<std::uint8_t>& after) {
  ChangedRectangle changed{kWidth, kHeight, -1, -1};
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* a = before.data() + static_cast<std::size_t>(y) * kWidth;
    const std::uint8_t* b = after.data() + static_cast<std::size_t>(y) * kWidth;
    const auto first = std::mismatch(a, a + kWidth, b);
    if (first.first == a + kWidth) continue;
    // Needs no lower bound: the row is known to differ somewhere, so the scan stops at that column
    // at the latest.
    int last = kWidth - 1;
    while (a[last] == b[last]) --last;
    changed.left = std::min(changed.left, static_cast<int>(first.first - a));
    changed.right = std::max(changed.right, last);
    changed.top = std::min(changed.top, y);
    changed.bottom = y;
  }
  return changed;
}

// A colour index that no changed pixel of the rectangle takes, to stand for "unchanged";
// NO_TRANSPARENT_COLOR when the changed pixels use all 256.
int UnusedIndex(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                const ChangedRectangle& r) {
  std::array<bool, 256> used{};
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
      // Unchanged pixels are left out because they will be written as the transparent index, not
      // as their own colour. If the changed ones take 0, 1 and 3, the result is 2.
      if (before[i] != after[i]) used[after[i]] = true;
    }
  for (int index = 0; index < 256; ++index)
    if (!used[index]) return index;
  return NO_TRANSPARENT_COLOR;
}

}  // namespace

// State of one movie between StartGifMovie and FinishGifMovie. giflib keeps the address of
// `bytes`, so the encoder lives on the heap and must not move while `gif` is open. Once `failed`
// is set no further frame is written and the finished movie is empty.
struct GifEncoder {
  GifFileType* gif = nullptr;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> shown;    // what the frames written so far add up to
  std::vector<std::uint8_t> pending;  // the frame held back; empty when none
  int delay = 0, lastDelay = 0;
  bool failed = false;
};

void GifEncoderRelease::operator()(GifEncoder* encoder) const {
  // Closing can still write through AppendToVector, so it has to come before the delete that
  // destroys `bytes`. `gif` is null after a failed open or once FinishGifMovie has closed it.
  if (encoder->gif != nullptr) {
    int error = 0;
    EGifCloseFile(encoder->gif, &error);
  }
  delete encoder;
}

namespace {

void PutLoopForever(GifEncoder& encoder) {
  static const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType loop[] = {1, 0, 0};  // sub-block 1: repeat count 0, for ever
  encoder.failed |= EGifPutExtensionLeader(encoder.gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
                    EGifPutExtensionBlock(encoder.gif, sizeof application, application) != GIF_OK ||
                    EGifPutExtensionBlock(encoder.gif, sizeof loop, loop) != GIF_OK ||
                    EGifPutExtensionTrailer(encoder.gif) != GIF_OK;
}

// Writes `frame` over what is shown: the whole surface the first time, afterwards the
// changed rectangle (one pixel when nothing changed, so that every frame keeps its time).
void WriteFrame(GifEncoder& encoder, const std::vector<std::uint8_t>& frame, int delay) {
  ChangedRectangle r{0, 0, kWidth - 1, kHeight - 1};
  int transparent = NO_TRANSPARENT_COLOR;
  if (!encoder.shown.empty()) {
    r = FindChanges(encoder.shown, frame);
    // An image needs at least one pixel. With nothing changed, UnusedIndex returns 0 and the pixel
    // at (0, 0) is written as transparent, so the picture stays the same.
    if (r.right < r.left) r = {0, 0, 0, 0};
    transparent = UnusedIndex(encoder.shown, frame, r);
  }
  GraphicsControlBlock control{};
  // Each frame stays in place under the next; the transparent pixels and `shown` both depend on
  // that.
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = delay;
  control.TransparentColor = transparent;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  const int width = r.right - r.left + 1;
  // The control extension applies to the image that follows it, so it goes first. The null colour
  // map makes the image use the global one written by StartGifMovie.
  encoder.failed |= EGifPutExtension(encoder.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length),
                                     extension) != GIF_OK ||
                    EGifPutImageDesc(encoder.gif, r.left, r.top, width, r.bottom - r.top + 1, false,
                                     nullptr) != GIF_OK;
  std::vector<GifPixelType> line(static_cast<std::size_t>(width));
  for (int y = r.top; y <= r.bottom && !encoder.failed; ++y) {
    for (int x = r.left; x <= r.right; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
      // `shown` is empty for the first frame, so the emptiness test must precede the indexing.
      const bool same = !encoder.shown.empty() && encoder.shown[i] == frame[i];
      // With no index free, unchanged pixels are written in their own colour, which gives the same
      // picture in more bytes.
      line[x - r.left] = same && transparent != NO_TRANSPARENT_COLOR
                             ? static_cast<GifPixelType>(transparent)
                             : frame[i];
    }
    encoder.failed |= EGifPutLine(encoder.gif, line.data(), width) != GIF_OK;
  }
  encoder.shown = frame;
}

}  // namespace

void StartGifMovie(GifMovie& movie, const std::array<std::uint8_t, 768>& palette,
                   int delayCentiseconds, int lastDelayCentiseconds) {
  // Replacing the encoder releases any movie still in progress.
  movie.encoder.reset(new GifEncoder);
  movie.frames = 0;
  GifEncoder& encoder = *movie.encoder;
  encoder.delay = delayCentiseconds;
  encoder.lastDelay = lastDelayCentiseconds;
  int error = 0;
  encoder.gif = EGifOpen(&encoder.bytes, AppendToVector, &error);
  if (encoder.gif == nullptr) {
    encoder.failed = true;
    return;
  }
  std::array<GifColorType, 256> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = {EightBitComponent(palette[3 * i]), EightBitComponent(palette[3 * i + 1]),
                  EightBitComponent(palette[3 * i + 2])};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // Set before the screen descriptor, since the version is written in the header ahead of it; the
  // extensions used here belong to GIF89a.
  EGifSetGifVersion(encoder.gif, true);
  encoder.failed =
      map == nullptr || EGifPutScreenDesc(encoder.gif, kWidth, kHeight, 8, 0, map) != GIF_OK;
  // EGifPutScreenDesc keeps its own copy of the map, so this one is freed whether or not the call
  // succeeded.
  GifFreeMapObject(map);
  if (!encoder.failed) PutLoopForever(encoder);
}

// For frames A, B and C, adding B writes A and adding C writes B, both with the normal delay; C
// waits for FinishGifMovie. A frame of the wrong size is ignored and not counted.
void AddGifFrame(GifMovie& movie, const std::vector<std::uint8_t>& pixels) {
  if (movie.encoder == nullptr || pixels.size() != kPixels) return;
  GifEncoder& encoder = *movie.encoder;
  if (!encoder.pending.empty() && !encoder.failed)
    WriteFrame(encoder, encoder.pending, encoder.delay);
  encoder.pending = pixels;
  ++movie.frames;
}

std::vector<std::uint8_t> FinishGifMovie(GifMovie& movie) {
  if (movie.encoder == nullptr) return {};
  GifEncoder& encoder = *movie.encoder;
  std::vector<std::uint8_t> bytes;
  if (!encoder.pending.empty() && !encoder.failed) {
    WriteFrame(encoder, encoder.pending, encoder.lastDelay);
    int error = 0;
    // Closing writes the GIF trailer, so `bytes` is complete only after it.
    encoder.failed |= EGifCloseFile(encoder.gif, &error) != GIF_OK;
    // The handle is gone after the close; null keeps GifEncoderRelease from closing it again.
    encoder.gif = nullptr;
    if (!encoder.failed) bytes = std::move(encoder.bytes);
  }
  movie.encoder.reset();
  movie.frames = 0;
  return bytes;
}

}  // namespace graphon
