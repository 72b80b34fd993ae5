#include "Redact.h"

#include <array>
#include <cctype>
#include <cstring>

namespace lu {

namespace {

// Longest key name compared against the secret keys; longer names are skipped unread.
constexpr size_t kMaxKeyLength = 16;

// "onvif_pwd": a camera's control password, often apart from its streaming one.
constexpr std::array<std::string_view, 7> kSecretKeys = {"pwd",   "password", "passwd",   "pass",
                                                         "token", "secret",   "onvif_pwd"};

// Letters and underscores ("onvif_pwd") make up a key that may be secret.
bool IsKeyChar(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsSecretKey(const std::string& lower_key) {
    for (std::string_view key : kSecretKeys) {
        if (lower_key == key) return true;
    }
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads |text| one character at a time. A text is read either as it stands or percent-decoded
// ("%22" standing for '"'), as the opening character of what is being read was written: a
// percent-encoded launch text and a plain JSON body are redacted by the same rules, while a
// literal "%22" inside a plain value does not end it.
class Reader {
public:
    Reader(std::string_view text, bool decoded) : text_(text), decoded_(decoded) {}

    bool AtEnd(size_t pos) const { return pos >= text_.size(); }
    // The character at |pos| (not at the end) and where the next one starts.
    char At(size_t pos, size_t* next) const {
        if (decoded_ && text_[pos] == '%' && pos + 2 < text_.size()) {
            const int high = HexValue(text_[pos + 1]);
            const int low = HexValue(text_[pos + 2]);
            if (high >= 0 && low >= 0) {
                *next = pos + 3;
                return static_cast<char>(high * 16 + low);
            }
        }
        *next = pos + 1;
        return text_[pos];
    }
    // Whether the character at |pos| is |c|; on success |pos| moves past it.
    bool Take(size_t* pos, char c) const {
        if (AtEnd(*pos)) return false;
        size_t next = 0;
        if (At(*pos, &next) != c) return false;
        *pos = next;
        return true;
    }
    void SkipSpace(size_t* pos) const {
        while (!AtEnd(*pos)) {
            size_t next = 0;
            const char c = At(*pos, &next);
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
            *pos = next;
        }
    }

private:
    std::string_view text_;
    bool decoded_;
};

// Whether |text| holds a percent-escape of |c| at |pos|.
bool EscapeAt(std::string_view text, size_t pos, char c) {
    return pos + 2 < text.size() && text[pos] == '%' && HexValue(text[pos + 1]) >= 0 &&
           HexValue(text[pos + 2]) >= 0 &&
           HexValue(text[pos + 1]) * 16 + HexValue(text[pos + 2]) == static_cast<unsigned char>(c);
}

// How a secret is replaced: by kRedacted, or by as many '*' as it has characters.
enum class Fill { kRedacted, kSameLength };

// Copies |text| into a new string, replacing chosen ranges as |fill| says.
class Rewriter {
public:
    Rewriter(std::string_view text, Fill fill) : text_(text), fill_(fill) {
        out_.reserve(text.size());
    }
    // Replaces [from, to); ranges come in increasing order.
    void Replace(size_t from, size_t to) {
        out_.append(text_.substr(copied_, from - copied_));
        if (fill_ == Fill::kSameLength) {
            out_.append(to - from, '*');
        } else {
            out_.append(kRedacted);
        }
        copied_ = to;
    }
    std::string Finish() {
        out_.append(text_.substr(copied_));
        return std::move(out_);
    }

private:
    std::string_view text_;
    Fill fill_;
    std::string out_;
    size_t copied_ = 0;
};

bool EndsAuthority(char c) {
    return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '\\' || c == '<' ||
           c == '>' || std::isspace(static_cast<unsigned char>(c));
}

bool IsSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// scheme://user:password@host -> scheme://user:***@host
std::string RedactUserInfo(std::string_view text, Fill fill) {
    Rewriter out(text, fill);
    size_t pos = 0;
    while (pos < text.size()) {
        const bool plain = text[pos] == ':';
        if (!plain && !EscapeAt(text, pos, ':')) {
            ++pos;
            continue;
        }
        const Reader reader(text, !plain);
        size_t after = pos;
        if (!(reader.Take(&after, ':') && reader.Take(&after, '/') && reader.Take(&after, '/'))) {
            ++pos;
            continue;
        }
        size_t scheme = pos;
        while (scheme > 0 && IsSchemeChar(text[scheme - 1])) --scheme;
        const bool has_scheme =
            scheme < pos && std::isalpha(static_cast<unsigned char>(text[scheme]));
        size_t colon_end = std::string_view::npos;  // just past the first ':'
        size_t at = std::string_view::npos;         // the last '@'
        size_t end = after;
        while (!reader.AtEnd(end)) {
            size_t next = 0;
            const char c = reader.At(end, &next);
            if (EndsAuthority(c)) break;
            if (c == ':' && colon_end == std::string_view::npos) colon_end = next;
            if (c == '@') at = end;
            end = next;
        }
        if (has_scheme && at != std::string_view::npos && colon_end != std::string_view::npos &&
            colon_end <= at) {
            out.Replace(colon_end, at);
        }
        pos = end;
    }
    return out.Finish();
}

// Where the array or object opening at |pos| ends (just past its closing bracket), strings
// and their escapes skipped; the end of the text when it never closes.
size_t SkipNested(const Reader& reader, size_t pos) {
    int depth = 0;
    bool in_string = false;
    while (!reader.AtEnd(pos)) {
        size_t next = 0;
        const char c = reader.At(pos, &next);
        pos = next;
        if (in_string) {
            if (c == '\\') {
                if (!reader.AtEnd(pos)) reader.At(pos, &pos);
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return pos;
        }
    }
    return pos;
}

// Redacts the value that follows the key whose opening quote is at |pos|, read by |reader|;
// returns where scanning goes on.
size_t RedactJsonValueAt(const Reader& reader, std::string_view text, size_t pos, Rewriter* out) {
    size_t cur = pos;
    reader.Take(&cur, '"');
    const size_t after_quote = cur;
    // A key: letters and underscores, then the closing quote, escaped when the key sits inside
    // a JSON string.
    std::string key;
    while (!reader.AtEnd(cur) && key.size() <= kMaxKeyLength) {
        size_t next = 0;
        const char c = reader.At(cur, &next);
        if (!IsKeyChar(c)) break;
        key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        cur = next;
    }
    const bool escaped = reader.Take(&cur, '\\');
    if (key.empty() || !IsSecretKey(key) || !reader.Take(&cur, '"')) return after_quote;
    reader.SkipSpace(&cur);
    if (!reader.Take(&cur, ':')) return cur;
    reader.SkipSpace(&cur);
    size_t value = cur;
    const bool string_value = escaped ? (reader.Take(&value, '\\') && reader.Take(&value, '"'))
                                      : reader.Take(&value, '"');
    if (string_value) {
        size_t end = value;
        while (!reader.AtEnd(end)) {
            size_t next = 0;
            const char c = reader.At(end, &next);
            if (c == '\\') {
                size_t after = next;
                if (escaped && reader.Take(&after, '"')) break;
                // An escape: the character after it belongs to the value. Inside a JSON string
                // the inner text's own escape is written as an escaped backslash (\\) followed by
                // the escaped character it applies to (\" or \\), so that one goes along too.
                after = next;
                if (escaped && reader.Take(&after, '\\')) {
                    size_t inner = after;
                    if (reader.Take(&inner, '\\') && !reader.AtEnd(inner)) {
                        reader.At(inner, &after);
                    } else if (!reader.AtEnd(after)) {
                        reader.At(after, &after);
                    }
                } else if (!reader.AtEnd(after)) {
                    reader.At(after, &after);
                }
                end = after;
                continue;
            }
            if (!escaped && c == '"') break;
            end = next;
        }
        end = end < text.size() ? end : text.size();
        if (end > value) out->Replace(value, end);
        return end;
    }
    // An array or object: the whole of it, to its matching bracket (or the end of the text).
    size_t open = cur;
    if (reader.Take(&open, '[') || reader.Take(&open, '{')) {
        const size_t end = SkipNested(reader, cur);
        out->Replace(cur, end);
        return end;
    }
    // A bare value: numbers are secrets too; null, true and false tell nothing.
    size_t end = cur;
    while (!reader.AtEnd(end)) {
        size_t next = 0;
        const char c = reader.At(end, &next);
        if (c == ',' || c == '}' || c == ']' || c == '&' || c == '\\' || c == '"' ||
            std::isspace(static_cast<unsigned char>(c))) {
            break;
        }
        end = next;
    }
    const std::string_view bare = text.substr(cur, end - cur);
    if (end > cur && bare != "null" && bare != "true" && bare != "false") out->Replace(cur, end);
    return end > cur ? end : cur;
}

// "pwd": "value" -> "pwd": "***", also as \"pwd\" inside a JSON string and percent-encoded.
std::string RedactJsonValues(std::string_view text, Fill fill) {
    Rewriter out(text, fill);
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '"') {
            pos = RedactJsonValueAt(Reader(text, false), text, pos, &out);
        } else if (EscapeAt(text, pos, '"')) {
            pos = RedactJsonValueAt(Reader(text, true), text, pos, &out);
        } else {
            ++pos;
        }
    }
    return out.Finish();
}

bool EndsQueryValue(char c) {
    return c == '&' || c == '#' || c == ';' || c == '"' || c == '\'' || c == '<' || c == '>' ||
           std::isspace(static_cast<unsigned char>(c));
}

// ?user=admin&pwd=secret -> ?user=admin&pwd=***
std::string RedactQuery(std::string_view text, Fill fill) {
    Rewriter out(text, fill);
    size_t pos = 0;
    while (pos < text.size()) {
        const bool starts_pair =
            pos == 0 || text[pos - 1] == '?' || text[pos - 1] == '&' || text[pos - 1] == ';';
        if (!starts_pair || !std::isalpha(static_cast<unsigned char>(text[pos]))) {
            ++pos;
            continue;
        }
        size_t end = pos;
        std::string key;
        while (end < text.size() && IsKeyChar(text[end]) && key.size() <= kMaxKeyLength) {
            key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[end]))));
            ++end;
        }
        if (end >= text.size() || text[end] != '=' || !IsSecretKey(key)) {
            pos = end;
            continue;
        }
        const size_t value = end + 1;
        size_t stop = value;
        while (stop < text.size() && !EndsQueryValue(text[stop])) ++stop;
        if (stop > value) out.Replace(value, stop);
        pos = stop;
    }
    return out.Finish();
}

}  // namespace

std::string Redact(std::string_view text) {
    return RedactUserInfo(RedactQuery(RedactJsonValues(text, Fill::kRedacted), Fill::kRedacted),
                          Fill::kRedacted);
}

void MaskInPlace(char* text, size_t length) {
    const std::string_view original(text, length);
    const std::string masked = RedactUserInfo(
        RedactQuery(RedactJsonValues(original, Fill::kSameLength), Fill::kSameLength),
        Fill::kSameLength);
    if (masked.size() == length) std::memcpy(text, masked.data(), length);
}

}  // namespace lu
