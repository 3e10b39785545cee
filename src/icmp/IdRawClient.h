// The raw socket endpoint with its settings published.
#pragma once

#include "IdRawBase.h"

class TIdRawClient : public TIdRawBase {
 public:
  using TIdRawBase::IPVersion;
  using TIdRawBase::Port;
  using TIdRawBase::Protocol;
  using TIdRawBase::ProtocolIPv6;
  using TIdRawBase::SetIPVersion;
  using TIdRawBase::SetPort;
  using TIdRawBase::SetProtocol;
  using TIdRawBase::SetProtocolIPv6;
};
