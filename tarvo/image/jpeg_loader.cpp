// JPEG pictures through libjpeg: grey pictures become Gray8, colour ones
// RGB24. The library reads from the DataStream in blocks of 4096 bytes and
// reports errors by jumping back to the loader, which then refuses.
#include <cstddef>
#include <cstdio>
// The library's headers need FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>

#include "platform/jpeg_cmyk.h"
#include "platform/jpeg_data_end.h"
#include "platform/jpeg_scan_sizes.h"
#include "platform/win32.h"
#include "tarvo/core/memory.h"
#include "tarvo/image/loader_io.h"
#include "tarvo/image/picture_loader.h"

using namespace picture_io;

namespace {

constexpr int kJpegInputBlock = 4096;

struct JpegSource {
  jpeg_source_mgr pub;
  int startOfFile;
  JOCTET* buffer;
  DataStream* stream;
  long long remaining;
};

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  platform::JpegDataEnd dataEnd;  // what the warnings told of the data's end
};

// The library's messages are its own, not the player's: they go to the
// debugger output. Warnings that the data ended are noted.
void JpegMessageToDebugOutput(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX + 16];
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  std::snprintf(text, sizeof text, "libjpeg: %s\n", message);
  OutputDebugStringA(text);
}

void JpegEmitMessage(j_common_ptr cinfo, int level) {
  reinterpret_cast<JpegError*>(cinfo->err)->dataEnd.Note(cinfo, level);
  if (level < 0 || cinfo->err->trace_level >= level) JpegMessageToDebugOutput(cinfo);
}

}  // namespace

void JpegErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void JpegInitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<JpegSource*>(cinfo->src)->startOfFile = 1;
}

boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
  long long want = source->remaining < kJpegInputBlock ? source->remaining : kJpegInputBlock;
  std::size_t got = 0;
  if (want > 0) {
    got = source->stream->functions.read(source->buffer, 1, static_cast<std::size_t>(want),
                                         source->stream->data);
    source->remaining -= static_cast<long long>(got);
  }
  if (got == 0) {
    if (source->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // A truncated picture ends in a made-up end-of-image marker.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    got = 2;
  }
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = got;
  source->startOfFile = 0;
  return TRUE;
}

void JpegSkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    JpegFillInputBuffer(cinfo);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

namespace {
void JpegTermSource(j_decompress_ptr) {}
}  // namespace

void SetJpegStreamSource(j_decompress_ptr cinfo, DataStream* stream) {
  if (cinfo->src == nullptr) {
    auto* source = static_cast<JpegSource*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSource)));
    source->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegInputBlock));
    cinfo->src = &source->pub;
  }
  auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
  source->pub.init_source = JpegInitSource;
  source->pub.fill_input_buffer = JpegFillInputBuffer;
  source->pub.skip_input_data = JpegSkipInputData;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = JpegTermSource;
  source->pub.bytes_in_buffer = 0;
  source->pub.next_input_byte = nullptr;
  source->stream = stream;
  int position = Tell(stream);
  Seek(stream, 0, 2);
  source->remaining = Tell(stream) - position;
  Seek(stream, position, 0);
}

namespace {
// The picture read once more from `start` for its coefficients, for one of
// several arithmetic-coded scans whose rows were read (`first` followed
// them): false when a scan's blocks past its data are not all one flat
// value, or the data cannot be read so.
bool JpegBlocksPastDataFlat(DataStream* stream, int start, const platform::JpegDataEnd& first) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  JpegError error;
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = JpegErrorExit;
  error.pub.output_message = JpegMessageToDebugOutput;
  error.pub.emit_message = JpegEmitMessage;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  Seek(stream, start, 0);
  jpeg_create_decompress(&cinfo);
  SetJpegStreamSource(&cinfo, stream);
  jpeg_read_header(&cinfo, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&cinfo);
  const bool flat = coefficients != nullptr && first.BlocksPastDataFlat(&cinfo, coefficients);
  jpeg_destroy_decompress(&cinfo);
  return flat;
}
// A picture of several scans is decoded into coefficient arrays of the
// whole picture, made when decoding starts: its scans must hold their
// blocks first. The stream is left where it was.
bool MultipleScansHoldTheirBlocks(j_decompress_ptr cinfo, DataStream* stream, int start, long long dataBytes) {
  if (!jpeg_has_multiple_scans(cinfo)) return true;
  if (dataBytes <= 0 || dataBytes > 0x7FFFFFFF) return false;
  const int resume = Tell(stream);
  auto* bytes = static_cast<std::uint8_t*>(TV_ALLOC(static_cast<int>(dataBytes)));
  if (bytes == nullptr) return false;
  const bool read = Seek(stream, start, 0) == 0 && ReadExact(stream, bytes, dataBytes);
  const bool holds = read && platform::JpegScansHoldTheirBlocks(bytes, static_cast<std::size_t>(dataBytes));
  FreeMemory(bytes);
  return Seek(stream, resume, 0) == 0 && holds;
}

}  // namespace

