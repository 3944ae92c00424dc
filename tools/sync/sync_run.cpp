/*
 * Turns two recordings into paired frames. RunSync settles the digit templates first, because both
 * sides are read with the same ones. ReadRecording then takes each file through decoding, RGB rows
 * made on demand and the counter reader, and leaves one number and one observation per frame in
 * its SyncSide. A side needs at least one read number before it is analysed, and the pairing needs
 * both analyses. When the sides are read on two threads, they share the templates, the progress
 * lock and a flag by which a failure on the left stops the right.
 */
#include "tools/sync/sync_run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/data_files.h"
#include "media/frame_reader.h"
#include "tools/sync/decoded_frames.h"

namespace {

// Reads one digit picture (172 x 256) into packed RGB, top row first.
bool ReadDigitPicture(const std::string& path, std::vector<uint8_t>* rgb, std::string* error) {
  FrameReader reader;
  if (!reader.Open(path, error)) return false;
  std::vector<uint8_t> bottomUp;
  int width = 0, height = 0;
  if (reader.Next(&bottomUp, &width, &height, error) != ReadStatus::Frame) {
    // The caller passes this text on as the reason, so it must not stay empty when the reader ends
    // without a frame and without a message.
    if (error->empty()) *error = path + ": cannot be read";
    return false;
  }
  if (width != 172 || height != 256) {
    *error = path + ": a digit picture must be 172x256, not " + std::to_string(width) + "x" +
             std::to_string(height);
    return false;
  }
  rgb->resize(bottomUp.size());
  const size_t row = static_cast<size_t>(width) * 3;
  // The reader's rows come bottom first, so they are copied in reverse. With 172 * 3 = 516 bytes a
  // row, output row 0 is taken from byte 255 * 516 = 131580.
  for (int y = 0; y < height; ++y)
    std::memcpy(&(*rgb)[y * row], &bottomUp[(height - 1 - y) * row], row);
  return true;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), R_OK) == 0;
}

// A frame that was not read keeps the default observation. A negative nextNumber means the reading
// holds one number; zero or more makes it a blend, and the blend fields are filled in only then.
FrameObservation Observation(const CounterReading& reading) {
  FrameObservation o;
  if (reading.status != CounterStatus::kRead) return o;
  o.number = reading.number;
  if (reading.nextNumber >= 0) {
    o.kind = FrameObservation::Kind::kBlend;
    o.nextNumber = reading.nextNumber;
    o.share = reading.share;
    o.shareSd = reading.shareSd;
    o.byResponse = reading.blendByResponse;
  } else {
    o.kind = FrameObservation::Kind::kSingle;
  }
  return o;
}

// A decoded picture made RGB as the counter reader asks for its rows: only
// the strip's while it stays where it was.
class PictureRows : public FrameRows {
 public:
  // Must run for each new picture before Rows: clearing the made range keeps rows of the previous
  // picture from being handed out as this one's. The buffer has room for the whole picture,
  // however few rows are made.
  void Reset(const DecodedPicture* picture) {
    picture_ = picture;
    rgb_.resize(static_cast<size_t>(picture->Width()) * picture->Height() * 3);
    madeFirst_ = madeEnd_ = 0;
  }
  // The pointer returned is the start of the buffer, not of firstRow. Rows are converted only when
  // the request reaches outside the range made last, and the new range replaces the old one. After
  // 100..140, a request for 110..130 converts nothing, while 90..120 converts again and leaves
  // 90..120 as the range. After an error nothing more is converted, so the caller has to check
  // Error().
  const uint8_t* Rows(int firstRow, int endRow) override {
    firstRow = std::max(0, firstRow);
    endRow = std::min(picture_->Height(), endRow);
    if (firstRow < endRow && (firstRow < madeFirst_ || endRow > madeEnd_) && error_.empty()) {
      converter_.Convert(*picture_, firstRow, endRow, &rgb_, &error_);
      madeFirst_ = firstRow;
      madeEnd_ = endRow;
    }
    return rgb_.data();
  }
  // Why a picture could not be made RGB, empty while all could.
  const std::string& Error() const { return error_; }

