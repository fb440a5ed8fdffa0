// The address policy, local names, the guard's texts and the address helpers.
#include <gtest/gtest.h>

#include "link_preview.hpp"

namespace vondo::link_preview {
namespace {

TEST(LinkPreviewAddressTest, ProductionPolicyRefusesEveryNonPublicAddress) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      // IPv4: each refused range, with its edges and the public neighbours just outside it.
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"1.0.0.0", true},
      {"10.0.0.5", false},
      {"9.255.255.255", true},
      {"11.0.0.0", true},
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"169.254.169.254", false},
      {"169.253.255.255", true},
      {"169.255.0.0", true},
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"192.0.0.8", false},
      {"192.0.1.1", true},
      {"192.0.2.1", false},
      {"192.0.3.0", true},
      {"192.168.1.1", false},
      {"192.169.0.0", true},
      {"198.17.255.255", true},
      {"198.18.0.0", false},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"203.0.114.0", true},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"8.8.8.8", true},
      {"223.255.255.255", true},
      // IPv6 ranges.
      {"::", false},
      {"::1", false},
      {"fe80::1", false},
      {"febf:ffff::1", false},
      {"fec0::1", true},
      {"fc00::1", false},
      {"fdff:ffff::1", false},
      {"fe00::1", true},
      {"ff02::1", false},
      {"ff0e::1", false},
      {"100::1", false},
      {"100::ffff:ffff:ffff:ffff", false},
      {"100:0:0:1::", true},
      {"2001:db8::1", false},
      {"2001:db8:ffff::1", false},
      {"2001:db9::1", true},
      {"2606:4700::1111", true},
      // IPv6 forms carrying an IPv4 address are judged by that address.
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.1.2.3", false},
      {"::ffff:169.254.1.1", false},
      {"::ffff:8.8.8.8", true},
      {"::127.0.0.1", false},
      {"::8.8.8.8", true},
      {"::100.64.0.1", false},
      {"2002:7f00:1::", false},
      {"2002:c0a8:101::1", false},
      {"2002:808:808::1", true},
      {"64:ff9b::127.0.0.1", false},
      {"64:ff9b::10.0.0.5", false},
      {"64:ff9b:1::a00:5", false},
      {"64:ff9b::8.8.8.8", true},
  };
  const AddressPolicy policy = AddressPolicy::public_only();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto address = IpAddress::parse(c.address);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(is_public(*address), c.is_public);
    EXPECT_EQ(policy.allows(*address), c.is_public);
  }
}

TEST(LinkPreviewAddressTest, TestPolicyAllowsOnlyWhatItNames) {
  const auto loopback = *IpAddress::parse("127.0.0.1");
  const AddressPolicy policy = AddressPolicy::public_only().also_allowing(loopback);
  EXPECT_TRUE(policy.allows(loopback));
  EXPECT_FALSE(policy.allows(*IpAddress::parse("127.0.0.2")));
  EXPECT_FALSE(policy.allows(*IpAddress::parse("::1")));
  EXPECT_FALSE(policy.allows(*IpAddress::parse("::ffff:127.0.0.2")));
  EXPECT_TRUE(policy.allows(*IpAddress::parse("1.1.1.1")));
  EXPECT_FALSE(AddressPolicy::public_only().allows(loopback));
}

TEST(LinkPreviewAddressTest, LiteralsParseAndPrint) {
  EXPECT_EQ(IpAddress::parse("[::1]")->to_string(), "::1");
  EXPECT_EQ(IpAddress::parse("fe80::1%eth0")->to_string(), "fe80::1");
  EXPECT_EQ(IpAddress::parse("10.0.0.5")->to_string(), "10.0.0.5");
  EXPECT_FALSE(IpAddress::parse("example.com").has_value());
  EXPECT_FALSE(IpAddress::parse("127.1").has_value());
  EXPECT_FALSE(IpAddress::parse("").has_value());
}

TEST(LinkPreviewAddressTest, LocalNames) {
  for (const char* name : {"localhost", "LOCALHOST", "app.localhost", "printer.local", "Printer.LOCAL"}) {
    EXPECT_TRUE(is_local_host_name(name)) << name;
  }
  for (const char* name : {"notlocalhost", "localhost.com", "local", "example.locals", "example.com"}) {
    EXPECT_FALSE(is_local_host_name(name)) << name;
  }
}

