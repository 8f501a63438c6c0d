// The rule every JPEG reader here keeps for data that stops short (Tarvo's
// picture loader and the D3DX pictures alike). Where the data runs out, the
// library makes up an end marker and draws what it lacks as grey, so a cut
// picture would load with rows that were never in its file. A picture is
// refused when a scan needed bits past the end of the data, or when the
// data ran out before its rows were decoded (jpeg_start_decompress reads a
// picture of several scans whole). A progressive picture whose last scan is
// whole lacks only its end marker: every coefficient of every component
// then holds all its bits, and it is kept, as is any picture whose data
// ends after its last scan.
//
// A cut picture closed with a marker (an end marker appended is a common
// repair) is told by what its scans left undone: a progressive picture with
// a coefficient short of its bits, a component no scan carried, restart
// markers out of their order, an arithmetic code the coder cannot have
// written, or coded data left unread after an arithmetic-coded scan. An arithmetic-coded scan meets the marker after its data and
// decodes zeros from there on, which is legal: its coder leaves out the
// zero bytes at its end. Those cost nothing only over blocks that repeat
// the colour before them, so where such a scan met its marker with whole
// rows of blocks still to come, those rows must be of one colour. In a
// picture of several arithmetic-coded scans the same holds of each scan of
// one component: where its marker was met with rows of blocks to come,
// every block of that component past them must be flat and of one value,
// which only the coefficients show (the colour conversion mixes the
// components): such a picture is read once more for them
// (NeedsBlockCheck, BlocksPastDataFlat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
// The library's headers need FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace platform {

class JpegDataEnd {
 public:
  JpegDataEnd() = default;
  JpegDataEnd(const JpegDataEnd&) = delete;
  JpegDataEnd& operator=(const JpegDataEnd&) = delete;

  // Every message the library emits (its error manager's emit_message).
  void Note(j_common_ptr cinfo, int level) {
    // A restart marker between scans, where the library passes over it: an
    // interval repeated with its marker, whose copy a scan took for its last.
    if (level > 0 && cinfo->err->msg_code == JTRC_PARMLESS_MARKER && cinfo->err->msg_parm.i[0] >= JPEG_RST0 &&
        cinfo->err->msg_parm.i[0] <= JPEG_RST0 + 7)
      restartPastScan_ = true;
    if (level >= 0) return;  // only warnings tell of the data's end
    switch (cinfo->err->msg_code) {
      case JWRN_JPEG_EOF: ranOut_ = true; break;
      case JWRN_HIT_MARKER: scanCut_ = true; break;
      // Restart markers out of their order: a part of a scan is missing.
      case JWRN_MUST_RESYNC: scanCut_ = true; break;
      // Zeros decoded past the real data of a cut arithmetic scan soon ask
      // for a coefficient larger than any; no coder writes one.
      case JWRN_ARITH_BAD_CODE: scanCut_ = true; break;
      // Bytes between an arithmetic-coded scan and the next marker are data
      // its decoder never read: a marker stood inside the scan. So are bytes
      // after a restart marker that followed a scan (a trailing marker alone
      // is harmless).
      case JWRN_EXTRANEOUS_DATA:
        if (restartPastScan_ ||
            (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->arith_code))
          scanCut_ = true;
        break;
      default: break;
    }
  }

  // Right after jpeg_read_header: follows the scans as they are decoded.
  void Watch(j_decompress_ptr cinfo) {
    progress_.pub.progress_monitor = &JpegDataEnd::Monitor;
    progress_.pub.pass_counter = progress_.pub.pass_limit = 0;
    progress_.pub.completed_passes = progress_.pub.total_passes = 0;
    progress_.self = this;
    cinfo->progress = &progress_.pub;
  }

