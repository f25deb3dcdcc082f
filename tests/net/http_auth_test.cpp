#include "net/http_auth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "net/http.h"
#include "net/peers.h"

using std::string_literals::operator""s;

static HttpAuthInfo Record(int method, const char *user, const char *password) {
    HttpAuthInfo auth{};
    auth.method = method;
    CopyText(auth.username, user);
    CopyText(auth.password, password);
    return auth;
}

static std::string Header(const char *verb, const char *url, HttpAuthInfo *auth, int result = 0) {
    const HeapBlock<char> out = ZeroedBlock(kHttpAuthStrSize);
    EXPECT_EQ(COM_GenHttpAuthStr(verb, url, auth, out.get()), result);
    return out.get();
}

TEST(HttpAuth, HeaderWithoutDigest) {
    HttpAuthInfo none = Record(7, "u", "p"),
                 plain = Record(HTTP_AUTH_BASIC, "Aladdin", "open sesame"),
                 unnamed = Record(HTTP_AUTH_BASIC, "", "secret"), full{};
    memset(&full, 'A', sizeof full);
    full.method = HTTP_AUTH_BASIC;
    const struct {
        HttpAuthInfo *auth;
        std::string header;
    } cases[] = {{nullptr, "\r\n"},
                 {&none, "\r\n"},
                 {&plain, "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
                 {&unnamed, "Authorization: Basic OnNlY3JldA==\r\n\r\n"},
                 // 79 characters of what reads on and on
                 {&full, "Authorization: Basic " + [] {
                      std::string encoded;
                      for (int i = 0; i < 26; ++i)
                          encoded += "QUFB";
                      return encoded + "QQ==\r\n\r\n";
                  }()}};
    for (const auto &c : cases) {
        EXPECT_EQ(Header("GET", "h/x", c.auth), c.header);
    }
}

// The example of RFC 2617, section 3.5, with its client nonce replaced by the time.
TEST(HttpAuth, DigestHeader) {
    HttpAuthInfo auth = Record(HTTP_AUTH_DIGEST, "Mufasa", "Circle Of Life");
    const std::string nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                      opaque = "5ccc069c403ebaf9f0171e9517f40e41",
                      start =
                          "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host."
                          "com\",nonce=\"" +
                          nonce + "\",uri=\"/dir/index.html\",";
    ASSERT_EQ(
        COM_GetDigestStringInBuf(("x\r\nwww-authenticate: digest realm=\"testrealm@host.com\",\r\n"
                                  " qop=\"auth,auth-int\",\r\n nonce=\"" +
                                  nonce + "\"\r\nX: opaque=\"" + opaque + "\"\r\n")
                                     .c_str(),
                                 &auth),
        0);
    char date[32], cnonce[kMd5HexLength + 1] = {}, response[kMd5HexLength + 1] = {};
    std::string header;
    do {  // once more if the second changes meanwhile
        const time_t before = time(nullptr);
        header = Header("GET", "h.x/dir/index.html", &auth);
        COM_MakeStrMD5(cnonce, ctime_r(&before, date));
    } while (strncmp(auth.cnonce, cnonce, sizeof auth.cnonce) != 0);
    EXPECT_STREQ(auth.qop, "auth");
    EXPECT_STREQ(auth.ha1, "939e7578ed9e3c518a452acee763bce9");
    EXPECT_STREQ(auth.ha2, "39aff3a2bab6126f332b942af96d3366");
    COM_MakeStrMD5(response,
                   (auth.ha1 + ":"s + nonce + ":00000001:" + cnonce + ":auth:" + auth.ha2).c_str());
    EXPECT_STREQ(auth.response, response);
    EXPECT_EQ(header, start + "cnonce=\"" + cnonce +
                          "\",nc=00000001,algorithms=\"MD5\",response=\"" + response +
                          "\",qop=\"auth\",opaque=\"" + opaque + "\"\r\n\r\n");
    auth.qop[0] = '\0';
    EXPECT_EQ(Header("GET", "h.x/dir/index.html", &auth),
              start + "response=\"670fd8c2df070c60b045671b8b24ff02\"\r\n\r\n");
}

TEST(HttpAuth, Challenges) {
    const std::string r80(80, 'r'), n79(79, 'n'), o5000(5000, 'o');
    const struct {
        std::string text;
        int result;
        std::string realm, qop, nonce, opaque, nc;
    } cases[] = {
        {"WWW-Authenticate: Basic realm=\"x\"", -1, "", "", "", "", ""},
        {"WWW-Authenticate: DIGEST nonce=\"n\"\r\nrealm=\"later\"", 0, "later", "", "n", "", ""},
        {"WWW-Authenticate: Digest realm=\"" + r80 + "\",qop=\"auth\",nonce=\"n\"", 0, r80 + "auth",
         "auth", "n", "", ""},
        {"WWW-Authenticate: Digest realm=\"" + std::string(5000, 'r') + "\",nonce=\"" + n79 + "\"",
         0, r80, "", n79, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\",qop=\"auth-int,auth,xy\",nonce=\"n\"", 0, "r",
         "auth-int,auth,xyn", "n", "", ""},
        {"WWW-Authenticate: Digest nonce=\"n\",opaque=\"" + o5000 + "\"", 0, "", "", "n",
         o5000.substr(0, 80), ""},
        {"WWW-Authenticate: Digest qop=auth,nonce=\"n\"", 0, "", "n", "n", "", ""},
        {"WWW-Authenticate: Digest realm=\"r", 0, "", "", "", "", ""}};
    for (const auto &c : cases) {
        const HeapBlock<HttpAuthInfo> auth = ZeroedBlock<HttpAuthInfo>(sizeof(HttpAuthInfo));
        EXPECT_EQ(COM_GetDigestStringInBuf(c.text.c_str(), auth.get()), c.result);
        const char *record = reinterpret_cast<const char *>(auth.get());
        EXPECT_EQ(record + offsetof(HttpAuthInfo, realm), c.realm);
        EXPECT_EQ(record + offsetof(HttpAuthInfo, qop), c.qop);
        EXPECT_EQ(record + offsetof(HttpAuthInfo, nonce), c.nonce);
        EXPECT_EQ(record + offsetof(HttpAuthInfo, opaque), c.opaque);
    }
}

// A line that COM_GenHttpAuthStr has no room for is sent whole by the engine, however full the
// record.
TEST(HttpAuth, LongDigestLine) {
    const HeapBlock<HttpAuthInfo> auth = ZeroedBlock<HttpAuthInfo>(sizeof(HttpAuthInfo));
    memset(auth.get(), 'A', sizeof *auth);
    auth->method = HTTP_AUTH_DIGEST;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Header("GET", "h/x", auth.get(), -1), "\r\n");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Warning! overflow (len, size) = ("),
              std::string::npos);
    ScriptedServer server([](int) {});
    char *result = nullptr;
    EXPECT_EQ(
        COM_GetHttpContent(server.Url("/" + std::string(300, 'u')).c_str(), &result, auth.get()),
        0);
    const std::string &request = server.Requests()[0];
    EXPECT_NE(request.find(",uri=\"/" + std::string(254, 'u') + "\",cnonce=\""), std::string::npos);
    EXPECT_NE(request.find(",opaque=\"" + std::string(80, 'A') + "00000001\"\r\n\r\n"),
              std::string::npos);
}

