#include "media/avi_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "media/image_file.h"

// The layout written by FFmpeg's AVI muxer, which this walks:
//   RIFF 'AVI ' { LIST 'hdrl' { avih, LIST 'strl' { strh, strf, indx|JUNK, ... },
//                               LIST|JUNK 'odml' { dmlh } },
//                 ..., LIST 'movi' { 00dc ..., [ix00] }, idx1 }
//   RIFF 'AVIX' { LIST 'movi' { 00dc ..., ix00 } } ...
// A list's size is written as 0xFFFFFFFF when it is started and patched when
// it ends; the 'AVIX' sections (OpenDML) start once the first RIFF passes
// 1 GiB, and the 'indx' placeholder and 'odml' list stay JUNK until then.

namespace {

constexpr uint32_t Tag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t FourCc(const char* text) {
  return Tag(text[0], text[1], text[2], text[3]);
}

constexpr uint32_t kRiff = FourCc("RIFF");
constexpr uint32_t kList = FourCc("LIST");
constexpr uint32_t kJunk = FourCc("JUNK");
constexpr uint32_t kAvi = FourCc("AVI ");
constexpr uint32_t kAvix = FourCc("AVIX");
constexpr uint32_t kHdrl = FourCc("hdrl");
constexpr uint32_t kAvih = FourCc("avih");
constexpr uint32_t kStrl = FourCc("strl");
constexpr uint32_t kStrh = FourCc("strh");
constexpr uint32_t kVids = FourCc("vids");
constexpr uint32_t kIndx = FourCc("indx");
constexpr uint32_t kOdml = FourCc("odml");
constexpr uint32_t kDmlh = FourCc("dmlh");
constexpr uint32_t kMovi = FourCc("movi");
constexpr uint32_t kIdx1 = FourCc("idx1");

constexpr uint32_t kUnpatched = 0xFFFFFFFF;     // size of a list not yet ended
constexpr uint32_t kHasIndex = 0x10;            // avih flags: an idx1 follows 'movi'
constexpr uint32_t kIndexKeyFrame = 0x10;       // idx1 entry flags
constexpr uint32_t kNotKeyFrame = 0x80000000u;  // standard index entry size bit

// Offsets of fields inside the chunks' data.
constexpr int64_t kAvihFlags = 12;
constexpr int64_t kAvihTotalFrames = 16;
constexpr int64_t kStrhHandler = 4;
constexpr int64_t kStrhLength = 32;
constexpr int64_t kStrhSuggestedBuffer = 36;
constexpr int64_t kSuperIndexHeader = 24;  // wLongsPerEntry .. dwReserved[3]
constexpr int64_t kSuperIndexEntry = 16;   // qwOffset, dwSize, dwDuration

uint32_t Le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void Put8(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value));
}
void Put16(std::vector<uint8_t>* out, uint32_t value) {
  Put8(out, value);
  Put8(out, value >> 8);
}
void Put32(std::vector<uint8_t>* out, uint32_t value) {
  Put16(out, value);
  Put16(out, value >> 16);
}
void Put64(std::vector<uint8_t>* out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value));
  Put32(out, static_cast<uint32_t>(value >> 32));
}

// Positioned reads and writes on the descriptor, remembering the first
// system error.
class File {
 public:
  File(int fd, int64_t size) : fd_(fd), size_(size) {}
  int64_t size() const { return size_; }
  int osError() const { return osError_; }