 private:
  const DecodedPicture* picture_ = nullptr;
  PictureConverter converter_;
  std::vector<uint8_t> rgb_;
  int madeFirst_ = 0, madeEnd_ = 0;  // the rows made of this picture
  std::string error_;
};

// Reads the counter off every frame of `side.file`. `progress` is the
// options' one, safe to call from this thread. Stops early, with what it has
// read and true, when `stop` is set: another side's failure is reported then.
bool ReadRecording(const char* name, const DigitTemplates& templates, const PixelRect& region,
                   bool decodeAhead, const std::atomic<bool>* stop,
                   const std::function<void(const char*, int, bool)>& progress, SyncSide* side,
                   std::string* error) {
  DecodedFrames frames;
  if (!frames.Open(side->file, decodeAhead, error)) return false;
  side->fileFramesPerSecond = frames.FramesPerSecond();
  // One stream and one row buffer serve the whole recording, so they are set up outside the loop.
  CounterStream stream;
  stream.templates = &templates;
  stream.area = region;
  const DecodedPicture* picture = nullptr;
  PictureRows rows;
  for (;;) {
    // Checked once per frame, so a stop takes effect before the next decode. Relaxed order is
    // enough because the flag carries no other data; the results are handed over by the join in
    // RunSync.
    if (stop && stop->load(std::memory_order_relaxed)) return true;
    const ReadStatus status = frames.Next(&picture, error);
    if (status == ReadStatus::End) break;
    // The frame named is the count of frames stored so far, so the first one is frame 0. `why` may
    // refer to *error itself: the whole message is built before it is assigned.
    const auto failed = [&](const std::string& why) {
      *error = side->file + ": frame " + std::to_string(side->numbers.size()) +
               " cannot be decoded" + (why.empty() ? "" : " (" + why + ")");
      return false;
    };
    if (status == ReadStatus::Error) return failed(*error);
    rows.Reset(picture);
    const CounterReading reading =
        ReadCounterInStream(&stream, &rows, picture->Width(), picture->Height());
    // Rows are converted while the counter is being read, so a conversion error can only be seen
    // after the reading, which must then not be stored.
    if (!rows.Error().empty()) return failed(side->file + ": " + rows.Error());
    // Both lists grow by one for every frame, read or not, so an index in either is the frame's
    // number in the file.
    side->numbers.push_back(reading.status == CounterStatus::kRead ? reading.number : kUnreadable);
    side->observations.push_back(Observation(reading));
    if (progress) progress(name, static_cast<int>(side->numbers.size()), false);
  }
  if (progress) progress(name, static_cast<int>(side->numbers.size()), true);
  return true;
}

}  // namespace

bool LoadSyncDigits(const std::string& folder, DigitTemplates* templates, std::string* source,
                    std::string* error) {
  std::array<std::vector<uint8_t>, 10> pictures;
  std::vector<std::string> paths(10);
  source->clear();
  if (!folder.empty()) {
    // A folder that was asked for has no fallback: a picture missing there becomes an error when
    // it is read below.
    for (int d = 0; d < 10; ++d)
      paths[d] = folder + "/" + std::to_string(d) + ".jpg";
    *source = folder + "/0.jpg .. 9.jpg";
  } else {
    const std::vector<std::string> folders = DataFolders();
    for (int d = 0; d < 10; ++d) {
      const std::string name = std::to_string(d) + ".jpg";
      // The first readable candidate wins for each digit separately, so the ten pictures may come
      // from different places; `source` then lists every path.
      for (const std::string& path :
           DataFileCandidates({name, "../" + name, "../../" + name}, name, folders)) {
        if (Exists(path)) {
          paths[d] = path;
          break;
        }
      }
      // One missing digit switches the whole set to the built-in art. If 0 to 6 are found and 7 is
      // not, the seven found are dropped and `source` is overwritten to name 7.jpg.
      if (paths[d].empty()) {
        *templates = BuiltInDigitTemplates();
        *source = "built-in digit art (" + name + " is not in " +
                  DescribeDataPlaces("the working folder, ../, ../../") + ")";
        return true;
      }
      *source += (d ? ", " : "") + paths[d];
    }
  }
  for (int d = 0; d < 10; ++d) {
    if (!ReadDigitPicture(paths[d], &pictures[d], error)) return false;
  }
  if (!MakeDigitTemplates(pictures, templates)) {
    *error = *source + ": the digit pictures show nothing to compare with";
    return false;
  }
  return true;
}