int LoadJpegPicture(DataStream* stream, BasicImage* image) {
  // Data that does not start with the start-of-image marker is refused here,
  // without a library error message.
  std::uint8_t marker[2];
  if (!ReadExact(stream, marker, 2) || marker[0] != 0xFF || marker[1] != 0xD8) return -1;
  Seek(stream, 0, 0);

  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  JpegError error;
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = JpegErrorExit;
  error.pub.output_message = JpegMessageToDebugOutput;
  error.pub.emit_message = JpegEmitMessage;
  std::uint8_t* volatile pixels = nullptr;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (pixels != nullptr) FreeMemory(pixels);
    return -1;
  }
  const int start = Tell(stream);
  Seek(stream, 0, 2);
  const long long dataBytes = static_cast<long long>(Tell(stream)) - start;
  Seek(stream, start, 0);
  jpeg_create_decompress(&cinfo);
  SetJpegStreamSource(&cinfo, stream);
  jpeg_read_header(&cinfo, TRUE);
  error.dataEnd.Watch(&cinfo);
  // Every 8 x 8 block costs at least a bit with Huffman codes; an adaptive
  // arithmetic coder spends next to nothing on a block like the one before
  // (a picture of one colour), never less than a bit for 65,536 blocks.
  // A stated size the data cannot hold is a damaged file, refused before its
  // pixels are allocated and decoded. Only the bytes from the first scan on
  // can hold blocks: segments before it (application data, comments,
  // tables) pay for none.
  const long long blocks = ((static_cast<long long>(cinfo.image_width) + 7) / 8) *
                           ((static_cast<long long>(cinfo.image_height) + 7) / 8);
  const auto* source = reinterpret_cast<const JpegSource*>(cinfo.src);
  const long long scanBytes = source->remaining + static_cast<long long>(source->pub.bytes_in_buffer);
  const bool holds = scanBytes <= dataBytes && scanBytes >= blocks / (cinfo.arith_code ? 65536 * 8 : 8);
  // CMYK and YCCK pictures come as their inks and are made into colours
  // row by row.
  const bool inks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (!holds || !MultipleScansHoldTheirBlocks(&cinfo, stream, start, dataBytes) ||
      (cinfo.num_components != 1 && cinfo.num_components != 3 && !(inks && cinfo.num_components == 4)) ||
      PixelBytes(cinfo.image_width, cinfo.image_height, 4) < 0) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  // Colour rows come out as blue, green, red, as the engine keeps them.
  if (inks) cinfo.out_color_space = JCS_CMYK;
  else if (cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;
  const bool inverted = cinfo.saw_Adobe_marker != 0;
  jpeg_start_decompress(&cinfo);
  error.dataEnd.Started(&cinfo);
  int width = static_cast<int>(cinfo.output_width), height = static_cast<int>(cinfo.output_height);
  const int decoded = cinfo.output_components;
  if (decoded != (inks ? 4 : 1) && decoded != (inks ? 4 : 3)) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  // the inks of one row, in the library's image pool
  JSAMPARRAY inkRow = inks ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                        cinfo.output_width * 4, 1)
                           : nullptr;
  const int components = inks ? 3 : decoded;
  int pitch = width * components;
  // A coder may say little of a large picture, so the pixels take room as
  // their rows arrive (doubling), never before: a cut file is refused having
  // cost what it held.
  long long madeRows = 0;
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION y = cinfo.output_scanline;
    if (static_cast<long long>(y) >= madeRows) {
      const long long rowsWanted = madeRows == 0 ? 16 : madeRows * 2;
      const long long rowsNow = rowsWanted < height ? rowsWanted : height;
      void* grown = ReallocMemory(pixels, static_cast<int>(rowsNow * pitch), __FILE__, __LINE__);
      if (grown == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        if (pixels != nullptr) FreeMemory(pixels);
        return -1;
      }
      pixels = static_cast<std::uint8_t*>(grown);
      madeRows = rowsNow;
    }
    JSAMPROW row = pixels + static_cast<long long>(y) * pitch;
    if (inks) {
      if (jpeg_read_scanlines(&cinfo, inkRow, 1) == 1)
        platform::CmykRowToColour(inkRow[0], static_cast<std::size_t>(width), inverted, row, 3, 2, 0);
    } else {
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    error.dataEnd.CheckRow(&cinfo, y, row, static_cast<std::size_t>(width), static_cast<std::size_t>(components));
  }
  error.dataEnd.RowsRead(&cinfo);
  error.dataEnd.CheckRowsPastData(&cinfo, pixels, static_cast<std::size_t>(pitch), static_cast<std::size_t>(width),
                                  static_cast<std::size_t>(components), static_cast<std::size_t>(height));
  jpeg_finish_decompress(&cinfo);
  // A picture whose data stops short shows only part of itself: it is a
  // damaged file, refused as one. Only a missing end marker is forgiven.
  if (error.dataEnd.Short()) {
    jpeg_destroy_decompress(&cinfo);
    FreeMemory(pixels);
    return -1;
  }
  jpeg_destroy_decompress(&cinfo);
  if (error.dataEnd.NeedsBlockCheck() && !JpegBlocksPastDataFlat(stream, start, error.dataEnd)) {
    FreeMemory(pixels);
    return -1;
  }
  image->pixels = pixels;
  image->width = width;
  image->height = height;
  image->pitch = pitch;
  image->mipCount = 0;
  if (components == 1) {
    InitColorFormatGray8(&image->format);
  } else {
    InitColorFormatRGB24(&image->format);
  }
  return 0;
}
