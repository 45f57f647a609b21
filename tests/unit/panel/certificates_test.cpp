#include "panel/certificates.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/unit/panel/certificate_files.h"
#include "tests/unit/panel/panel_fixture.h"

namespace {

using brisq_panel::KeyBelongsTo;
using brisq_panel::ReadCertificate;
using panel_test::MakeCertificate;
using panel_test::TextOf;
using testing::ElementsAre;
using testing::HasSubstr;

class Certificates : public testing::Test {
 protected:
  support::TempDir dir_;
};

TEST_F(Certificates, WhatItHoldsIsRead) {
  const auto files = MakeCertificate(
      dir_, "a", "DNS:example.org,DNS:*.example.net,IP:192.0.2.1,IP:2001:db8::1", -3600, 86400);
  const std::time_t now = std::time(nullptr);
  const auto certificate = ReadCertificate(files.cert);
  EXPECT_THAT(certificate.names,
              ElementsAre("example.org", "*.example.net", "192.0.2.1", "2001:db8::1"));
  EXPECT_NEAR(static_cast<double>(now - 3600), static_cast<double>(certificate.valid_from), 30);
  EXPECT_NEAR(static_cast<double>(now + 86400), static_cast<double>(certificate.valid_until), 30);
}

TEST_F(Certificates, NamesAndAddressesAreCovered) {
  const auto certificate = ReadCertificate(
      MakeCertificate(dir_, "a", "DNS:example.org,DNS:*.example.net,IP:192.0.2.1").cert);
  struct Case {
    const char* domain;
    bool covered;
  };
  const Case cases[] = {{"example.org", true},         {"EXAMPLE.org", true},
                        {"mail.example.org", false},   {"mail.example.net", true},
                        {"a.mail.example.net", false}, {"example.net", false},
                        {"192.0.2.1", true},           {"192.0.2.2", false},
                        {"a.common", false},           {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(c.covered, certificate.Covers(c.domain));
  }
}

TEST_F(Certificates, TheCommonNameCountsWithoutOtherNames) {
  const auto certificate = ReadCertificate(MakeCertificate(dir_, "old", "").cert);
  EXPECT_THAT(certificate.names, ElementsAre("old.common"));
  EXPECT_TRUE(certificate.Covers("old.common"));
  EXPECT_FALSE(certificate.Covers("example.org"));
}

TEST_F(Certificates, TheFirstOfAChainIsMeant) {
  const auto leaf = MakeCertificate(dir_, "leaf", "DNS:leaf.org");
  const auto issuer = MakeCertificate(dir_, "issuer", "DNS:issuer.org");
  dir_.Write("chain", dir_.Read("leaf.crt") + dir_.Read("issuer.crt"));
  EXPECT_THAT(ReadCertificate(dir_ / "chain").names, ElementsAre("leaf.org"));
}

TEST_F(Certificates, AKeyBelongsToItsOwnCertificateOnly) {
  const auto one = MakeCertificate(dir_, "one", "DNS:one.org");
  const auto two = MakeCertificate(dir_, "two", "DNS:two.org");
  EXPECT_TRUE(KeyBelongsTo(one.key, ReadCertificate(one.cert)));
  EXPECT_FALSE(KeyBelongsTo(two.key, ReadCertificate(one.cert)));
}

TEST_F(Certificates, FilesThatAreNoneAreRefused) {
  const auto files = MakeCertificate(dir_, "a", "DNS:a.org");
  const auto certificate = ReadCertificate(files.cert);
  dir_.Write("garbage", "no PEM");
  dir_.Write("empty", "");
  dir_.Write("broken",
             "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"
             "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  dir_.MakeFolder("folder");
  struct Case {
    const char* name;
    const char* words_cert;
    const char* words_key;
  };
  const Case cases[] = {
      {"garbage", "holds no PEM certificate", "holds no PEM private key"},
      {"empty", "holds no PEM certificate", "holds no PEM private key"},
      {"broken", "holds no PEM certificate", "holds no PEM private key"},
      {"missing", "No such file", "No such file"},
      {"folder", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / c.name;
    EXPECT_THAT(TextOf([&] { ReadCertificate(path); }),
                testing::AllOf(HasSubstr("value: certificate: " + path), HasSubstr(c.words_cert)));
    EXPECT_THAT(TextOf([&] { KeyBelongsTo(path, certificate); }),
                testing::AllOf(HasSubstr("value: key: " + path), HasSubstr(c.words_key)));
  }
  EXPECT_THAT(TextOf([&] { ReadCertificate(files.key); }), HasSubstr("holds no PEM certificate"));
}

// Nobody is there to type it in.
TEST_F(Certificates, AFileThatItsOwnerHasMadeHugeIsRefusedUnread) {
  const auto files = MakeCertificate(dir_, "huge", "DNS:example.org");
  for (const auto& path : {files.cert, files.key}) {
    ASSERT_EQ(0, ::truncate(path.c_str(), off_t{1} << 40));
  }
  EXPECT_EQ("value: certificate: " + files.cert + ": is larger than 1048576 bytes",
            TextOf([&] { ReadCertificate(files.cert); }));
  const auto good = MakeCertificate(dir_, "good", "DNS:example.org");
  EXPECT_EQ("value: key: " + files.key + ": is larger than 1048576 bytes",
            TextOf([&] { KeyBelongsTo(files.key, ReadCertificate(good.cert)); }));
}

TEST_F(Certificates, AKeyWithAPassphraseIsRefusedWithoutAQuestion) {
  const auto files = MakeCertificate(dir_, "a", "DNS:a.org");
  const std::string locked = dir_ / "locked.key";
  ASSERT_EQ(0, std::system(("openssl pkcs8 -topk8 -passout pass:x -in " + files.key + " -out " +
                            locked + " 2>/dev/null")
                               .c_str()));
  EXPECT_EQ("value: key: " + locked + ": is locked by a passphrase",
            TextOf([&] { KeyBelongsTo(locked, ReadCertificate(files.cert)); }));
}

TEST_F(Certificates, KeyFilesOpenToOthersAreKnown) {
  dir_.Write("key", "");
  struct Case {
    mode_t mode;
    bool open;
  };
  for (const Case& c : {Case{0600, false}, Case{0400, false}, Case{0640, true}, Case{0604, true},
                        Case{0620, true}}) {
    ASSERT_EQ(0, ::chmod((dir_ / "key").c_str(), c.mode));
    EXPECT_EQ(c.open, brisq_panel::IsOpenToOthers(dir_ / "key")) << c.mode;
  }
  EXPECT_FALSE(brisq_panel::IsOpenToOthers(dir_ / "missing"));
}

}  // namespace
