// Base images: allocation, sizing, clearing, single-pixel access and the
// soft-image handle table.
#include "tarvo/image/basic_image.h"

#include <climits>
#include <cstring>

#include "tarvo/core/memory.h"
#include "tarvo/image/pixel_convert.h"

namespace {
// Slot storage for SoftImageTable, one pointer per handle slot; being a namespace-scope array it
// starts zeroed, so every slot is empty until a record is attached.
HandleRecord* g_softImageSlots[kSoftImageTableSize];
}  // namespace

// The table uses g_softImageSlots as its slot array and offers kSoftImageTableSize slots.
HandleTable SoftImageTable = {HANDLE_SOFT_IMAGE, kSoftImageTableSize, HANDLE_SLOT_HIGH_WATER,
                              kSoftImageTableSize, g_softImageSlots, 0, 0, 0};

namespace {

// Every data kind from DXT1 through DXT5, both ends included, counts as block-compressed, which
// takes pitch-based row arithmetic out of play.
bool IsBlockData(const BasicImage* image) {
  return image->format.dataKind >= kColorDataDxt1 && image->format.dataKind <= kColorDataDxt5;
}

// Each level halves width and height, never below 1. A DXT1 image 10 x 6 needs 3 x 2 blocks of 8
// bytes, 48 at level 0. Uncompressed level 0 uses pitch so its row padding counts, while deeper
// levels use the tight w x bytesPerPixel x h.
long long LevelSize(const BasicImage* image, int level) {
  long long w = image->width >> level, h = image->height >> level;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (IsBlockData(image)) {
    long long block = image->format.dataKind == kColorDataDxt1 ? 8 : 16;
    // Partial blocks at the right and bottom edges still take a whole block.
    return ((w + 3) / 4) * ((h + 3) / 4) * block;
  }
  if (level == 0) return static_cast<long long>(image->pitch) * image->height;
  return w * image->format.bytesPerPixel * h;
}

}  // namespace

// The fields are filled before any check, so a failed call still leaves width, height and format
// recorded with pixels null.
int AllocBasicImageWithFormat(int width, int height, const ColorFormat* format,
                              BasicImage* image) {
  image->format = *format;
  image->width = width;
  image->height = height;
  image->pixels = nullptr;
  if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide) return -1;
  // Rows are padded to 4 bytes: a width of 5 at 3 bytes per pixel gives (15 + 3) / 4 x 4 = 16.
  long long pitch = (static_cast<long long>(width) * format->bytesPerPixel + 3) / 4 * 4;
  long long bytes = pitch * height;
  if (bytes > INT_MAX) return -1;
  image->pitch = static_cast<int>(pitch);
  image->pixels = static_cast<std::uint8_t*>(TV_ALLOC(static_cast<int>(bytes)));
  if (image->pixels == nullptr) return -1;
  // mipCount is set only on success; a failed call leaves it as the caller had it.
  image->mipCount = 0;
  return 0;
}

int AllocBasicImageARGB8(int width, int height, BasicImage* image) {
  ColorFormat format{};
  InitColorFormatARGB8(&format);
  return AllocBasicImageWithFormat(width, height, &format, image);
}

int AllocBasicImageXRGB8(int width, int height, BasicImage* image) {
  ColorFormat format{};
  InitColorFormatXRGB8(&format);
  return AllocBasicImageWithFormat(width, height, &format, image);
}

