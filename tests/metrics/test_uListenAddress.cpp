// The address --listen and MetricsListen take: IPv4, bracketed IPv6 with a port, and for every
// form refused a reason that says what to write instead.
#include <gtest/gtest.h>

#include "uListenAddress.h"

namespace {

struct TListenCase {
  const char* Text;
  const char* Read;    // ToString of the address read; empty: refused
  const char* Reason;  // a part of the reason when refused
};

class ListenAddress : public testing::TestWithParam<TListenCase> {};

TEST_P(ListenAddress, ReadsOrSaysWhatToWrite) {
  const TListenCase& c = GetParam();
  QString error;
  const std::optional<TListenAddress> address = ParseListenAddress(QString::fromUtf8(c.Text), error);
  if (*c.Read) {
    ASSERT_TRUE(address) << c.Text << ": " << error.toStdString();
    EXPECT_EQ(address->ToString().toStdString(), c.Read);
    EXPECT_EQ(ParseListenAddress(address->ToString(), error), address) << "its text reads back";
  } else {
    EXPECT_FALSE(address) << c.Text;
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.Reason))) << c.Text << ": " << error.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListenAddress,
    testing::Values(TListenCase{"127.0.0.1:29427", "127.0.0.1:29427", ""},
                    TListenCase{"0.0.0.0:0", "0.0.0.0:0", ""}, TListenCase{"[::1]:9100", "[::1]:9100", ""},
                    TListenCase{"[::]:9100", "[::]:9100", ""}, TListenCase{"[fd77::11]:65535", "[fd77::11]:65535", ""},
                    TListenCase{"[::ffff:127.0.0.1]:1", "[::ffff:127.0.0.1]:1", ""},
                    // Only brackets tell the address from the port.
                    TListenCase{"::1:9100", "", "[::1]:9100"}, TListenCase{"fd77::11", "", "[fd77::11]:PORT"},
                    TListenCase{"[::1]", "", "[::1]:PORT"}, TListenCase{"[::1", "", "[ADDRESS]:PORT"},
                    TListenCase{"[::1]9100", "", "[ADDRESS]:PORT"}, TListenCase{"[::1]:", "", "port number"},
                    TListenCase{"[::1]:65536", "", "port number"}, TListenCase{"[127.0.0.1]:80", "", "not an IPv6"},
                    TListenCase{"[fe80::1%eth0]:80", "", "not an IPv6"}, TListenCase{"[localhost]:80", "", "not an IPv6"},
                    TListenCase{"localhost:80", "", "not an IPv4"}, TListenCase{"127.0.0.1", "", "ADDRESS:PORT"},
                    TListenCase{"127.0.0.1:+80", "", "port number"}, TListenCase{"", "", "ADDRESS:PORT"}),
    [](const testing::TestParamInfo<TListenCase>& AInfo) { return "case" + std::to_string(AInfo.index); });

}  // namespace
