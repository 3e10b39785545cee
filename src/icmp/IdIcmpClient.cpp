#include "IdIcmpClient.h"

void TIdCustomIcmpClient::NotifyReply() {
  if (OnReply) OnReply(this, FReplyStatus);
}

void TIdIcmpClient::Ping(const std::string& /*ABuffer*/, std::uint16_t /*SequenceID*/) {
  throw EIdIcmpException("The echo engine is not available in this build");
}
