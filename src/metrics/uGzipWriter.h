// A gzip stream written as it goes: text in, compressed pieces out to a sink, so a large page
// is never held whole, plain or compressed.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

#include "uMetricsText.h"

class TGzipWriter {
 public:
  // ASink takes the compressed pieces; it must outlive the writer.
  explicit TGzipWriter(const TMetricsTextSink& ASink);
  ~TGzipWriter();
  TGzipWriter(const TGzipWriter&) = delete;
  TGzipWriter& operator=(const TGzipWriter&) = delete;

  // False once the sink refused a piece or zlib failed: the stream is then broken.
  bool Write(std::string_view AText);
  // Ends the stream (the gzip trailer); false as for Write.
  bool Finish();

 private:
  bool Deflate(int AFlush);

  const TMetricsTextSink& fSink;
  z_stream fStream{};
  std::string fOut;
  bool fOk = false;
};
