// What the endpoint answers to a request: the whole reply, head and body, as bytes to send.
// The page is made whole here, before a byte of it is sent, so a scraper that reads slowly
// holds only its own copy and never the collector.
#pragma once

#include <functional>
#include <string>

#include "uHttpRequest.h"

class TMetricsCollector;

struct THttpAnswer {
  std::string Bytes;
  bool Close = true;  // the connection ends once the bytes are sent
};

// GET and HEAD of /metrics (gzip when accepted) and of /; 404 for other paths, 405 for other
// methods. AGoOn is asked between slices of the page: false abandons it (500).
THttpAnswer AnswerRequest(const THttpRequest& ARequest, const TMetricsCollector& ACollector,
                          const std::function<bool()>& AGoOn);
// A refusal before any request could be read (400, 431): the connection ends after it.
THttpAnswer ErrorAnswer(int AStatus);
