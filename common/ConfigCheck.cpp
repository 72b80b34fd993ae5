#include "ConfigCheck.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

using nlohmann::json;

namespace lu {
namespace {

// A configuration file is a few KiB; deeper nesting than this is no configuration.
constexpr int kMaxDepth = 32;

std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool IsInteger(const json& v) {
    if (v.is_number_integer()) return true;
    // 3.0 is an integer to JSON Schema as it is to the programs' readers.
    if (!v.is_number_float()) return false;
    const double d = v.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
}

bool HasType(const json& v, const std::string& type) {
    if (type == "integer") return IsInteger(v);
    if (type == "number") return v.is_number();
    if (type == "string") return v.is_string();
    if (type == "boolean") return v.is_boolean();
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "null") return v.is_null();
    return true;
}

// "an integer from 1 to 65535", "an array of 4 items", "one of \"tcp\", \"udp\"": what a rule
// asks for, as the line names it.
std::string Wanted(const json& rule) {
    if (rule.contains("enum") && rule["enum"].is_array()) {
        std::string out = "one of ";
        bool first = true;
        for (const json& v : rule["enum"]) {
            out += (first ? "" : ", ") + Dump(v);
            first = false;
        }
        return out;
    }
    const std::string type = rule.value("type", std::string());
    std::string out;
    if (type == "integer") {
        out = "an integer";
    } else if (type == "number") {
        out = "a number";
    } else if (type == "string") {
        return "text";
    } else if (type == "boolean") {
        return "true or false";
    } else if (type == "object") {
        return "an object";
    } else if (type == "array") {
        out = "an array";
        const bool has_min = rule.contains("minItems");
        const bool has_max = rule.contains("maxItems");
        if (has_min && has_max && rule["minItems"] == rule["maxItems"]) {
            out += " of " + Dump(rule["minItems"]) + " items";
        } else if (has_min && has_max) {
            out += " of " + Dump(rule["minItems"]) + " to " + Dump(rule["maxItems"]) + " items";
        } else if (has_min) {
            out += " of at least " + Dump(rule["minItems"]) + " items";
        } else if (has_max) {
            out += " of at most " + Dump(rule["maxItems"]) + " items";
        }
        return out;
    } else {
        out = "a value";
    }
    const bool has_min = rule.contains("minimum");
    const bool has_max = rule.contains("maximum");
    if (has_min && has_max) {
        out += " from " + Dump(rule["minimum"]) + " to " + Dump(rule["maximum"]);
    } else if (has_min) {
        out += " of at least " + Dump(rule["minimum"]);
    } else if (has_max) {
        out += " of at most " + Dump(rule["maximum"]);
    }
    return out;
}

// Whether |value| keeps the rules of |rule| that concern it alone (its parts are checked on
// their own).
bool Keeps(const json& value, const json& rule) {
    if (rule.contains("type") && rule["type"].is_string() &&
        !HasType(value, rule["type"].get<std::string>())) {
        return false;
    }
    if (rule.contains("enum") && rule["enum"].is_array()) {
        bool found = false;
        for (const json& v : rule["enum"]) {
            found = found || v == value;
        }
        if (!found) return false;
    }
    if (value.is_number()) {
        const double n = value.get<double>();
        if (rule.contains("minimum") && rule["minimum"].is_number() &&
            n < rule["minimum"].get<double>()) {
            return false;
        }
        if (rule.contains("maximum") && rule["maximum"].is_number() &&
            n > rule["maximum"].get<double>()) {
            return false;
        }
    }
    if (value.is_array()) {
        const double size = static_cast<double>(value.size());
        if (rule.contains("minItems") && rule["minItems"].is_number() &&
            size < rule["minItems"].get<double>()) {
            return false;
        }
        if (rule.contains("maxItems") && rule["maxItems"].is_number() &&
            size > rule["maxItems"].get<double>()) {
            return false;
        }
    }
    return true;
}

class Checker {
public:
    Checker(std::string file_name, std::vector<std::string>* lines)
        : file_name_(std::move(file_name)), lines_(lines) {}

    // Checks |value| (at |where|) and its parts; false when |value| itself must go: the line
    // is written and, when the rule has a default, |value| is it.
    bool Check(json& value, const json& rule, const std::string& where, int depth) {
        if (!rule.is_object() || depth > kMaxDepth) return true;
        if (!Keeps(value, rule)) {
            std::string line = file_name_ + ": " + (where.empty() ? "the file" : where) +
                               " must be " + Wanted(rule);
            if (rule.contains("default")) {
                value = rule["default"];
                line += "; using " + Dump(value);
            } else {
                line += "; left out";
            }
            lines_->push_back(line);
            return rule.contains("default");
        }
        if (value.is_object() && rule.contains("properties") && rule["properties"].is_object()) {
            for (auto it = rule["properties"].begin(); it != rule["properties"].end(); ++it) {
                auto found = value.find(it.key());
                if (found == value.end()) continue;
                const std::string key = (where.empty() ? "" : where + ".") + "\"" + it.key() + "\"";
                if (!Check(*found, it.value(), key, depth + 1)) value.erase(found);
            }
        }
        if (value.is_array() && rule.contains("items") && rule["items"].is_object()) {
            // Left-out items would shift the later ones: they are replaced by null instead,
            // which the readers take as they take any value of the wrong type.
            for (std::size_t i = 0; i < value.size(); ++i) {
                const std::string item = where + "[" + std::to_string(i) + "]";
                if (!Check(value[i], rule["items"], item, depth + 1)) value[i] = nullptr;
            }
        }
        return true;
    }

private:
    const std::string file_name_;
    std::vector<std::string>* lines_;
};

}  // namespace

ConfigCheckResult CheckConfigText(const std::string& file_name, const std::string& text,
                                  const std::string& schema_text) {
    ConfigCheckResult result;
    result.text = text;
    const json schema = json::parse(schema_text, nullptr, false);
    if (schema.is_discarded() || !schema.is_object()) return result;
    result.checked = true;
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return result;
    Checker checker(file_name, &result.lines);
    // The file as a whole of the wrong kind stays as it is: its reader refuses it as today.
    if (!Keeps(value, schema)) return result;
    checker.Check(value, schema, std::string(), 0);
    if (!result.lines.empty()) result.text = Dump(value);
    return result;
}

std::string CheckAndReport(const std::string& file_name, const std::string& text,
                           const std::string& schema_path) {
    const ConfigCheckResult result = CheckConfigText(file_name, text, ReadTextFile(schema_path));
    if (!result.checked) {
        LU_WARN("{} not checked: its schema {} cannot be read", file_name, schema_path);
        return text;
    }
    for (const std::string& line : result.lines) {
        std::fprintf(stderr, "%s\n", line.c_str());
        LU_WARN("{}", line);
    }
    return result.text;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace lu
