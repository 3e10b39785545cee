#include "uGzipWriter.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // the largest window, with a gzip header
constexpr int kMemoryLevel = 8;           // zlib's default
constexpr std::size_t kOutBytes = 64 * 1024;

}  // namespace

TGzipWriter::TGzipWriter(const TMetricsTextSink& ASink) : fSink(ASink), fOut(kOutBytes, '\0') {
  // The fastest level: the text repeats itself so much that it still shrinks about twentyfold,
  // at a fraction of the default level's time.
  fOk = deflateInit2(&fStream, Z_BEST_SPEED, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
}

TGzipWriter::~TGzipWriter() { deflateEnd(&fStream); }

bool TGzipWriter::Write(std::string_view AText) {
  while (fOk && !AText.empty()) {
    // zlib counts in uInt; a slice is far smaller, but a caller's text need not be.
    const std::size_t part = std::min<std::size_t>(AText.size(), std::numeric_limits<uInt>::max());
    fStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
    fStream.avail_in = static_cast<uInt>(part);
    fOk = Deflate(Z_NO_FLUSH);
    AText.remove_prefix(part);
  }
  return fOk;
}

bool TGzipWriter::Finish() {
  if (!fOk) return false;
  fStream.next_in = nullptr;
  fStream.avail_in = 0;
  fOk = Deflate(Z_FINISH);
  return fOk;
}

// Runs deflate until it took all input (and, finishing, wrote the trailer), handing every full
// or last piece to the sink.
bool TGzipWriter::Deflate(int AFlush) {
  for (;;) {
    fStream.next_out = reinterpret_cast<Bytef*>(fOut.data());
    fStream.avail_out = static_cast<uInt>(fOut.size());
    const int status = deflate(&fStream, AFlush);
    if (status == Z_STREAM_ERROR) return false;
    const std::size_t made = fOut.size() - fStream.avail_out;
    if (made > 0 && !fSink(std::string_view(fOut.data(), made))) return false;
    if (status == Z_BUF_ERROR && made == 0 && AFlush == Z_FINISH) return false;  // no progress possible
    if (AFlush == Z_FINISH ? status == Z_STREAM_END : fStream.avail_out != 0) return true;
  }
}