  // Right after jpeg_start_decompress.
  void Started(j_decompress_ptr cinfo) {
    Seen(cinfo);
    endedBeforeRows_ = ranOut_;
    if (cinfo->progressive_mode && cinfo->coef_bits) {
      // Every coefficient of every component must hold all its bits:
      // scans that never came leave them short, however the data ended.
      bool whole = true;
      for (int c = 0; c < cinfo->num_components && whole; ++c)
        for (int k = 0; k < DCTSIZE2 && whole; ++k) whole = cinfo->coef_bits[c][k] == 0;
      endedBeforeRows_ = !whole;
    }
  }

  // Right after the last row, before jpeg_finish_decompress. The
  // arithmetic decoder warns of nothing where its data runs out (meeting a
  // marker in a scan is legal there, and it decodes zeros from then on): an
  // arithmetic-coded picture whose source ran out before its rows were
  // decoded is cut, one that ran out only after them lacks its end marker.
  void RowsRead(j_decompress_ptr cinfo) {
    Seen(cinfo);
    if (cinfo->arith_code && ranOut_) endedBeforeRows_ = true;
    for (int c = 0; c < cinfo->num_components; ++c)
      if (c >= kMaxComponents || !carried_[c]) endedBeforeRows_ = true;
    // A progressive picture is held to its coefficients' bits instead.
    if (cinfo->arith_code && !cinfo->progressive_mode && jpeg_has_multiple_scans(cinfo))
      for (int c = 0; c < kMaxComponents; ++c) needsBlockCheck_ = needsBlockCheck_ || componentMetRow_[c] >= 0;
  }

  // After the rows: true when the picture must also pass BlocksPastDataFlat.
  bool NeedsBlockCheck() const { return needsBlockCheck_ && !Short(); }

