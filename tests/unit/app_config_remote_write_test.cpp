// The remote_write map of the configuration file, and the credentials its files hold.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/config.hpp"
#include "app/remote_write_auth.hpp"
#include "base/base64.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::app {
namespace {

using testing::TempTree;

struct Overlaid {
  Conf conf;
  std::string error;
};

Overlaid Overlay(const std::string& text, Conf conf = {}) {
  Overlaid out{std::move(conf), ""};
  if (Error err = OverlayConfig(text, out.conf)) out.error = err.message();
  return out;
}

TEST(ConfigRemoteWrite, AbsentByDefaultAndEveryKeyRead) {
  EXPECT_FALSE(Overlay("port: 1\n").conf.RemoteWrite.has_value());

  const Overlaid defaults = Overlay("remote_write:\n  url: http://store:8428/api/v1/write\n");
  ASSERT_EQ(defaults.error, "");
  ASSERT_TRUE(defaults.conf.RemoteWrite);
  EXPECT_EQ(defaults.conf.RemoteWrite->Url, "http://store:8428/api/v1/write");
  EXPECT_EQ(defaults.conf.RemoteWrite->IntervalSeconds, 15);
  EXPECT_EQ(defaults.conf.RemoteWrite->BufferSeconds, 3600);
  EXPECT_EQ(defaults.conf.RemoteWrite->TimeoutSeconds, 30);
  EXPECT_TRUE(defaults.conf.RemoteWrite->Labels.empty());

  const Overlaid all = Overlay(
      "remote_write:\n"
      "  url: https://mimir.example/api/v1/push\n"
      "  interval_seconds: 60\n"
      "  buffer_seconds: 0\n"
      "  timeout_seconds: 10\n"
      "  labels: {instance: web-1, dc: fra, job: ''}\n"
      "  basic_auth:\n"
      "    username: tenant-7\n"
      "    password_file: /etc/orbisk/password\n"
      "  tls_ca_file: /etc/orbisk/ca.pem\n"
      "  tls_client_cert: /etc/orbisk/client.pem\n"
      "  tls_client_key: /etc/orbisk/client.key\n");
  ASSERT_EQ(all.error, "");
  const RemoteWriteConf& rw = *all.conf.RemoteWrite;
  EXPECT_EQ(rw.IntervalSeconds, 60);
  EXPECT_EQ(rw.BufferSeconds, 0);
  EXPECT_EQ(rw.TimeoutSeconds, 10);
  EXPECT_EQ(rw.Labels, (std::vector<std::pair<std::string, std::string>>{
                           {"instance", "web-1"}, {"dc", "fra"}, {"job", ""}}));
  EXPECT_EQ(rw.BasicAuthUsername, "tenant-7");
  EXPECT_EQ(rw.BasicAuthPasswordFile, "/etc/orbisk/password");
  EXPECT_EQ(rw.BearerTokenFile, "");
  EXPECT_EQ(rw.TlsCaFile, "/etc/orbisk/ca.pem");
  EXPECT_EQ(rw.TlsClientCert, "/etc/orbisk/client.pem");
  EXPECT_EQ(rw.TlsClientKey, "/etc/orbisk/client.key");

  // Null takes it away again.
  EXPECT_FALSE(Overlay("remote_write: ~\n", all.conf).conf.RemoteWrite.has_value());
}

TEST(ConfigRemoteWrite, BadValuesAreNamedWithTheirLine) {
  const std::string url = "remote_write:\n  url: http://127.0.0.1:9090/api/v1/write\n";
  const struct {
    std::string text, error;
  } cases[] = {
      {"remote_write: yes\n", "line 1: cannot unmarshal !!str `yes` into remote_write"},
      {"remote_write: {}\n", "line 1: remote_write needs url, the receiver's write endpoint"},
      {"remote_write:\n  url: 127.0.0.1:9090/api/v1/write\n",
       "line 2: remote_write: url is not a write endpoint: no scheme: give http:// or https://"},
      {"remote_write:\n  url: ftp://store/w\n",
       "line 2: remote_write: url is not a write endpoint: the scheme must be http or https, not "
       "\"ftp\""},
      {"remote_write:\n  url: https://user:secret@store/w\n",
       "line 2: remote_write: url is not a write endpoint: credentials in the URL are not allowed"},
      {url + "  interval_seconds: 0\n",
       "line 3: remote_write: interval_seconds must be from 1 to 3600, not `0`"},
      {url + "  interval_seconds: 3601\n",
       "line 3: remote_write: interval_seconds must be from 1 to 3600, not `3601`"},
      {url + "  interval_seconds: often\n", "line 3: cannot unmarshal !!str `often` into int32"},
      {url + "  buffer_seconds: -1\n",
       "line 3: remote_write: buffer_seconds must be from 0 to 86400, not `-1`"},
      {url + "  timeout_seconds: 0\n",
       "line 3: remote_write: timeout_seconds must be from 1 to 600, not `0`"},
      {url + "  intervall: 5\n", "line 3: remote_write: unknown key \"intervall\" (the keys are"},
      {url + "  url: http://other/w\n",
       "line 3: remote_write: mapping key \"url\" already defined at line 2"},
      {url + "  bearer_token: abc\n",
       "line 3: remote_write: secrets are read from files: give bearer_token_file"},
      {url + "  bearer_token_file: /t\n  basic_auth: {username: u, password_file: /p}\n",
       "line 4: remote_write: give bearer_token_file or basic_auth, not both"},
      {url + "  basic_auth: {username: u}\n",
       "line 3: remote_write: basic_auth needs username and password_file"},
      {url + "  basic_auth: {username: u, password: p}\n",
       "line 3: remote_write: basic_auth: the password is read from a file: give password_file"},
      {url + "  basic_auth: {username: u, password_file: /p, realm: x}\n",
       "line 3: remote_write: basic_auth: unknown key \"realm\""},
      {url + "  basic_auth: {username: 'a:b', password_file: /p}\n",
       "line 3: remote_write: basic_auth: a username holds no ':'"},
      {url + "  basic_auth: {username: \"a\\nb\", password_file: /p}\n",
       "line 3: remote_write: basic_auth: a username holds no control characters"},
      {url + "  labels: [job]\n", "line 3: cannot unmarshal !!seq into map[string]string"},
      {url + "  labels: {\"my-label\": x}\n",
       "line 3: remote_write: labels: \"my-label\" is not a label name"},
      {url + "  labels: {__name__: x}\n",
       "line 3: remote_write: labels: \"__name__\" is not a label name"},
      {url + "  labels: {dc: [a]}\n", "line 3: cannot unmarshal !!seq into string"},
      {url + "  tls_ca_file: /ca.pem\n", "line 3: remote_write: tls_ca_file needs an https:// url"},
      {"remote_write:\n  url: https://store/w\n  tls_client_cert: /c.pem\n",
       "line 3: remote_write: tls_client_cert and tls_client_key must be given together"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Overlaid got = Overlay(c.text);
    EXPECT_EQ(got.error.rfind("yaml: unmarshal errors:\n  " + c.error, 0), 0u) << got.error;
    EXPECT_FALSE(got.conf.RemoteWrite.has_value());
    EXPECT_EQ(got.error.find("secret"), got.error.find("secrets are read")) << got.error;
  }
}

TEST(ConfigRemoteWrite, TheKeyIsMaskedWhereAValueHoldsIt) {
  const Overlaid got = Overlay(
      "key: s3cr3t-key\nremote_write:\n  url: http://store/w\n  interval_seconds: "
      "s3cr3t-key\n  s3cr3t-key: 1\n");
  EXPECT_EQ(got.error.find("s3cr3t"), std::string::npos) << got.error;
  EXPECT_NE(got.error.find("line 4: cannot unmarshal !!str `******` into int32"), std::string::npos)
      << got.error;
  EXPECT_NE(got.error.find("line 5: remote_write: unknown key ******"), std::string::npos)
      << got.error;
}

TEST(RemoteWriteAuth, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base::Base64(bytes), text) << bytes;
}

TEST(RemoteWriteAuth, TheHeaderFromTheFilesAndTheirFaults) {
  TempTree tree;
  const std::string token = tree.Write("token", "  tok-123\r\n");
  const std::string password = tree.Write("password", "open sesame\n");
  const std::string empty = tree.Write("empty", " \n\n");
  const std::string broken = tree.Write("broken", "tok\nX-Injected: 1\n");
  const std::string missing = tree.path("missing");
  auto bearer = [](const std::string& file) {
    RemoteWriteConf conf;
    conf.BearerTokenFile = file;
    return conf;
  };
  auto basic = [](const std::string& user, const std::string& file) {
    RemoteWriteConf conf;
    conf.BasicAuthUsername = user;
    conf.BasicAuthPasswordFile = file;
    return conf;
  };
  const struct {
    RemoteWriteConf conf;
    std::string header, error, shown;
  } cases[] = {
      {RemoteWriteConf{}, "", "", ""},
      {bearer(token), "Bearer tok-123", "", "bearer token ******"},
      {basic("Aladdin", password), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "",
       "basic auth Aladdin:******"},
      {bearer(missing), "", "bearer_token_file: open " + missing + ": no such file or directory",
       "bearer token ******"},
      {bearer(empty), "", "bearer_token_file: " + empty + ": the file is empty",
       "bearer token ******"},
      {bearer(broken), "",
       "bearer_token_file: " + broken +
           ": the secret holds a line break or another control character",
       "bearer token ******"},
      {basic("u", missing), "",
       "basic_auth: password_file: open " + missing + ": no such file or directory",
       "basic auth u:******"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + c.error);
    const Result<std::string> got = ReadAuthorization(c.conf);
    EXPECT_EQ(got.value, c.header);
    EXPECT_EQ(got.err.message(), c.error);
    EXPECT_EQ(ShownAuthorization(c.conf), c.shown);
  }
}

}  // namespace
}  // namespace orbisk::app
