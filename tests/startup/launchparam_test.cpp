/*
 * Checks how a launch argument becomes a decision to run or exit, and how its JSON is merged into
 * a configuration. Most tests percent-encode JSON, put a prefix before it, pass it to
 * ProcessLaunchParameter with a base configuration and inspect the returned proceed, exit_code and
 * config. One table covers the exit decisions and another the optional keys. Single tests cover
 * keys the argument cannot change, password masking, the built-in values and the text parsers.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "app/launchparam.h"

namespace {

// Percent-encodes everything but letters, digits and "-._~", so "+" becomes "%2B" and "/" becomes
// "%2F". Any bare slash or quote in a test argument was therefore added outside this call.
QString Encode(const QByteArray& json) {
    return QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(json)));
}

// Text that is broken or not an object gives an empty object and no error, so a typo in a table
// row would silently drop its keys.
QJsonObject Obj(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// A usable payload shared by several rows, so that those rows differ only in prefix, quotes or
// trailing slashes.
const char* const kPlatform = R"({"plateform":[{"win":0,"channel":"c1"}]})";

}  // namespace

// exit_code is compared only when proceed is false; the 0 in rows that proceed is not checked.
struct LaunchCase {
    const char* name;
    QString arg;
    bool proceed;
    int exit_code;
};

// Prints the row's name in failure messages in place of the struct's bytes; it has to live in the
// same namespace as the struct.
inline void PrintTo(const LaunchCase& c, std::ostream* os) {
    *os << c.name;
}

class LaunchExitTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchExitTest, DecidesWhetherToRun) {
    const LaunchCase& c = GetParam();
    LaunchDecision d = ProcessLaunchParameter(BuiltInConfig(), 2, c.arg);
    EXPECT_EQ(d.proceed, c.proceed) << c.name;
    if (!c.proceed) {
        EXPECT_EQ(d.exit_code, c.exit_code) << c.name;
    }
}

// A prefix that does not match, including one in other letter case, exits with 0, while a known
// prefix with an unusable payload exits with -1. One slash after the payload is tolerated and two
// are not. An opening quote after the prefix is accepted with or without its closing partner.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchExitTest,
    ::testing::Values(
        LaunchCase{"empty_platform", "monitor://" + Encode(R"({"plateform":[]})"), true, 0},
        LaunchCase{"quoted_prefix_closed", "monitor://\"" + Encode(kPlatform) + "\"", true, 0},
        LaunchCase{"quoted_prefix_open", "monitor://\"" + Encode(kPlatform), true, 0},
        LaunchCase{"lumigrid_prefix", "lumigrid://" + Encode(kPlatform), true, 0},
        LaunchCase{"one_trailing_slash", "monitor://" + Encode(kPlatform) + "/", true, 0},
        LaunchCase{"two_trailing_slashes", "monitor://" + Encode(kPlatform) + "//", false, -1},
        LaunchCase{"prefix_mismatch", "rtsp://" + Encode(kPlatform), false, 0},
        LaunchCase{"prefix_case_sensitive", "MONITOR://" + Encode(kPlatform), false, 0},
        LaunchCase{"broken_json", "monitor://" + Encode("{\"plateform\":["), false, -1},
        LaunchCase{"empty_object", "monitor://" + Encode("{}"), false, -1},
        LaunchCase{"top_level_array", "monitor://" + Encode("[1,2]"), false, -1},
        LaunchCase{
            "device_without_channels",
            "monitor://" + Encode(R"({"dev_type":1,"ip":"a","port":554,"user":"u","pwd":"p"})"),
            false, -1},
        LaunchCase{"platform_not_array", "monitor://" + Encode(R"({"plateform":{}})"), false, -1},
        LaunchCase{"nothing_after_prefix", "monitor://", false, -1}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

TEST(LaunchParam, NoPercentDecodingOfPlus) {
    // "+" is not a space in this encoding: it must reach the JSON unchanged.
    LaunchDecision d = ProcessLaunchParameter(
        BuiltInConfig(), 2, "monitor://" + Encode(R"({"plateform":[{"name":"a+b"}]})"));
    // ASSERT rather than EXPECT: the configuration is worth reading only when the launch was
    // accepted.
    ASSERT_TRUE(d.proceed);
    EXPECT_EQ(d.config["param"].toObject()["plateform"].toArray()[0].toObject()["name"].toString(),
              "a+b");
}

TEST(LaunchParam, PrefixInsideValueIsRemovedToo) {
    LaunchDecision d = ProcessLaunchParameter(
        BuiltInConfig(), 2, "monitor://" + Encode(R"({"plateform":[{"url":"monitor://cam/1"}]})"));
    ASSERT_TRUE(d.proceed);
    EXPECT_EQ(d.config["param"].toObject()["plateform"].toArray()[0].toObject()["url"].toString(),
              "cam/1");
}

// The payload holds both forms, and dev_type makes the device form win: the one-entry "plateform"
// list is dropped and the configured empty one stays. Values of the wrong type do not refuse the
// launch: port 554.5 becomes 0 and user 7 becomes "". No "winnum" is sent, so "win" keeps its
// built-in 1.
TEST(LaunchParam, DeviceFormCopiesTypedKeysAndIgnoresPlatform) {
    LaunchDecision d = ProcessLaunchParameter(
        BuiltInConfig(), 2,
        "monitor://" + Encode(R"({"dev_type":1,"ip":"10.0.0.5","port":554.5,"user":7,"pwd":"s",
                                  "channels":[{"channel":"1"}],"plateform":[{"x":1}]})"));
    ASSERT_TRUE(d.proceed);
    const QJsonObject p = d.config["param"].toObject();
    EXPECT_EQ(p["dev_type"], 1);
    EXPECT_EQ(p["ip"], "10.0.0.5");
    EXPECT_EQ(p["port"], 0) << "a non-integral number counts as 0";
    EXPECT_EQ(p["user"], "") << "a string key of another type counts as empty";
    EXPECT_EQ(p["pwd"], "s");
    EXPECT_EQ(p["channels"].toArray().size(), 1);
    EXPECT_EQ(p["plateform"].toArray().size(), 0) << "the configured (empty) list travels along";
    EXPECT_EQ(p["win"], 1) << "other display settings are kept";
}

// A null expected value does not mean a JSON null: the result must then equal the base
// configuration, which may also mean that the key is absent from both.
struct OptionalCase {
    const char* name;
    const char* launch;    // JSON merged with the platform form
    const char* key;       // configuration key checked ("param.x" for inside param)
    const char* expected;  // JSON of the expected value, or null for "as configured"
};

inline void PrintTo(const OptionalCase& c, std::ostream* os) {
    *os << c.name;
}

class LaunchOptionalTest : public ::testing::TestWithParam<OptionalCase> {};

TEST_P(LaunchOptionalTest, MergesIntoConfiguration) {
    const OptionalCase& c = GetParam();
    QJsonObject launch = Obj(c.launch);
    // An empty list is enough for the launch to be accepted, so the outcome depends on the
    // optional key alone.
    launch["plateform"] = QJsonArray{};
    const QJsonObject base = BuiltInConfig();
    LaunchDecision d = ProcessLaunchParameter(
        base, 2, "monitor://" + Encode(QJsonDocument(launch).toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(d.proceed) << c.name;

    QString key = c.key;
    QJsonObject holder = d.config;
    QJsonObject base_holder = base;
    // "param.win" loses its first 6 characters and becomes "win". Result and base both step into
    // "param", so an "as configured" row compares values from the same level.
    if (key.startsWith("param.")) {
        holder = d.config["param"].toObject();
        base_holder = base["param"].toObject();
        key = key.mid(6);
    }
    // QJsonDocument in Qt 5 parses only an object or array at the top level. Wrapping turns "9"
    // into "[9]", whose first element is the wanted value.
    const QJsonValue expected =
        c.expected ? QJsonDocument::fromJson(QByteArray("[") + c.expected + "]").array().at(0)
                   : base_holder.value(key);
    // value() gives undefined for a missing key, and two undefined values are equal. That is how
    // the "foo" row shows that an unknown key was not added.
    EXPECT_EQ(holder.value(key), expected) << c.name;
}

// Several launch keys land under another name: toolbar in "tool", title in "header", hp_port in
// "port", winnum in "win" inside "param". Position is all or nothing: without "h", the given x, y
// and w are ignored too. A border of 5 spreads to [5,5,5,5], an array is kept, and text becomes
// four zeros; the text "4" for winnum likewise counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchOptionalTest,
    ::testing::Values(OptionalCase{"toolbar", R"({"toolbar":0})", "tool", "0"},
                      OptionalCase{"winnum", R"({"winnum":9})", "param.win", "9"},
                      OptionalCase{"winnum_string", R"({"winnum":"4"})", "param.win", "0"},
                      OptionalCase{"pos_all_four", R"({"x":1,"y":2,"w":300,"h":200})", "pos",
                                   R"({"rect":[1,2,300,200],"enable":true})"},
                      OptionalCase{"pos_without_h", R"({"x":1,"y":2,"w":300})", "pos", nullptr},
                      OptionalCase{"hp_port", R"({"hp_port":25600})", "port", "25600"},
                      OptionalCase{"title", R"({"title":0})", "header", "0"},
                      OptionalCase{"style_not_object", R"({"style":5})", "style", "{}"},
                      OptionalCase{"style_border_number", R"({"style":{"border":5}})", "style",
                                   R"({"border":[5,5,5,5]})"},
                      OptionalCase{"style_border_array", R"({"style":{"border":[1,2,3,4]}})",
                                   "style", R"({"border":[1,2,3,4]})"},
                      OptionalCase{"style_border_text", R"({"style":{"border":"x"}})", "style",
                                   R"({"border":[0,0,0,0]})"},
                      OptionalCase{"style_replaces_whole",
                                   R"({"style":{"image":"http://h/i.png"}})", "style",
                                   R"({"image":"http://h/i.png"})"},
                      OptionalCase{"unknown_key_ignored", R"({"foo":1})", "foo", nullptr}),
    [](const ::testing::TestParamInfo<OptionalCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, and names must be unique
        // within the table.
        return std::string(info.param.name);
    });

// Who may drive the wall is the local file's decision alone: a launch parameter can neither
// replace, clear nor add these keys.
TEST(LaunchParam, LocalOnlyKeysIgnoreTheLaunchParameter) {
    // These names go only to SCOPED_TRACE, not into test names, so they may contain spaces.
    struct Case {
        const char* name;
        const char* file_keys;  // merged into the built-in configuration
        const char* launch;     // merged with the platform form
    };
    // The rows try to overwrite a key, add one that the file lacks, and clear one with null. In
    // each the expected result is simply the configuration that was passed in, so no row needs an
    // expected column.
    const Case cases[] = {
        {"token kept", R"({"control_api":{"bind":"127.0.0.1","token":"t0k"}})",
         R"({"control_api":{"bind":"0.0.0.0","token":""}})"},
        {"not added", "{}",
         R"({"control_api":{"token":"x"},"launcher_api":{"token":"y"},"capture_cache_mb":1})"},
        {"not removed by a null", R"({"control_api":{"token":"t0k"},"capture_cache_mb":5})",
         R"({"control_api":null,"capture_cache_mb":null})"},
        {"launcher and cache", R"({"launcher_api":{"token":"l"},"capture_cache_mb":8})",
         R"({"launcher_api":{"token":""},"capture_cache_mb":100000})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject config = BuiltInConfig();
        const QJsonObject file_keys = Obj(c.file_keys);
        // Plays the part of the local file: each key replaces the built-in value whole, nested
        // objects included.
        for (auto it = file_keys.begin(); it != file_keys.end(); ++it) config[it.key()] = *it;
        QJsonObject launch = Obj(c.launch);
        launch["plateform"] = QJsonArray{};
        const LaunchDecision d = ProcessLaunchParameter(
            config, 2, "monitor://" + Encode(QJsonDocument(launch).toJson(QJsonDocument::Compact)));
        ASSERT_TRUE(d.proceed);
        for (const char* key : {"control_api", "launcher_api", "capture_cache_mb"}) {
            // Presence is checked as well as value, so an added key is reported as such. Where the
            // key is missing on both sides, the value check compares undefined with undefined and
            // passes.
            EXPECT_EQ(d.config.contains(key), config.contains(key)) << key;
            EXPECT_EQ(d.config.value(key), config.value(key)) << key;
        }
    }
}

// A launch style is not merged key by key: sending only "image" must also remove a configured
// "skin".
TEST(LaunchParam, StyleReplacementDropsConfiguredSkin) {
    QJsonObject config = BuiltInConfig();
    // toObject() returns a copy, so the changed style has to be stored back into the configuration
    // below.
    QJsonObject style = config["style"].toObject();
    style["skin"] = "default_skin";
    config["style"] = style;
    LaunchDecision d = ProcessLaunchParameter(
        config, 2, "monitor://" + Encode(R"({"plateform":[],"style":{"image":"a.png"}})"));
    ASSERT_TRUE(d.proceed);
    EXPECT_FALSE(d.config["style"].toObject().contains("skin"));
}

TEST(LaunchParam, MaskSecretsHidesPasswordsPlainAndEncoded) {
    // The password contains an escaped quote. Masking that stopped at the first quote character
    // would leave the tail "et" readable, so the expected text shows the whole value replaced.
    const QByteArray json = R"({"pwd":"s3cr\"et","user":"admin"})";
    EXPECT_EQ(MaskSecrets(QString::fromUtf8(json)), R"({"pwd":"***","user":"admin"})");
    const QString encoded = Encode(json);
    // Letters and digits are not changed by percent-encoding, so an unmasked "s3cr" would still be
    // readable here. The "admin" check shows that the rest of the text survives and was not simply
    // blanked.
    EXPECT_FALSE(MaskSecrets(encoded).contains("s3cr"));
    EXPECT_TRUE(MaskSecrets(encoded).contains("admin"));
}

// Pins defaults that other tests here build on, such as the empty "plateform" list expected by the
// device form test. Changing a built-in value means changing this test as well.
TEST(LaunchParam, BuiltInsHaveTheDocumentedShape) {
    const QJsonObject c = BuiltInConfig();
    EXPECT_EQ(c["port"], 25559);
    EXPECT_EQ(c["prefix"], "monitor://");
    EXPECT_EQ(c["move"], 1) << "a number, so moving stays disabled";
    EXPECT_EQ(c["param"].toObject()["plateform"].toArray().size(), 0);
    const QJsonArray l = BuiltInLayouts();
    ASSERT_EQ(l.size(), 1);
    EXPECT_EQ(l[0].toObject()["name"], "1x1");
}

// Configuration text has to be an object and layout text an array; another shape or broken JSON
// gives an empty result, not an error. A valid "[]" is empty too, so the result alone does not
// tell a caller which of these it was.
TEST(LaunchParam, ParsersTreatWrongShapesAsEmpty) {
    EXPECT_TRUE(ParseConfigText("[1]").isEmpty());
    EXPECT_TRUE(ParseConfigText("{bad").isEmpty());
    EXPECT_TRUE(ParseLayoutText("{\"a\":1}").isEmpty());
    EXPECT_TRUE(ParseLayoutText("[]").isEmpty());
    EXPECT_EQ(ParseLayoutText("[{\"name\":\"1x1\"}]").size(), 1);
}