  bool Read(int64_t at, void* data, size_t count) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (count > 0) {
      const ssize_t done = pread(fd_, bytes, count, at);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return Failed(done < 0 ? errno : EIO);
      bytes += done;
      at += done;
      count -= static_cast<size_t>(done);
    }
    return true;
  }
  bool Read32(int64_t at, uint32_t* value) {
    uint8_t bytes[4];
    if (!Read(at, bytes, sizeof bytes)) return false;
    *value = Le32(bytes);
    return true;
  }
  bool Write(int64_t at, const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
      const ssize_t done = pwrite(fd_, bytes, count, at);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return Failed(done < 0 ? errno : EIO);
      bytes += done;
      at += done;
      count -= static_cast<size_t>(done);
      size_ = std::max(size_, at);
    }
    return true;
  }
  bool Write(int64_t at, const std::vector<uint8_t>& bytes) {
    return Write(at, bytes.data(), bytes.size());
  }
  bool Write32(int64_t at, uint32_t value) {
    std::vector<uint8_t> bytes;
    Put32(&bytes, value);
    return Write(at, bytes);
  }
  // A failed attempt that has a fallback is not the repair's error.
  bool TryWrite(int64_t at, const std::vector<uint8_t>& bytes) {
    const int before = osError_;
    const bool written = Write(at, bytes);
    osError_ = before;
    return written;
  }
  bool TryResize(int64_t size) {
    if (ftruncate(fd_, size) != 0) return false;
    size_ = size;
    return true;
  }
  bool Resize(int64_t size) { return TryResize(size) || Failed(errno); }

 private:
  bool Failed(int error) {
    if (!osError_) osError_ = error;
    return false;
  }

  int fd_;
  int64_t size_;
  int osError_ = 0;
};

struct Chunk {
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t type = 0;  // the form of a RIFF or LIST, when it fits in the file

  int64_t End(int64_t at) const { return at + 8 + size; }
  int64_t PaddedEnd(int64_t at) const { return End(at) + (size & 1); }
};

// The chunk header at `at`; false (with no error) when it does not fit
// before `limit`.
bool ReadChunk(File* file, int64_t at, int64_t limit, Chunk* chunk) {
  uint8_t bytes[12];
  if (at < 0 || at + 8 > limit) return false;
  const size_t count = at + 12 <= limit ? 12 : 8;
  if (!file->Read(at, bytes, count)) return false;
  chunk->id = Le32(bytes);
  chunk->size = Le32(bytes + 4);
  chunk->type = count == 12 ? Le32(bytes + 8) : 0;
  return true;
}

struct Frame {
  int64_t at;  // chunk header
  uint32_t id;
  uint32_t size;
};

// One 'movi' list: the first RIFF's, or one per 'AVIX' RIFF.
struct Segment {
  int64_t riffAt = 0;
  int64_t listAt = 0;
  std::vector<Frame> frames;
  int64_t indexAt = -1;  // its standard index ('ix00'), if complete
  uint32_t indexSize = 0;
  bool closed = false;  // the list's size was patched and its chunks reach it

  int64_t Base() const { return listAt + 8; }  // where index offsets count from
  int64_t DataStart() const { return listAt + 12; }
};

struct Layout {
  int64_t avih = -1;  // data of the chunks whose fields are patched
  int64_t strh = -1;
  uint32_t handler = 0;  // the video codec's FourCC
  uint32_t frameTag = 0;
  uint32_t frameTagUncompressed = 0;
  uint32_t indexTag = 0;
  int64_t superIndexAt = -1;  // 'indx', or the JUNK kept for it
  uint32_t superIndexSize = 0;
  int64_t odmlAt = -1;  // the 'odml' LIST, or the JUNK kept for it
  int64_t dmlh = -1;
  int streams = 0;
  std::vector<Segment> segments;
};

// "00dc", "ix00": chunk names carrying the stream's number.
uint32_t StreamTag(int stream, char a, char b, bool numberFirst = true) {
  const char tens = static_cast<char>('0' + stream / 10);
  const char ones = static_cast<char>('0' + stream % 10);
  return numberFirst ? Tag(tens, ones, a, b) : Tag(a, b, tens, ones);
}

