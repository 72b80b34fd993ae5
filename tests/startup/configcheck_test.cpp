// The configuration files checked against the schemas shipped beside the program: which lines a
// broken file gives, and what the readers then get. Through the real program too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConfigCheck.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads from the resources folder under LU_BIN_DIR, so the cases run against the real schemas and
// not against copies kept with the tests. Both callers insist on a non-empty result before they go
// on, except for the schema text in the shipped-files test, where the check on the checked flag
// covers it.
std::string Resource(const char* name) {
    return lu::ReadTextFile(std::string(LU_BIN_DIR) + "/resources/" + name);
}

// One row of the table below: the input, the exact messages it must give, and optionally one value
// to look up in the text that comes back.
struct CheckCase {
    const char* name;
    const char* file;  // "Lumigrid.json" or "layout.json"
    std::string text;
    // The complete list in order, compared as a whole, so an extra, absent or reordered message
    // fails the row. An empty list also demands that the text comes back byte for byte.
    std::vector<std::string> lines;
    // The checked text's value at this JSON pointer, or "absent"; empty: not looked at.
    const char* pointer;
    // Written as JSON text, because it is parsed before the comparison: a string needs its own
    // quotes, as in R"("x")", while 4 or null stand bare. The word absent is tested for first and
    // never parsed.
    const char* value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ConfigCheckTest, NamesEveryBrokenKeyAndUsesItsDefault) {
    const CheckCase& c = GetParam();
    // Any name other than layout.json gets the main schema, so a row for a third file would need
    // its own branch here.
    const std::string schema = std::string(c.file) == "layout.json"
                                   ? Resource("layout.schema.json")
                                   : Resource("Lumigrid.schema.json");
    // Stops the row early, since an empty schema switches checking off and the later failures
    // would hide the cause.
    ASSERT_FALSE(schema.empty()) << "no schema beside the program";
    const lu::ConfigCheckResult result = lu::CheckConfigText(c.file, c.text, schema);
    // This holds for the not_json row too: text that cannot be parsed still counts as checked,
    // gives no lines and comes back as it was.
    EXPECT_TRUE(result.checked);
    EXPECT_EQ(result.lines, c.lines);
    if (c.lines.empty()) {
        EXPECT_EQ(result.text, c.text) << "an untouched file stays as it is";
    }
    // The guard is needed as well as handy: the not_json row has an empty pointer, and parsing its
    // text below would throw.
    if (*c.pointer != '\0') {
        const json checked = json::parse(result.text);
        const json::json_pointer at(c.pointer);
        // A refused object member disappears, but a refused array item is expected as null, so
        // later items keep their index: [1,2,"3",4] has null at /pos/rect/2 and 4 still at index
        // 3.
        if (std::string(c.value) == "absent") {
            EXPECT_FALSE(checked.contains(at)) << checked.dump();
        } else {
            // Has to be fatal, because at() throws when the pointer leads nowhere.
            ASSERT_TRUE(checked.contains(at)) << checked.dump();
            EXPECT_EQ(checked.at(at), json::parse(c.value)) << checked.dump();
        }
    }
}

// One layout entry of |n| cells.
std::string Cells(int n) {
    // Cells(2) gives [{"layout":[{},{}]}]. The empty cells break no rule of their own, which
    // leaves the count as the only thing under test.
    std::string cells;
    for (int i = 0; i < n; ++i) cells += i == 0 ? "{}" : ",{}";
    return "[{\"layout\":[" + cells + "]}]";
}

const char* const kL = "Lumigrid.json";
// Must match the name compared in the test body, which picks the schema by it; it also begins each
// expected message.
const char* const kLayout = "layout.json";

