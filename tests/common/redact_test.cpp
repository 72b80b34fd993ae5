#include <gtest/gtest.h>

#include <string>

#include "Redact.h"

namespace {

struct Case {
    const char* what;
    std::string text;
    std::string expected;
};

class RedactTest : public ::testing::TestWithParam<Case> {};

TEST_P(RedactTest, RemovesTheSecretAndKeepsTheRest) {
    EXPECT_EQ(lu::Redact(GetParam().text), GetParam().expected) << GetParam().what;
}

// The in-place form hides the same secrets, each by as many '*' as it had characters (no text
// of the table holds a '*' of its own).
TEST_P(RedactTest, MaskInPlaceHidesTheSameKeepingTheLength) {
    std::string masked = GetParam().text;
    lu::MaskInPlace(masked.data(), masked.size());
    ASSERT_EQ(masked.size(), GetParam().text.size()) << GetParam().what;
    std::string collapsed;
    for (size_t i = 0; i < masked.size(); ++i) {
        if (masked[i] != '*') {
            collapsed.push_back(masked[i]);
        } else if (i == 0 || masked[i - 1] != '*') {
            collapsed.append(lu::kRedacted);
        }
    }
    EXPECT_EQ(collapsed, GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RedactTest,
    ::testing::Values(
        Case{"url user-info", "open rtsp://admin:Secr3t@10.0.0.5:554/1/01 now",
             "open rtsp://admin:***@10.0.0.5:554/1/01 now"},
        Case{"user without password", "rtsp://admin@cam/1", "rtsp://admin@cam/1"},
        Case{"colon in the password, @ in the path", "http://u:a:b@h/x@y", "http://u:***@h/x@y"},
        Case{"no scheme", "://u:p@h", "://u:p@h"},
        Case{"host and port only", "http://cam:554/a", "http://cam:554/a"},
        Case{"url inside json", R"({"url":"rtsp://u:p@cam/1"})", R"({"url":"rtsp://u:***@cam/1"})"},
        Case{"percent-encoded url", "rtsp%3A%2F%2Fu%3Apw%40cam%2F1",
             "rtsp%3A%2F%2Fu%3A***%40cam%2F1"},
        Case{"json keys", R"({"user":"admin","pwd":"Secr3t","Password" : "x\"y","token":"t"})",
             R"({"user":"admin","pwd":"***","Password" : "***","token":"***"})"},
        Case{"passwd and secret", R"({"passwd":"a","secret":"b","name":"pwd"})",
             R"({"passwd":"***","secret":"***","name":"pwd"})"},
        Case{"camera control password", R"({"onvif_user":"op","onvif_pwd":"c0ntrol"})",
             R"({"onvif_user":"op","onvif_pwd":"***"})"},
        Case{"camera control password, percent-encoded", "%22onvif_pwd%22%3A%22c0ntrol%22",
             "%22onvif_pwd%22%3A%22***%22"},
        Case{"number and null values", R"({"pwd":12345,"token":null})",
             R"({"pwd":***,"token":null})"},
        Case{"array and object values", R"({"pwd":["x","y\"]"],"token":{"a":{"b":"c"}},"n":1})",
             R"({"pwd":***,"token":***,"n":1})"},
        Case{"unclosed array value", R"({"pwd":["x")", R"({"pwd":***)"},
        Case{"nested", R"({"plateform":[{"ip":"1.2.3.4","pwd":"p1"},{"pwd":"p2"}]})",
             R"({"plateform":[{"ip":"1.2.3.4","pwd":"***"},{"pwd":"***"}]})"},
        Case{"json inside a json string", R"({"preview":"{\"pwd\":\"in\\\\ner\",\"a\":1}"})",
             R"({"preview":"{\"pwd\":\"***\",\"a\":1}"})"},
        Case{"escaped quote inside json inside a json string",
             R"({"preview":"{\"pwd\":\"a\\\"b\",\"a\":1}"})",
             R"({"preview":"{\"pwd\":\"***\",\"a\":1}"})"},
        Case{"percent-encoded json", "monitor://%7B%22pwd%22%3A%20%22Secr3t%22%2C%22ip%22%3A1%7D",
             "monitor://%7B%22pwd%22%3A%20%22***%22%2C%22ip%22%3A1%7D"},
        Case{"literal %22 inside a plain value", R"({"pwd":"ab%22cd"})", R"({"pwd":"***"})"},
        Case{"unterminated value", R"({"pwd":"Secr3t)", R"({"pwd":"***)"},
        Case{"query string", "/api/v1/play?user=admin&pwd=Secr3t&TOKEN=abc#f",
             "/api/v1/play?user=admin&pwd=***&TOKEN=***#f"},
        Case{"query key only as a suffix", "/x?mypwd=1&pwdx=2", "/x?mypwd=1&pwdx=2"},
        Case{"form body", "secret=s1&a=b", "secret=***&a=b"},
        Case{"nothing to hide", "plain text, 100% fine", "plain text, 100% fine"},
        Case{"empty", "", ""}));

TEST(RedactLimits, LongHostileTextIsHandledInOnePass) {
    // A peer controls the text: a megabyte of openings that never close must not blow up.
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "\"pwd\":\"";
    // Every value is empty (it ends where the next key opens): nothing to hide.
    EXPECT_EQ(lu::Redact(text), text);
    std::string schemes;
    for (int i = 0; i < 100000; ++i) schemes += "a://b:c";
    EXPECT_EQ(lu::Redact(schemes), schemes);
}

}  // namespace