bool ParseStrl(File* file, int64_t at, int64_t end, Layout* layout) {
  const int stream = layout->streams++;
  bool video = false;
  Chunk chunk;
  for (; ReadChunk(file, at, end, &chunk) && chunk.End(at) <= end; at = chunk.PaddedEnd(at)) {
    if (chunk.id == kStrh && chunk.size >= kStrhSuggestedBuffer + 4 && chunk.type == kVids &&
        layout->strh < 0) {
      video = true;
      layout->strh = at + 8;
      if (!file->Read32(at + 8 + kStrhHandler, &layout->handler)) return false;
      layout->frameTag = StreamTag(stream, 'd', 'c');
      layout->frameTagUncompressed = StreamTag(stream, 'd', 'b');
      layout->indexTag = StreamTag(stream, 'i', 'x', false);
    } else if (video && (chunk.id == kIndx || chunk.id == kJunk) &&
               chunk.size >= kSuperIndexHeader) {
      // An index of indexes for this stream: wLongsPerEntry 4, type 0.
      uint8_t head[12];
      if (!file->Read(at + 8, head, sizeof head)) return false;
      if (head[0] == 4 && head[1] == 0 && head[3] == 0 && Le32(head + 8) == layout->frameTag) {
        layout->superIndexAt = at;
        layout->superIndexSize = chunk.size;
      }
    }
  }
  return file->osError() == 0;
}

bool ParseHdrl(File* file, int64_t at, int64_t end, Layout* layout) {
  Chunk chunk;
  for (; ReadChunk(file, at, end, &chunk) && chunk.End(at) <= end; at = chunk.PaddedEnd(at)) {
    if (chunk.id == kAvih && chunk.size >= kAvihTotalFrames + 4) {
      layout->avih = at + 8;
    } else if (chunk.id == kList && chunk.type == kStrl) {
      if (!ParseStrl(file, at + 12, chunk.End(at), layout)) return false;
    } else if ((chunk.id == kList || chunk.id == kJunk) && chunk.type == kOdml) {
      Chunk dmlh;
      if (ReadChunk(file, at + 12, chunk.End(at), &dmlh) && dmlh.id == kDmlh && dmlh.size >= 4) {
        layout->odmlAt = at;
        layout->dmlh = at + 20;
      }
    }
  }
  return file->osError() == 0;
}

// Collects the complete chunks of a 'movi' list, stopping at the first that
// is cut off or unknown.
void WalkMovi(File* file, const Layout& layout, Segment* segment) {
  uint32_t size = 0;
  if (!file->Read32(segment->listAt + 4, &size)) return;
  const int64_t declaredEnd = segment->listAt + 8 + size;
  const bool patched = size != kUnpatched && size >= 4 && declaredEnd <= file->size();
  const int64_t limit = patched ? declaredEnd : file->size();
  int64_t at = segment->DataStart();
  Chunk chunk;
  for (; ReadChunk(file, at, limit, &chunk) && chunk.End(at) <= limit; at = chunk.PaddedEnd(at)) {
    if (chunk.id == layout.frameTag || chunk.id == layout.frameTagUncompressed) {
      segment->frames.push_back({at, chunk.id, chunk.size});
    } else if (chunk.id == layout.indexTag) {
      segment->indexAt = at;
      segment->indexSize = chunk.size;
    } else if (chunk.id != kJunk) {
      break;
    }
  }
  segment->closed = patched && at >= declaredEnd;
}

