// Request bodies from peers. Qt 5 leaks the replaced value of a repeated key: in ASan builds
// the leak check at the end of this program fails if such text reaches Qt's parser.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "app/jsontext.h"

namespace {

struct Case {
    const char* text;
    const char* expected;  // compact JSON, or nullptr for a null document
};

TEST(JsonFromPeer, ReadsWhatQtReadsAndLetsTheLastRepeatedKeyWin) {
    const Case cases[] = {
        {R"({"a":1,"b":[true,null,"x"]})", R"({"a":1,"b":[true,null,"x"]})"},
        {R"([{"k":{"n":2}}])", R"([{"k":{"n":2}}])"},
        // Repeated keys: the last value wins, at any depth.
        {R"({"a":[1],"a":[2]})", R"({"a":[2]})"},
        {R"({"a":{"b":1},"c":0,"a":{"b":2}})", R"({"a":{"b":2},"c":0})"},
        {R"({"a":[1],"a":[2],"a":3})", R"({"a":3})"},
        {R"({"x":[{"k":[1],"k":{"m":[2],"m":[3]}}]})", R"({"x":[{"k":{"m":[3]}}]})"},
        // The same key in sibling objects is not repeated.
        {R"([{"k":[1]},{"k":[2]}])", R"([{"k":[1]},{"k":[2]}])"},
        {R"({"s":"\u00e9\t"})", "{\"s\":\"\u00e9\\t\"}"},
        // Not JSON.
        {"", nullptr},
        {"{not json", nullptr},
        {R"({"a":[1],"a":[2]} x)", nullptr},
        {R"({"a":[1],"a":)", nullptr},
        {"{\"s\":\"raw\ttab\"}", nullptr},
        {"{\"s\":\"\xff\"}", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QJsonDocument doc = LuJsonFromPeer(QByteArray(c.text));
        if (c.expected == nullptr) {
            EXPECT_TRUE(doc.isNull());
        } else {
            EXPECT_EQ(doc.toJson(QJsonDocument::Compact).toStdString(), c.expected);
        }
    }
}

TEST(JsonFromPeer, DeepTextWithRepeatedKeysIsRefusedLikeQtRefusesIt) {
    QByteArray deep;
    for (int i = 0; i < 2000; ++i) deep += R"({"a":[1],"a":)";
    deep += "1";
    for (int i = 0; i < 2000; ++i) deep += "}";
    EXPECT_TRUE(LuJsonFromPeer(deep).isNull());
}

}  // namespace
