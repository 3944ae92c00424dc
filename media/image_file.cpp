/*
 * Puts pictures and recordings behind one handle, told apart by its writer: null for a decoded
 * picture, set for a recording. Reading does its real work at open, so the later read calls only
 * report or copy what is in memory. Recording calls go on to the AviWriter in the order create,
 * settings, info, frames, close, and its result codes come back unchanged. A call on the wrong
 * kind of handle is refused or has no effect.
 */
#include "media/image_file.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <new>

#include "media/avi_writer.h"
#include "media/jpeg_reader.h"

// An open picture (read) or recording (write). Handed out as a raw pointer
// released from a unique_ptr; ImageFileClose takes ownership back.
struct ImageFile {
  DecodedPicture picture;             // reading: the decoded picture
  std::unique_ptr<AviWriter> writer;  // writing
};

namespace {

// Set once for the whole process and not cleared here; the plain bool relies on the main-thread
// rule.
bool aviRegistered = false;

// The caller may pass no error pointer. Success is stored too, so an old code does not linger.
void SetError(int* error, int code) {
  if (error) *error = code;
}

}  // namespace

void RegisterAviFormat() {
  aviRegistered = true;
}

ImageFile* ImageFileOpen(const char* path, int* error) {
  std::unique_ptr<ImageFile> file;
  try {
    file = std::make_unique<ImageFile>();
  } catch (const std::bad_alloc&) {
    SetError(error, kImageErrMemory);
    return nullptr;
  }
  int result = DecodeJpegFile(path, &file->picture);
  SetError(error, result);
  // On failure the unique_ptr still owns the handle and frees it on return.
  return result == kImageErrNone ? file.release() : nullptr;
}

int ImageFileReadInfo(ImageFile* file, int index, int* width, int* height, int* colorMode,
                      int* dataType) {
  if (!file || file->writer) return kImageErrState;
  if (index != 0) return kImageErrFormat;
  if (width) *width = file->picture.width;
  if (height) *height = file->picture.height;
  if (colorMode) *colorMode = kImageColorRgb;  // greyscale pictures are read as RGB too
  if (dataType) *dataType = kImageDataByte;
  return kImageErrNone;
}

int ImageDataSize(int width, int height, int colorMode, int dataType) {
  if (width <= 0 || height <= 0 || colorMode != kImageColorRgb || dataType != kImageDataByte) {
    return 0;
  }
  // The cast widens the product before it is compared with the int limit: 640 x 480 gives 921600,
  // while 30000 x 30000 would need 2700000000 bytes and gives 0.
  long long bytes = static_cast<long long>(width) * height * 3;
  return bytes > 0x7FFFFFFF ? 0 : static_cast<int>(bytes);
}

int ImageFileReadData(ImageFile* file, void* buffer, int index, int colorMode) {
  if (!file || file->writer) return kImageErrState;
  if (!buffer || index != 0 || colorMode != kImageColorRgb) return kImageErrFormat;
  // No buffer length is passed in, so the caller must have sized it from this picture's
  // ImageFileReadInfo.
  std::memcpy(buffer, file->picture.rgb.data(), file->picture.rgb.size());
  return kImageErrNone;
}

ImageFile* ImageFileNew(const char* path, const char* format, int* error) {
  // The format name alone decides, in any letter case; the path's extension is not looked at.
  if (!format || strcasecmp(format, "AVI") != 0 || !aviRegistered) {
    SetError(error, kImageErrFormat);
    return nullptr;
  }
  std::unique_ptr<ImageFile> file;
  try {
    file = std::make_unique<ImageFile>();
  } catch (const std::bad_alloc&) {
    SetError(error, kImageErrMemory);
    return nullptr;
  }
  // Filling the writer is what turns the handle into a recording.
  int result = AviWriter::Create(path, &file->writer);
  SetError(error, result);
  return result == kImageErrNone ? file.release() : nullptr;
}

void ImageFileSetCompression(ImageFile* file, const char* compression) {
  if (file && file->writer && compression) file->writer->SetCompression(compression);
}

void ImageFileSetCompressionChooser(ImageFile* file, CompressionChooser chooser) {
  if (file && file->writer) file->writer->SetCompressionChooser(chooser);
}

void ImageFileSetAttribute(ImageFile* file, const char* name, float value) {
  if (!file || !file->writer || !name) return;
  if (!strcasecmp(name, "FPS")) file->writer->SetFramesPerSecond(value);
  // Values below 1 are ignored and fractions dropped: 1500.9 sets 1500.
  if (!strcasecmp(name, "DATARATE") && value >= 1.0f) {
    file->writer->SetDataRate(static_cast<int>(value));
  }
  if (!strcasecmp(name, "KEYFRAMES") && value >= 1.0f) {
    file->writer->SetKeyFrameInterval(static_cast<int>(value));
  }
}

int ImageFileWriteInfo(ImageFile* file, int width, int height, int colorMode, int dataType) {
  if (!file || !file->writer) return kImageErrState;
  return file->writer->WriteInfo(width, height, colorMode, dataType);
}

int ImageFileWriteData(ImageFile* file, const void* buffer) {
  if (!file || !file->writer) return kImageErrState;
  return file->writer->WriteFrame(buffer);
}

const char* ImageFileErrorText(ImageFile* file) {
  if (!file || !file->writer) return "";
  return file->writer->ErrorText().c_str();
}

int ImageFileCloseResult(ImageFile* file, std::string* reason) {
  // Owning the handle from the first line frees it on every return, so the caller's pointer is
  // dead afterwards.
  std::unique_ptr<ImageFile> owned(file);  // back from ImageFileOpen / ImageFileNew
  if (!owned || !owned->writer) return kImageErrNone;
  const int result = owned->writer->Finish();
  // Read after Finish, so a failure while finishing is included, and copied before the writer
  // goes.
  if (reason) *reason = owned->writer->ErrorText();
  return result;
}

void ImageFileClose(ImageFile* file) {
  ImageFileCloseResult(file);
}