int ComputeBasicImageByteSize(const BasicImage* image) {
  // A record with no positive size reports pitch x height when that is not negative, and block
  // data always reports 0.
  if (image->width <= 0 || image->height <= 0) {
    long long plain = static_cast<long long>(image->pitch) * image->height;
    return (IsBlockData(image) || plain < 0) ? 0 : static_cast<int>(plain);
  }
  long long total = LevelSize(image, 0);
  // mipCount 0 and 1 both mean a single level.
  int levels = image->mipCount < 2 ? 1 : image->mipCount;
  // Beyond 32 levels every level is 1 x 1; count those at once.
  int walked = levels < 32 ? levels : 32;
  long long last = total;
  for (int i = 1; i < walked && total <= INT_MAX; ++i) {
    last = LevelSize(image, i);
    total += last;
  }
  // Past level 31 a side of at most 16384 shifts to 0 and is raised to 1, so every further level
  // repeats the last size walked.
  if (levels > walked && total <= INT_MAX) total += static_cast<long long>(levels - walked) * last;
  return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

int FreeBasicImage(BasicImage* image) {
  if (image->pixels != nullptr) FreeMemory(image->pixels);
  // Zeroing leaves the empty state, so a second call finds pixels null and frees nothing.
  std::memset(image, 0, sizeof(*image));
  return 0;
}

int ClearBasicImageRect(BasicImage* image, int x, int y, int width, int height) {
  // Block-compressed images are left untouched and still report 0.
  if (image->pixels == nullptr || IsBlockData(image)) return 0;
  // Clipped to the image so that a careless caller cannot write outside it.
  long long x0 = x, y0 = y, x1 = static_cast<long long>(x) + width,
            y1 = static_cast<long long>(y) + height;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > image->width) x1 = image->width;
  if (y1 > image->height) y1 = image->height;
  // A rectangle that is empty, negative or wholly outside the image does nothing.
  if (x0 >= x1 || y0 >= y1) return 0;
  int bpp = image->format.bytesPerPixel;
  for (long long row = y0; row < y1; ++row) {
    std::memset(image->pixels + row * image->pitch + x0 * bpp, 0,
                static_cast<size_t>((x1 - x0) * bpp));
  }
  return 0;
}

int WriteBasicImagePixel(BasicImage* image, int x, int y, int r, int g, int b, int a) {
  // A block image is decoded in place before the write; a failed decode returns -1 with nothing
  // written.
  if (IsBlockData(image) && DecodeDxtBasicImage(image) != 0) return -1;
  // The unsigned casts turn a negative coordinate into a huge value, so one comparison rejects
  // both sides.
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->width) ||
      static_cast<unsigned>(y) >= static_cast<unsigned>(image->height) || image->pixels == nullptr)
    return -1;
  std::uint32_t v = EncodeColorForFormat(&image->format, r, g, b, a);
  int bpp = image->format.bytesPerPixel;
  std::uint8_t* p = image->pixels + static_cast<long long>(y) * image->pitch +
                    static_cast<long long>(x) * bpp;
  // The encoded value is stored low byte first, at most 4 bytes.
  for (int i = 0; i < bpp && i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return 0;
}

int ReadBasicImagePixel(BasicImage* image, int x, int y, int* r, int* g, int* b, int* a) {
  if (IsBlockData(image) && DecodeDxtBasicImage(image) != 0) return -1;
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->width) ||
      static_cast<unsigned>(y) >= static_cast<unsigned>(image->height) || image->pixels == nullptr)
    return -1;
  int bpp = image->format.bytesPerPixel;
  const std::uint8_t* p = image->pixels + static_cast<long long>(y) * image->pitch +
                          static_cast<long long>(x) * bpp;
  // One byte per pixel is an index into the palette, whose entries are stored blue, green, red,
  // alpha.
  if (bpp == 1) {
    const std::uint8_t* e = &image->format.palette[p[0] * 4];
    if (r) *r = e[2];
    if (g) *g = e[1];
    if (b) *b = e[0];
    if (a) *a = e[3];
    return 0;
  }
  std::uint32_t v = 0;
  // The bytes are gathered low byte first, mirroring the write.
  for (int i = 0; i < bpp && i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return DecodeColorForFormat(&image->format, v, r, g, b, a);
}

// The pixels are freed and the slot detached before the record itself goes, since the record holds
// the image.
int DeleteImageHandle(ObjectHandle handle) {
  auto* record = reinterpret_cast<SoftImage*>(FindHandleRecord(&SoftImageTable, handle));
  if (record == nullptr) return -1;
  FreeBasicImage(&record->image);
  DetachHandleSlot(&SoftImageTable, HandleIndex(handle));
  FreeMemory(record);
  return 0;
}

// Each live handle in the table goes through DeleteImageHandle.
int DeleteAllImageHandles() { return DeleteAllHandles(&SoftImageTable, DeleteImageHandle); }

int EndImageHandles() { return DeleteAllImageHandles(); }
