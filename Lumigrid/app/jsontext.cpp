/*
 * Reads JSON text in up to two passes. A SAX scan checks the syntax and keeps one set of keys for
 * each open object to spot repeats. Text without repeats goes straight to Qt, while text with them
 * is first rebuilt through nlohmann's value type, which holds each key once.
 */
#include "app/jsontext.h"

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Json = nlohmann::json;

// Tells whether some object of the text repeats a key; the scan fails on text that is not JSON.
class RepeatedKeyScan : public nlohmann::json_sax<Json> {
public:
    bool Repeated() const { return repeated_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        // Only the innermost open object is searched, so {"a":{"a":1}} has no repeat but
        // {"a":1,"a":2} has one.
        if (!keys_.back().insert(name).second) repeated_ = true;
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::vector<std::unordered_set<std::string>> keys_;
    bool repeated_ = false;
};

}  // namespace

QJsonDocument LuJsonFromPeer(const QByteArray& text) {
    RepeatedKeyScan scan;
    if (!Json::sax_parse(text.cbegin(), text.cend(), &scan)) return {};
    if (!scan.Repeated()) return QJsonDocument::fromJson(text);
    const Json value = Json::parse(text.cbegin(), text.cend(), nullptr, false);
    // The replace handler makes dump() substitute U+FFFD for invalid UTF-8, where the default
    // handler would throw.
    return QJsonDocument::fromJson(
        QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
}