bool RunSync(const SyncOptions& options, SyncResult* result, std::string* error) {
  *result = SyncResult();
  // Declared at function level because `templates` may point to it until both sides have been
  // read.
  DigitTemplates loaded;
  const DigitTemplates* templates = options.templates;
  if (templates) {
    result->digitSource = options.digitSource;
  } else {
    if (!LoadSyncDigits(options.digits, &loaded, &result->digitSource, error)) return false;
    templates = &loaded;
  }
  if (options.digitsChosen) options.digitsChosen(result->digitSource);

  SyncSide* sides[2] = {&result->left, &result->right};
  const char* names[2] = {"left", "right"};
  const std::string* files[2] = {&options.left, &options.right};
  const PixelRect* regions[2] = {&options.leftRegion, &options.rightRegion};
  for (int s = 0; s < 2; ++s)
    sides[s]->file = *files[s];
  // With two jobs or more the sides are read at the same time, and the
  // progress is told from both threads, one call at a time. The left side's
  // failure is the one reported when both fail, as when they are read in
  // turn: it stops the right side, never the other way round.
  std::mutex progressLock;
  // Stays empty when the caller wants no progress, which ReadRecording tests for before each call.
  std::function<void(const char*, int, bool)> progress;
  if (options.progress) {
    progress = [&](const char* side, int frames, bool finished) {
      std::lock_guard<std::mutex> hold(progressLock);
      options.progress(side, frames, finished);
    };
  }
  const bool decodeAhead = options.jobs >= 3;
  if (options.jobs < 2) {
    for (int s = 0; s < 2; ++s) {
      if (!ReadRecording(names[s], *templates, *regions[s], decodeAhead, nullptr, progress,
                         sides[s], error))
        return false;
    }
  } else {
    std::atomic<bool> leftFailed{false};
    bool rightRead = false;
    // The right side needs its own error text, since both threads may fail at the same time and
    // *error belongs to the left.
    std::string rightError;
    std::thread right([&] {
      rightRead = ReadRecording(names[1], *templates, *regions[1], decodeAhead, &leftFailed,
                                progress, sides[1], &rightError);
    });
    const bool leftRead = ReadRecording(names[0], *templates, *regions[0], decodeAhead, nullptr,
                                        progress, sides[0], error);
    // Set before the join, so that after a failure on the left the right thread ends at its next
    // frame instead of reading the file to its end.
    leftFailed = !leftRead;
    // The thread writes to locals of this block by reference, so it must be joined before any
    // return, and rightRead and rightError may be looked at only afterwards.
    right.join();
    if (!leftRead) return false;
    if (!rightRead) {
      *error = rightError;
      return false;
    }
  }
  for (int s = 0; s < 2; ++s) {
    const std::string side = std::string(names[s]) + " recording " + sides[s]->file;
    if (sides[s]->numbers.empty()) {
      *error = side + ": no frames";
      return false;
    }
    int read = 0;
    // Numbers from 0 up count as read. One such frame is enough to go on to the analysis.
    for (int n : sides[s]->numbers)
      read += n >= 0;
    if (read == 0) {
      *error = side + ": no counter found in any of its " +
               std::to_string(sides[s]->numbers.size()) + " frames" +
               (regions[s]->width > 0 ? " (within the region given)" : "");
      return false;
    }
    sides[s]->analysis = AnalyseObservations(sides[s]->observations);
  }
  result->pairing = PairFrames(result->left.analysis, result->right.analysis);
  return true;
}
