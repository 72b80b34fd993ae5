// Error code and text of an object's last failed call, readable from any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace hp {

class LastError {
public:
    void Set(int code, std::string desc) {
        std::lock_guard<std::mutex> lock(mutex_);
        code_ = code;
        desc_ = std::move(desc);
    }

    int Code() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return code_;
    }

    // Callers keep the returned pointer; a per-thread copy keeps it valid even
    // when another thread records a new error meanwhile.
    const char* Desc() const {
        thread_local std::string copy;
        std::lock_guard<std::mutex> lock(mutex_);
        copy = desc_;
        return copy.c_str();
    }

private:
    mutable std::mutex mutex_;
    int code_ = 0;
    std::string desc_;
};

// Header names are tokens; values and reason phrases must not break the head.
inline bool IsToken(const char* s) {
    if (s == nullptr || *s == '\0') return false;
    for (; *s != '\0'; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c <= 0x20 || c >= 0x7f) return false;
        switch (c) {
            case '(':
            case ')':
            case '<':
            case '>':
            case '@':
            case ',':
            case ';':
            case ':':
            case '\\':
            case '"':
            case '/':
            case '[':
            case ']':
            case '?':
            case '=':
            case '{':
            case '}':
                return false;
            default:
                break;
        }
    }
    return true;
}

inline bool IsFieldText(const char* s) {
    if (s == nullptr) return false;
    for (; *s != '\0'; ++s) {
        if (*s == '\r' || *s == '\n') return false;
    }
    return true;
}

}  // namespace hp
