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
#pragma once

#include <cstddef>
#include <cstdio>
// The library's headers need FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace platform {

class JpegDataEnd {
 public:
  // Every message the library emits (its error manager's emit_message).
  void Note(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // only warnings tell of the data's end
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) ranOut_ = true;
    if (cinfo->err->msg_code == JWRN_HIT_MARKER) scanCut_ = true;
  }

  // Right after jpeg_start_decompress.
  void Started(j_decompress_ptr cinfo) {
    endedBeforeRows_ = ranOut_;
    if (endedBeforeRows_ && cinfo->progressive_mode && cinfo->coef_bits) {
      bool whole = true;
      for (int c = 0; c < cinfo->num_components && whole; ++c)
        for (int k = 0; k < DCTSIZE2 && whole; ++k) whole = cinfo->coef_bits[c][k] == 0;
      if (whole) endedBeforeRows_ = false;
    }
  }

  // Right after the last row, before jpeg_finish_decompress. The
  // arithmetic decoder warns of nothing where its data runs out (meeting a
  // marker in a scan is legal there, and it decodes zeros from then on): an
  // arithmetic-coded picture whose source ran out before its rows were
  // decoded is cut, one that ran out only after them lacks its end marker.
  void RowsRead(j_decompress_ptr cinfo) {
    if (cinfo->arith_code && ranOut_) endedBeforeRows_ = true;
  }

  // After the rows: the picture shows only part of itself.
  bool Short() const { return endedBeforeRows_ || scanCut_; }

 private:
  bool ranOut_ = false;   // the source made up an end marker
  bool scanCut_ = false;  // a scan needed bits past the end of the data
  bool endedBeforeRows_ = false;
};

}  // namespace platform
