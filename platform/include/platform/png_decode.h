// The one PNG decode behind every reader of PNG pictures (the D3DX pictures,
// Tarvo's picture loader, oag_pack): the samples as stored, 16-bit samples
// cut to their high byte, grey of 1, 2 and 4 bits widened to 8 bits, a
// transparency chunk turned into alpha (a palette without one stays
// indexed), and no gamma or colour-profile conversion whatever the file's
// gAMA, sRGB, iCCP or cHRM chunks say. An interlaced picture gives the same
// samples as its plain twin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct png_struct_def;  // libpng's read structure

namespace platform {

// Where a PNG's bytes come from.
class PngSource {
 public:
  virtual ~PngSource() = default;
  virtual std::uint64_t Size() = 0;
  // `n` bytes from offset `at`: false when they are not all there.
  virtual bool ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) = 0;
  // The library reads the bytes from the start, in order: a source may set
  // its own read function on `png` (png_set_read_fn, raising the library's
  // error when the bytes are not there) and say true; false takes the
  // decode's own, over ReadAt. ReadAt must then leave the position that
  // read function reads from as it found it.
  virtual bool SetReader(png_struct_def*) { return false; }
  // With a read function of its own: whether it was asked for bytes past
  // the end.
  virtual bool RanOut() const { return false; }
};

class PngMemorySource final : public PngSource {
 public:
  PngMemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() override { return size_; }
  bool ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// What the rows will hold, once the header and the chunks before the
// pixels are read.
struct PngLayout {
  std::uint32_t width = 0, height = 0;
  // Bytes a pixel: 1 grey or palette index, 2 grey and alpha, 3 blue, green,
  // red, 4 blue, green, red, alpha.
  unsigned channels = 0;
  bool indexed = false;     // the rows hold indexes into `palette`
  bool alpha = false;       // the picture has alpha of its own or a transparency chunk
  unsigned paletteCount = 0;
  std::uint8_t palette[256][3] = {};  // red, green, blue
  std::size_t rowBytes = 0;           // width * channels
  // As stored: the header's depth, colour type and interlacing, and the
  // bytes of IDAT data.
  unsigned depth = 0, colourType = 0;
  bool interlaced = false;
  std::uint64_t idatBytes = 0;
};

// Where the rows go.
class PngSink {
 public:
  virtual ~PngSink() = default;
  // The layout is known: the pitch the rows are to be kept at (at least
  // layout.rowBytes), or 0 to refuse the picture.
  virtual std::size_t Start(const PngLayout& layout) = 0;
  // Room for the first `rows` rows at that pitch, keeping the rows written
  // before (the room may move): null when there is none.
  virtual std::uint8_t* Room(std::uint32_t rows) = 0;
  // Rows 0 to `rows` - 1 are final (rows come in order; an interlaced
  // picture's rows are final all at once).
  virtual void RowsDone(std::uint32_t) {}
  // Whether every row the header states must be in the data before any room
  // is asked for (an interlaced picture's always are).
  virtual bool RowsFirst() const { return true; }
  // The library's complaints, for a debugger.
  virtual void Note(const char*) {}
};

enum class PngResult {
  kDecoded,
  kNotPng,      // no PNG signature
  kDamaged,     // chunks past the data, a library error
  kShort,       // the data holds fewer rows than the header states
  kRefused,     // the sink refused the layout, or had no room
};

// Decodes the PNG of `source` into `sink`. With `pixels` false the picture
// is still decoded whole (so the answer is the one a load would give), but
// no row is kept and no room asked for: the sink's Start sees the layout
// and its pitch is not used.
PngResult DecodePng(PngSource& source, PngSink& sink, bool pixels);

// A PNG in memory as 0xAARRGGBB words, rows top-down: palette entries past
// the palette black, grey spread over red, green and blue, alpha 255 where
// the picture has none. Sides above `maxSide` are refused.
PngResult DecodePngArgb(const std::uint8_t* data, std::size_t size, std::uint32_t maxSide, bool pixels,
                        PngLayout* layout, std::vector<std::uint32_t>* argb);

}  // namespace platform