// Row names become test names, so they must be unique and use only letters, digits and
// underscores. Several rows look up a neighbour of the broken key to show that it survives, such
// as /param/win staying 4 when ctrlspeed is 12. In two_keys_two_lines the header message comes
// first although tool is first in the text. The cell limit is tried on both sides: 256 passes, 257
// drops the whole array.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheckTest,
    ::testing::Values(
        CheckCase{"port_text",
                  kL,
                  R"({"port":"25559"})",
                  {"Lumigrid.json: \"port\" must be an integer from 1 to 65535; using 25559"},
                  "/port",
                  "25559"},
        CheckCase{"port_too_large",
                  kL,
                  R"({"port":70000,"name":"x"})",
                  {"Lumigrid.json: \"port\" must be an integer from 1 to 65535; using 25559"},
                  "/name",
                  R"("x")"},
        CheckCase{"port_whole_float", kL, R"({"port":25600.0})", {}, "", ""},
        CheckCase{"move_number",
                  kL,
                  R"({"move":1})",
                  {"Lumigrid.json: \"move\" must be true or false; using false"},
                  "/move",
                  "false"},
        CheckCase{"starts_zero",
                  kL,
                  R"({"max_parallel_starts":0})",
                  {"Lumigrid.json: \"max_parallel_starts\" must be an integer of at least 1; "
                   "using 4"},
                  "/max_parallel_starts",
                  "4"},
        CheckCase{"nested_speed",
                  kL,
                  R"({"param":{"ctrlspeed":12,"win":4}})",
                  {"Lumigrid.json: \"param\".\"ctrlspeed\" must be an integer from 1 to 9; "
                   "using 2"},
                  "/param/win",
                  "4"},
        CheckCase{"transport_unknown",
                  kL,
                  R"({"param":{"rtsp_transport":"quic"}})",
                  {"Lumigrid.json: \"param\".\"rtsp_transport\" must be one of \"tcp\", \"udp\", "
                   "\"auto\"; using \"tcp\""},
                  "/param/rtsp_transport",
                  R"("tcp")"},
        CheckCase{"substream_width",
                  kL,
                  R"({"param":{"substream":{"max_cell_width":0}}})",
                  {"Lumigrid.json: \"param\".\"substream\".\"max_cell_width\" must be an integer "
                   "from 1 to 100000; using 960"},
                  "/param/substream/max_cell_width",
                  "960"},
        CheckCase{"rect_three_values",
                  kL,
                  R"({"pos":{"enable":true,"rect":[1,2,3]}})",
                  {"Lumigrid.json: \"pos\".\"rect\" must be an array of 4 items; left out"},
                  "/pos/rect",
                  "absent"},
        CheckCase{"rect_item_text",
                  kL,
                  R"({"pos":{"rect":[1,2,"3",4]}})",
                  {"Lumigrid.json: \"pos\".\"rect\"[2] must be an integer; left out"},
                  "/pos/rect/2",
                  "null"},
        CheckCase{"style_not_object",
                  kL,
                  R"({"style":"dark"})",
                  {"Lumigrid.json: \"style\" must be an object; left out"},
                  "/style",
                  "absent"},
        CheckCase{"two_keys_two_lines",
                  kL,
                  R"({"tool":"yes","header":true})",
                  {"Lumigrid.json: \"header\" must be an integer; using 1",
                   "Lumigrid.json: \"tool\" must be an integer; using 1"},
                  "/header",
                  "1"},
        CheckCase{"behind_negative",
                  kL,
                  R"({"param":{"max_behind_ms":-1}})",
                  {"Lumigrid.json: \"param\".\"max_behind_ms\" must be an integer from 0 to "
                   "10000; using 500"},
                  "/param/max_behind_ms",
                  "500"},
        CheckCase{"unknown_keys_kept", kL, R"({"site":{"floor":3}})", {}, "", ""},
        CheckCase{"not_json", kL, "{\"port\":", {}, "", ""},
        CheckCase{"layout_columns",
                  kLayout,
                  R"([{"name":"a","column":65,"row":1}])",
                  {"layout.json: [0].\"column\" must be an integer from 1 to 64; left out"},
                  "/0/row",
                  "1"},
        CheckCase{"layout_cell",
                  kLayout,
                  R"([{},{"layout":[{"x":0},{"x":65}]}])",
                  {"layout.json: [1].\"layout\"[1].\"x\" must be an integer from -64 to 64; "
                   "left out"},
                  "/1/layout/1/x",
                  "absent"},
        CheckCase{"layout_margins",
                  kLayout,
                  R"([{"layout_mg":[1,2]}])",
                  {"layout.json: [0].\"layout_mg\" must be an array of 4 items; left out"},
                  "/0/layout_mg",
                  "absent"},
        CheckCase{"layout_spacing",
                  kLayout,
                  R"([{"spacing":20000}])",
                  {"layout.json: [0].\"spacing\" must be an integer from -10000 to 10000; "
                   "using 10"},
                  "/0/spacing",
                  "10"},
        CheckCase{"layout_entry_not_object",
                  kLayout,
                  R"([{"row":1},7])",
                  {"layout.json: [1] must be an object; left out"},
                  "/1",
                  "null"},
        CheckCase{"layout_most_cells", kLayout, Cells(256), {}, "", ""},
        CheckCase{"layout_too_many_cells",
                  kLayout,
                  Cells(257),
                  {"layout.json: [0].\"layout\" must be an array of at most 256 items; left out"},
                  "/0/layout",
                  "absent"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(ConfigCheck, ShippedFilesPassUntouched) {
    // The first pair spells out its type so that the list's element type can be deduced; the
    // second can then be plain braces.
    for (const auto& [file, schema] :
         {std::pair<const char*, const char*>{"Lumigrid.json", "Lumigrid.schema.json"},
          {"layout.json", "layout.schema.json"}}) {
        const std::string text = Resource(file);
        ASSERT_FALSE(text.empty()) << file;
        const lu::ConfigCheckResult result = lu::CheckConfigText(file, text, Resource(schema));
        EXPECT_TRUE(result.checked) << file;
        // Calling front() is fine here, as GoogleTest evaluates the streamed message only on
        // failure, when there is at least one line.
        EXPECT_TRUE(result.lines.empty()) << file << ": " << result.lines.front();
        EXPECT_EQ(result.text, text) << file;
    }
}

// The port value would break the real schema, so the silence comes from the empty schema alone.
// The checked flag is what lets a caller tell this from a file that passed.
TEST(ConfigCheck, WithoutASchemaNothingIsChecked) {
    const lu::ConfigCheckResult result = lu::CheckConfigText(kL, R"({"port":"x"})", "");
    EXPECT_FALSE(result.checked);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result.text, R"({"port":"x"})");
}

}  // namespace