// The challenge is fetched with GET whatever is to be authorized, and once for a record.
TEST(HttpAuth, FetchesOneChallenge) {
    int connection = 0;
    ScriptedServer server(
        [&](int peer) {
            SendBytes(
                peer,
                connection++ == 0
                    ? "HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\",nonce=\"n\"\r\n\r\n"
                    : "HTTP/1.1 200 OK\r\n\r\nok");
        },
        3);
    HttpAuthInfo auth = Record(HTTP_AUTH_DIGEST, "u", "p");
    for (int i = 0; i < 2; ++i) {
        char *result = nullptr;
        EXPECT_EQ(COM_PostHttpContent(server.Url("/p").c_str(), &result, &auth, "d"), 3);
        free(result);
    }
    const auto &requests = server.Requests();
    EXPECT_EQ(requests[0].substr(0, 7), "GET /p ");
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
    EXPECT_EQ(requests[1], requests[2]);
    EXPECT_NE(requests[1].find("Authorization: Digest username=\"u\",realm=\"r\",nonce=\"n\","
                               "uri=\"/p\",response=\""),
              std::string::npos);
    EXPECT_EQ(auth.method, HTTP_AUTH_DIGEST);
}

// A web server and a name server that nobody here wrote. The name has two addresses, and only one
// of them has a web server.
TEST(HttpAuth, RealServers) {
    std::filesystem::create_directories("/tmp/www/basic");
    std::filesystem::create_directories("/tmp/www/digest");
    const std::string big(300000, 'B');
    for (const char *place : {"", "/basic", "/digest"}) {
        WriteFile("/tmp/www"s + place + "/big", big);
        WriteFile("/tmp/www"s + place + "/empty", "");
        WriteFile("/tmp/www"s + place + "/page", "welcome");
    }
    WriteFile("/tmp/www/echo.sh",
              "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
              "printf '%s %s %s|' \"$REQUEST_METHOD\" \"$CONTENT_TYPE\" \"$HTTP_COOKIE\"\n"
              "exec cat\n");
    WriteFile("/tmp/users", "admin:unit:8b31922f03d06e6fc90f6c3edc35b23d\n");  // secret
    WriteFile(
        "/tmp/lighttpd.conf",
        "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
        "server.document-root = \"/tmp/www\"\nserver.port = 8080\nserver.bind = \"127.0.0.1\"\n"
        "server.http-parseopts = (\"header-strict\" => \"disable\")\n"
        "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"/tmp/users\"\n"
        "auth.require = (\n"
        "\"/basic\" => (\"method\" => \"basic\", \"realm\" => \"unit\", \"require\" => "
        "\"valid-user\"),\n"
        "\"/digest\" => (\"method\" => \"digest\", \"realm\" => \"unit\", \"require\" => "
        "\"valid-user\"))\n"
        "cgi.assign = (\".sh\" => \"/bin/sh\")\n"
        "$HTTP[\"url\"] =~ \"empty$\" { server.max-keep-alive-requests = 0 }\n");
    const Daemon lighttpd({"/usr/sbin/lighttpd", "-D", "-f", "/tmp/lighttpd.conf"});
    const Daemon dnsmasq({"/usr/sbin/dnsmasq", "-k", "-C", "/dev/null", "-u", "root", "-R", "-h",
                          "--pid-file=", "-a", "127.0.0.1", "-z",
                          "--host-record=nvr.test,127.0.0.77", "--host-record=nvr.test,127.0.0.1"});
    WriteFile("/etc/resolv.conf", "nameserver 127.0.0.1\n");
    ASSERT_TRUE(WaitForPort(8080) && WaitForPort(53));
    const struct {
        const char *path;
        int method;
        const char *password;
        std::string holds;
        int size;  // 0: any
    } cases[] = {{"/page", HTTP_AUTH_NONE, "", "welcome", 8},
                 {"/big", HTTP_AUTH_NONE, "", big, 300001},
                 {"/absent", HTTP_AUTH_NONE, "", "404 Not Found", 0},
                 {"/empty", HTTP_AUTH_NONE, "", "", -1},
                 {"/basic/page", HTTP_AUTH_BASIC, "secret", "welcome", 8},
                 {"/basic/page", HTTP_AUTH_BASIC, "wrong", "401 Unauthorized", 0},
                 {"/digest/page", HTTP_AUTH_DIGEST, "secret", "welcome", 8},
                 {"/digest/big", HTTP_AUTH_DIGEST, "secret", big, 300001},
                 {"/digest/empty", HTTP_AUTH_DIGEST, "secret", "", -1},
                 {"/digest/page", HTTP_AUTH_DIGEST, "wrong", "401 Unauthorized", 0}};
    for (const auto &c : cases) {
        const std::string url = "nvr.test:8080"s + c.path;
        const double elapsed = Seconds([&] {
            HttpAuthInfo auth = Record(COM_GetHttpAuthMethod(url.c_str()), "admin", c.password);
            EXPECT_EQ(auth.method, c.method) << c.path;
            // The second time a Digest record brings its challenge along.
            for (int i = 0; i < 2; ++i) {
                char *result = nullptr;
                const int size = COM_GetHttpContent(url.c_str(), &result, &auth);
                const HeapBlock<char> owner(result);
                EXPECT_TRUE(c.size <= 0 || size == c.size) << c.path << " " << size;
                EXPECT_EQ(c.size < 0, !result) << c.path << " " << size;
                EXPECT_TRUE(!result || strstr(result, c.holds.c_str())) << c.path << " " << size;
            }
        });
        EXPECT_LT(elapsed, 5) << c.path;
    }
    HttpAuthInfo auth = Record(HTTP_AUTH_DIGEST, "admin", "secret");
    EXPECT_GT(COM_GetDigestString("nvr.test:8080/digest/page", &auth), 0);
    EXPECT_STREQ(auth.qop, "auth");
    auth.qop[0] = '\0';
    char *result = nullptr;
    EXPECT_EQ(COM_GetHttpContent("nvr.test:8080/digest/page", &result, &auth), 8);
    free(result);

    const std::string data(5000, 'd'), form = "POST application/x-www-form-urlencoded c=d|" + data;
    result = nullptr;
    EXPECT_EQ(
        COM_PostCookieHttpContent("nvr.test:8080/echo.sh", &result, nullptr, data.c_str(), "c=d"),
        form.size() + 1);
    EXPECT_EQ(result ? result : "", form);
    free(result);
    result = nullptr;
    EXPECT_EQ(COM_PostMultipartHttpContent("nvr.test:8080/echo.sh", &result, nullptr,
                                           "Content-Type: x/y\r\nContent-Length: 3\r\n\r\nabc"),
              14);
    EXPECT_EQ(result ? result : ""s, "POST x/y |abc");
    free(result);
}