// The first RIFF's header and every 'movi' list that can be found.
int ReadLayout(File* file, Layout* layout) {
  Chunk chunk;
  if (!ReadChunk(file, 0, file->size(), &chunk) || chunk.id != kRiff || chunk.type != kAvi) {
    return file->osError() ? kImageErrAccess : kImageErrData;
  }
  int64_t at = 12;
  while (ReadChunk(file, at, file->size(), &chunk)) {
    if (chunk.id == kList && chunk.type == kMovi) {
      Segment first;
      first.listAt = at;
      layout->segments.push_back(first);
      break;
    }
    if (chunk.size == kUnpatched || chunk.End(at) > file->size()) break;
    if (chunk.id == kList && chunk.type == kHdrl &&
        !ParseHdrl(file, at + 12, chunk.End(at), layout)) {
      break;
    }
    at = chunk.PaddedEnd(at);
  }
  if (file->osError()) return kImageErrAccess;
  if (layout->segments.empty() || layout->avih < 0 || layout->strh < 0 || layout->streams != 1) {
    return kImageErrData;
  }
  // Each 'AVIX' RIFF follows a RIFF whose 'movi' list was closed.
  for (;;) {
    Segment& last = layout->segments.back();
    WalkMovi(file, *layout, &last);
    if (file->osError()) return kImageErrAccess;
    Chunk riff;
    if (!last.closed || !ReadChunk(file, last.riffAt, file->size(), &riff)) break;
    const int64_t next = riff.PaddedEnd(last.riffAt);
    Chunk list;
    if (riff.size == kUnpatched || !ReadChunk(file, next, file->size(), &riff) ||
        riff.id != kRiff || riff.type != kAvix ||
        !ReadChunk(file, next + 12, file->size(), &list) || list.id != kList ||
        list.type != kMovi) {
      break;
    }
    Segment segment;
    segment.riffAt = next;
    segment.listAt = next + 12;
    layout->segments.push_back(segment);
  }
  return file->osError() ? kImageErrAccess : kImageErrNone;
}

// --- Key frames --------------------------------------------------------------
// The indexes mark key frames, where playback can start. The codecs that
// predict from earlier frames say so at the start of each frame; every
// other codec the writer offers codes each frame alone.

bool IsMpeg4Part2(uint32_t handler) {
  for (const char* name :
       {"FMP4", "fmp4", "XVID", "xvid", "DIVX", "divx", "DX50", "MP4V", "mp4v"}) {
    if (handler == FourCc(name)) return true;
  }
  return false;
}

bool IsH264(uint32_t handler) {
  for (const char* name : {"H264", "h264", "X264", "x264", "AVC1", "avc1"}) {
    if (handler == FourCc(name)) return true;
  }
  return false;
}

// Start codes (00 00 01) in `bytes`, each with the byte that follows.
template <typename Visit>
void ForEachStartCode(const std::vector<uint8_t>& bytes, Visit visit) {
  for (size_t at = 0; at + 3 < bytes.size(); ++at) {
    if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) {
      if (!visit(bytes[at + 3], at + 4 < bytes.size() ? bytes[at + 4] : 0)) return;
      at += 2;
    }
  }
}

bool IsKeyFrame(uint32_t handler, const std::vector<uint8_t>& start) {
  bool key = false;
  if (IsMpeg4Part2(handler)) {
    // The first VOP header (00 00 01 B6) gives the coding type: 0 is intra.
    ForEachStartCode(start, [&](uint8_t code, uint8_t next) {
      if (code != 0xB6) return true;
      key = (next >> 6) == 0;
      return false;
    });
    return key;
  }
  // An IDR slice (NAL type 5) before any other slice (type 1).
  ForEachStartCode(start, [&](uint8_t header, uint8_t) {
    const int type = header & 0x1F;
    key = type == 5;
    return type != 1 && type != 5;
  });
  return key;
}

std::vector<bool> KeyFrames(File* file, uint32_t handler, const std::vector<Frame>& frames) {
  std::vector<bool> keys(frames.size(), true);
  if (!IsMpeg4Part2(handler) && !IsH264(handler)) return keys;
  // Enough for the stream headers (and x264's settings text) before the
  // first frame's slice.
  constexpr uint32_t kLook = 16384;
  std::vector<uint8_t> start;
  for (size_t index = 0; index < frames.size(); ++index) {
    start.resize(std::min(frames[index].size, kLook));
    if (!file->Read(frames[index].at + 8, start.data(), start.size())) return keys;
    keys[index] = IsKeyFrame(handler, start);
  }
  return keys;
}

// --- Rewriting -----------------------------------------------------------

int64_t FramesEnd(const Segment& segment) {
  if (segment.frames.empty()) return segment.DataStart();
  const Frame& last = segment.frames.back();
  return last.at + 8 + last.size + (last.size & 1);
}