TEST(LinkPreviewAddressTest, GuardTexts) {
  struct Case {
    const char* url;
    const char* error;  // nullptr: allowed
  };
  const Case cases[] = {
      {"https://example.com/a", nullptr},
      {"http://93.184.216.34/", nullptr},
      {"ftp://example.com/file", "Refusing to fetch a ftp URL"},
      {"file:///etc/passwd", "Refusing to fetch a file URL"},
      {"http://localhost:8080/", "Refusing to fetch a private or local address"},
      {"http://Api.LocalHost/", "Refusing to fetch a private or local address"},
      {"http://nas.local/", "Refusing to fetch a private or local address"},
      {"http://127.0.0.1/", "Refusing to fetch a private or local address"},
      {"http://10.0.0.5/", "Refusing to fetch a private or local address"},
      {"http://[::1]/", "Refusing to fetch a private or local address"},
      {"http://[::ffff:192.168.0.1]/", "Refusing to fetch a private or local address"},
      {"http://[fe80::1%25eth0]/", "Refusing to fetch a private or local address"},
      // Other spellings of a loopback address are read as the address they are.
      {"http://2130706433/", "Refusing to fetch a private or local address"},
      {"http://0x7f.1/", "Refusing to fetch a private or local address"},
      {"http://127.1/", "Refusing to fetch a private or local address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url.ok()) << url.message();
    auto guard = guard_public_http(*url, AddressPolicy::public_only());
    if (c.error) {
      ASSERT_FALSE(guard.ok());
      EXPECT_EQ(guard.message(), c.error);
    } else {
      EXPECT_TRUE(guard.ok()) << guard.message();
    }
  }
}

TEST(LinkPreviewAddressTest, UrlsParseJoinAndShowSafely) {
  auto page = Url::parse("  HTTP://User:Secret@Example.COM:8080/a/b?token=1#part\n");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->scheme(), "http");
  EXPECT_EQ(page->host(), "example.com");
  EXPECT_EQ(page->port(), 8080);
  EXPECT_EQ(page->safe(), "http://example.com:8080/a/b");
  EXPECT_EQ(page->without_credentials().text(), "http://example.com:8080/a/b?token=1#part");

  struct Join {
    const char* reference;
    const char* expected;  // nullptr: does not resolve
  };
  const Join joins[] = {
      {"../c.png", "http://User:Secret@example.com:8080/c.png"},
      {"//cdn.example.com/i.png", "http://cdn.example.com/i.png"},
      {"https://other.example/x y.jpg", "https://other.example/x%20y.jpg"},
      {"/favicon.ico", "http://User:Secret@example.com:8080/favicon.ico"},
      {"", "http://User:Secret@example.com:8080/a/b?token=1"},
      {"#top", "http://User:Secret@example.com:8080/a/b?token=1#top"},
      {"?q=2", "http://User:Secret@example.com:8080/a/b?q=2"},
      {"https://Bücher.example/", "https://xn--bcher-kva.example/"},
      {"http://[zz", nullptr},
  };
  for (const auto& j : joins) {
    SCOPED_TRACE(j.reference);
    auto joined = page->join(j.reference);
    if (j.expected) {
      ASSERT_TRUE(joined.has_value());
      EXPECT_EQ(joined->text(), j.expected);
    } else {
      EXPECT_FALSE(joined.has_value());
    }
  }

  EXPECT_EQ(Url::parse("https://example.com")->port(), 443);
  EXPECT_EQ(Url::parse("http://[2606:4700::1111]/")->bare_host(), "2606:4700::1111");
  EXPECT_FALSE(Url::parse("example.com").ok());
  EXPECT_FALSE(Url::parse("http://").ok());
}

TEST(LinkPreviewAddressTest, SystemResolverAnswersAndTheAnswerIsRefused) {
  // "localhost" is answered from the hosts file; the fetcher never asks for it (the name is refused
  // first), so this shows what its resolver gives and that the policy refuses every answer.
  auto answer = system_resolve("localhost", 80, Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(answer.ok()) << answer.message();
  ASSERT_FALSE(answer->empty());
  for (const auto& address : *answer) EXPECT_FALSE(AddressPolicy::public_only().allows(address)) << address.to_string();
}

}  // namespace
}  // namespace vondo::link_preview
