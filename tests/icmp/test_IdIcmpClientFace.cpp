/*
 * Pins down what callers of the client can rely on: the settings of a fresh client, the limits on
 * the packet size, and the numeric values of the enumerators.
 */
#include <gtest/gtest.h>

#include "IdIcmpClient.h"

TEST(IdIcmpClientFace, NewClientHasTheDocumentedDefaults) {
  TIdIcmpClient client;
  EXPECT_EQ(client.ReceiveTimeout(), 5000);
  EXPECT_EQ(client.PacketSize(), 32);
  EXPECT_EQ(client.IPVersion(), Id_IPv4);
  EXPECT_TRUE(client.Host().empty());
  EXPECT_FALSE(client.OnReply);
}

TEST(IdIcmpClientFace, PacketSizeIsKeptWithinZeroTo1024) {
  // Values lie on and beside both limits: 1025 is stored as 1024, and INT32_MIN as 0.
  const struct { std::int32_t written, stored; } cases[] = {
      {-5, 0}, {0, 0}, {16, 16}, {1023, 1023}, {1024, 1024}, {1025, 1024}, {5000, 1024}, {INT32_MIN, 0},
  };
  for (const auto& c : cases) {
    TIdIcmpClient client;
    client.SetPacketSize(c.written);
    EXPECT_EQ(client.PacketSize(), c.stored) << "written " << c.written;
  }
}

TEST(IdIcmpClientFace, ReplyStatusKindsKeepTheirOrdinals) {
  EXPECT_EQ(rsEcho, 0);
  EXPECT_EQ(rsTimeOut, 2);
  EXPECT_EQ(rsErrorUnreachable, 3);
  EXPECT_EQ(rsRedirect, 10);
  EXPECT_EQ(rsSKIP, 19);
  EXPECT_EQ(Id_IPv6, 1);
}