  // `coefficients` from jpeg_read_coefficients on the same data read again:
  // false when a component whose scan met its marker with rows of blocks to
  // come has, past them, a block with detail or of another value.
  bool BlocksPastDataFlat(j_decompress_ptr cinfo, jvirt_barray_ptr* coefficients) const {
    for (int c = 0; c < cinfo->num_components && c < kMaxComponents; ++c) {
      if (componentMetRow_[c] < 0) continue;
      const jpeg_component_info& comp = cinfo->comp_info[c];
      const long long from = (componentMetRow_[c] + 1) * comp.v_samp_factor;
      JCOEF value = 0;
      bool first = true;
      for (long long r = from; r < static_cast<long long>(comp.height_in_blocks); ++r) {
        JBLOCKARRAY row = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), coefficients[c],
                                                           static_cast<JDIMENSION>(r), 1, FALSE);
        for (JDIMENSION b = 0; b < comp.width_in_blocks; ++b) {
          const JCOEF* k = row[0][b];
          if (first) value = k[0], first = false;
          if (k[0] != value) return false;
          for (int i = 1; i < DCTSIZE2; ++i)
            if (k[i] != 0) return false;
        }
      }
    }
    return true;
  }

  // The first output row from which a one-scan arithmetic picture's rows
  // came from no data (its marker met with whole rows of blocks to come),
  // or the picture's height when every row had data behind it.
  JDIMENSION RowsFromData(j_decompress_ptr cinfo) const {
    if (!cinfo->arith_code || metRow_ < 0 || jpeg_has_multiple_scans(cinfo)) return cinfo->output_height;
    const long long group = static_cast<long long>(cinfo->max_v_samp_factor) * DCTSIZE;
    const long long from = (metRow_ + 1) * group;
    return from >= cinfo->output_height ? cinfo->output_height : static_cast<JDIMENSION>(from);
  }

  // After the rows: refuses a picture whose rows past its data are not all
  // one colour. `pixels` holds `height` rows `pitch` bytes apart, each of
  // `width` pixels of `pixelBytes` bytes. Colour upsampling blends the
  // first of those rows with the row of blocks above, so it is left out.
  void CheckRowsPastData(j_decompress_ptr cinfo, const std::uint8_t* pixels, std::size_t pitch, std::size_t width,
                         std::size_t pixelBytes, std::size_t height) {
    const std::size_t from = static_cast<std::size_t>(RowsFromData(cinfo)) + 1;
    if (from >= height || width == 0) return;
    const std::uint8_t* first = pixels + from * pitch;
    for (std::size_t y = from; y < height; ++y) {
      const std::uint8_t* row = pixels + y * pitch;
      for (std::size_t x = 0; x < width; ++x)
        if (std::memcmp(row + x * pixelBytes, first, pixelBytes) != 0) {
          scanCut_ = true;
          return;
        }
    }
  }

  // After each output row y (`width` pixels of `pixelBytes` bytes): a row
  // past the data that is not of the colour of the first such row marks the
  // picture cut at once, so that its decoding stops at the next row rather
  // than at the picture's end (CheckRowsPastData keeps the last word).
  void CheckRow(j_decompress_ptr cinfo, std::size_t y, const std::uint8_t* row, std::size_t width,
                std::size_t pixelBytes) {
    if (scanCut_ || metRow_ < 0 || width == 0 || pixelBytes > sizeof reference_) return;
    const std::size_t from = static_cast<std::size_t>(RowsFromData(cinfo)) + 1;
    if (y < from) return;
    if (y == from) std::memcpy(reference_, row, pixelBytes);
    for (std::size_t x = 0; x < width; ++x)
      if (std::memcmp(row + x * pixelBytes, reference_, pixelBytes) != 0) {
        scanCut_ = true;
        return;
      }
  }

  // After the rows: the picture shows only part of itself.
  bool Short() const { return endedBeforeRows_ || scanCut_; }

 private:
  static constexpr int kMaxComponents = 4;  // the readers take one or three

  struct Progress {
    jpeg_progress_mgr pub;
    JpegDataEnd* self;
  };

  static void Monitor(j_common_ptr common) {
    if (common->is_decompressor) {
      auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
      reinterpret_cast<Progress*>(cinfo->progress)->self->Seen(cinfo);
    }
  }

  // Called before each row of blocks is decoded (and at the start and end).
  void Seen(j_decompress_ptr cinfo) {
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
      const jpeg_component_info* comp = cinfo->cur_comp_info[i];
      if (comp && comp->component_index >= 0 && comp->component_index < kMaxComponents)
        carried_[comp->component_index] = true;
    }
    // A marker the entropy decoder met inside the scan; a restart marker
    // belongs there in a picture with restart intervals (and one out of
    // order is warned of).
    const int marker = cinfo->unread_marker;
    const bool restart = cinfo->restart_interval != 0 && marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
    if (marker != 0 && !restart && cinfo->input_iMCU_row > 0 && cinfo->input_iMCU_row < cinfo->total_iMCU_rows) {
      const long long row = static_cast<long long>(cinfo->input_iMCU_row) - 1;
      if (metRow_ < 0) metRow_ = row;
      for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[i];
        if (comp && comp->component_index >= 0 && comp->component_index < kMaxComponents &&
            componentMetRow_[comp->component_index] < 0)
          componentMetRow_[comp->component_index] = row;
      }
    }
    // A picture already known to be cut is not decoded on to its end: the
    // error exit takes the reader to its refusal.
    if (scanCut_ || (cinfo->arith_code && ranOut_)) ERREXIT(cinfo, JERR_INPUT_EOF);
  }

  Progress progress_{};
  bool carried_[kMaxComponents] = {};
  long long metRow_ = -1;  // the row of blocks whose decoding met a marker
  long long componentMetRow_[kMaxComponents] = {-1, -1, -1, -1};  // likewise, by the components of its scan
  bool needsBlockCheck_ = false;
  std::uint8_t reference_[4] = {};  // the colour of the first row past the data
  bool restartPastScan_ = false;  // a restart marker met between scans
  bool ranOut_ = false;    // the source made up an end marker
  bool scanCut_ = false;   // a scan needed bits past the end of the data
  bool endedBeforeRows_ = false;
};

}  // namespace platform