// Drops what follows the last complete frame. A frame that lacks only its
// pad byte gets it; if even that cannot be written, the frame goes too.
bool CutAfterLastFrame(File* file, std::vector<Segment>* segments) {
  while (segments->size() > 1 && segments->back().frames.empty())
    segments->pop_back();
  for (;;) {
    Segment& last = segments->back();
    const int64_t end = FramesEnd(last);
    if (end <= file->size()) return file->Resize(end);
    if (file->TryResize(end)) return true;
    last.frames.pop_back();
    if (last.frames.empty() && segments->size() > 1) segments->pop_back();
  }
}

int FrameCount(const std::vector<Segment>& segments) {
  size_t count = 0;
  for (const Segment& segment : segments)
    count += segment.frames.size();
  return static_cast<int>(count);
}

uint32_t LargestFrame(const std::vector<Segment>& segments) {
  uint32_t largest = 0;
  for (const Segment& segment : segments) {
    for (const Frame& frame : segment.frames)
      largest = std::max(largest, frame.size);
  }
  return largest;
}

// Appends `chunk` at the end of the file; without room, leaves the file as
// it was and returns false.
bool AppendIfRoom(File* file, const std::vector<uint8_t>& chunk) {
  const int64_t end = file->size();
  if (file->TryWrite(end, chunk)) return true;
  file->Resize(end);
  return false;
}

// A single RIFF: 'idx1' after the 'movi' list, and no OpenDML parts (what
// they point at may be gone).
bool FinishSingleRiff(File* file, Layout* layout, bool* indexed) {
  const Segment& segment = layout->segments.front();
  const int64_t listEnd = file->size();
  const std::vector<bool> keys = KeyFrames(file, layout->handler, segment.frames);
  std::vector<uint8_t> index;
  Put32(&index, kIdx1);
  Put32(&index, static_cast<uint32_t>(segment.frames.size() * 16));
  for (size_t at = 0; at < segment.frames.size(); ++at) {
    const Frame& frame = segment.frames[at];
    Put32(&index, frame.id);
    Put32(&index, keys[at] ? kIndexKeyFrame : 0);
    Put32(&index, static_cast<uint32_t>(frame.at - segment.Base()));
    Put32(&index, frame.size);
  }
  if (file->osError()) return false;
  *indexed = AppendIfRoom(file, index);
  uint32_t flags = 0;
  const uint32_t frames = static_cast<uint32_t>(segment.frames.size());
  return file->osError() == 0 &&
         file->Write32(segment.listAt + 4, static_cast<uint32_t>(listEnd - segment.Base())) &&
         file->Write32(4, static_cast<uint32_t>(file->size() - 8)) &&
         file->Read32(layout->avih + kAvihFlags, &flags) &&
         file->Write32(layout->avih + kAvihFlags,
                       *indexed ? flags | kHasIndex : flags & ~kHasIndex) &&
         file->Write32(layout->avih + kAvihTotalFrames, frames) &&
         file->Write32(layout->strh + kStrhLength, frames) &&
         (layout->superIndexAt < 0 || file->Write32(layout->superIndexAt, kJunk)) &&
         (layout->odmlAt < 0 || file->Write32(layout->odmlAt, kJunk));
}

// OpenDML: a standard index closes the last 'movi' list, the index of
// indexes lists every section's, and 'dmlh' counts all frames.
bool FinishOpenDml(File* file, Layout* layout, bool* indexed) {
  Segment& segment = layout->segments.back();
  const int64_t indexAt = file->size();
  const std::vector<bool> keys = KeyFrames(file, layout->handler, segment.frames);
  std::vector<uint8_t> index;
  Put32(&index, layout->indexTag);
  Put32(&index, static_cast<uint32_t>(24 + segment.frames.size() * 8));
  Put16(&index, 2);  // wLongsPerEntry
  Put8(&index, 0);   // bIndexSubType
  Put8(&index, 1);   // bIndexType: AVI_INDEX_OF_CHUNKS
  Put32(&index, static_cast<uint32_t>(segment.frames.size()));
  Put32(&index, layout->frameTag);
  Put64(&index, static_cast<uint64_t>(segment.Base()));
  Put32(&index, 0);
  for (size_t at = 0; at < segment.frames.size(); ++at) {
    const Frame& frame = segment.frames[at];
    Put32(&index, static_cast<uint32_t>(frame.at + 8 - segment.Base()));
    Put32(&index, frame.size | (keys[at] ? 0 : kNotKeyFrame));
  }
  if (file->osError()) return false;
  segment.indexAt = -1;
  *indexed = AppendIfRoom(file, index);
  if (*indexed) {
    segment.indexAt = indexAt;
    segment.indexSize = static_cast<uint32_t>(index.size() - 8);
  }
  if (file->osError() ||
      !file->Write32(segment.listAt + 4, static_cast<uint32_t>(file->size() - segment.Base())) ||
      !file->Write32(segment.riffAt + 4,
                     static_cast<uint32_t>(file->size() - segment.riffAt - 8))) {
    return false;
  }

  if (layout->superIndexAt >= 0) {
    const int64_t capacity = (layout->superIndexSize - kSuperIndexHeader) / kSuperIndexEntry;
    std::vector<uint8_t> entries;
    uint32_t used = 0;
    for (const Segment& each : layout->segments) {
      if (each.indexAt < 0 || used == capacity) continue;
      Put64(&entries, static_cast<uint64_t>(each.indexAt));
      Put32(&entries, each.indexSize + 8);
      Put32(&entries, static_cast<uint32_t>(each.frames.size()));
      ++used;
    }
    entries.resize(static_cast<size_t>(capacity * kSuperIndexEntry), 0);
    const int64_t at = layout->superIndexAt;
    if (!file->Write32(at, kIndx) || !file->Write32(at + 8 + 4, used) ||
        !file->Write(at + 8 + kSuperIndexHeader, entries)) {
      return false;
    }
  }
  const std::vector<Segment>& segments = layout->segments;
  const int total = FrameCount(segments);
  return (layout->odmlAt < 0 || (file->Write32(layout->odmlAt, kList) &&
                                 file->Write32(layout->dmlh, static_cast<uint32_t>(total)))) &&
         // avih counts the first RIFF's frames (FFmpeg's muxer writes one more).
         file->Write32(layout->avih + kAvihTotalFrames,
                       static_cast<uint32_t>(segments.front().frames.size())) &&
         file->Write32(layout->strh + kStrhLength, static_cast<uint32_t>(total));
}

}  // namespace

int RepairAviFile(int fd, AviRepairReport* report) {
  AviRepairReport ignored;
  if (!report) report = &ignored;
  *report = AviRepairReport{};
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    report->osError = errno;
    return kImageErrAccess;
  }
  if (!S_ISREG(status.st_mode)) return kImageErrData;

  File file(fd, status.st_size);
  Layout layout;
  int result = ReadLayout(&file, &layout);
  if (result == kImageErrNone) {
    const bool cut = CutAfterLastFrame(&file, &layout.segments);
    bool indexed = false;
    const bool written =
        cut &&
        (layout.segments.size() == 1 ? FinishSingleRiff(&file, &layout, &indexed)
                                     : FinishOpenDml(&file, &layout, &indexed)) &&
        file.Write32(layout.strh + kStrhSuggestedBuffer, LargestFrame(layout.segments));
    result = written ? kImageErrNone : kImageErrAccess;
    report->frames = FrameCount(layout.segments);
    report->indexed = indexed;
  }
  report->osError = file.osError();
  return result;
}

int RepairAviFile(const char* path, AviRepairReport* report) {
  const int fd = path ? open(path, O_RDWR | O_CLOEXEC) : -1;
  if (fd < 0) {
    if (report) *report = AviRepairReport{};
    if (report && path) report->osError = errno;
    return kImageErrOpen;
  }
  const int result = RepairAviFile(fd, report);
  close(fd);
  return result;
}
